#include "platform_integration/windows_utils.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

#include <stdexcept>

namespace dorvella::windows_utils {

namespace {

QClipboard& application_clipboard() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        throw std::runtime_error("No application clipboard (QGuiApplication not created)");
    }
    return *clipboard;
}

}  // namespace

std::string QtClipboardAccess::read() {
    return application_clipboard().text(QClipboard::Clipboard).toStdString();
}

void QtClipboardAccess::write(const std::string& text) {
    application_clipboard().setText(QString::fromStdString(text), QClipboard::Clipboard);
}

ClipboardManager::ClipboardManager(std::shared_ptr<ClipboardAccess> access)
    : logger_(setup_logger("clipboard_manager", LogCategory::SYSTEM)), access_(std::move(access)) {}

std::optional<std::string> ClipboardManager::get_text() {
    try {
        std::string text = access_->read();
        if (text.empty()) {
            logger_.debug("No text available in clipboard");
            return std::nullopt;
        }
        return text;
    } catch (const std::exception& e) {
        log_error(logger_, "Failed to get text from clipboard", LogCategory::SYSTEM,
                  {{"error", e.what()}}, ExcInfo(e));
        return std::nullopt;
    }
}

bool ClipboardManager::set_text(const std::string& text) {
    try {
        access_->write(text);
        log_info(logger_, "Successfully set text to clipboard", LogCategory::SYSTEM,
                 {{"text_length", static_cast<long long>(text.size())}});
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, "Failed to set text to clipboard", LogCategory::SYSTEM,
                  {{"error", e.what()}}, ExcInfo(e));
        return false;
    }
}

WindowManager::WindowManager(std::shared_ptr<platform::TopLevelWindows> windows)
    : logger_(setup_logger("window_manager", LogCategory::SYSTEM)), windows_(std::move(windows)) {}

std::optional<ValueMap> WindowManager::get_active_window_info() {
    try {
        platform::WindowId hwnd = windows_->foreground();
        if (hwnd == 0) {
            log_error(logger_, " Failed to get active window info", LogCategory::SYSTEM,
                      {{"error", "no foreground window"}});
            return std::nullopt;
        }
        ValueMap info;
        info["hwnd"] = static_cast<long long>(hwnd);
        info["title"] = windows_->title(hwnd);
        info["class_name"] = windows_->class_name(hwnd);
        log_info(logger_, "Active window: " + windows_->title(hwnd), LogCategory::SYSTEM);
        return info;
    } catch (const std::exception& e) {
        log_error(logger_, " Failed to get active window info", LogCategory::SYSTEM,
                  {{"error", e.what()}}, ExcInfo(e));
        return std::nullopt;
    }
}

std::optional<ValueMap> WindowManager::get_window_rect(platform::WindowId hwnd) {
    platform::Result<platform::WindowRect> rect = windows_->rectangle(hwnd);
    if (!rect) {
        log_error(logger_, " Failed to get window rectangle", LogCategory::SYSTEM,
                  {{"error", platform::to_string(rect.error())}});
        return std::nullopt;
    }
    ValueMap map;
    map["left"] = rect->left;
    map["top"] = rect->top;
    map["right"] = rect->right;
    map["bottom"] = rect->bottom;
    map["width"] = rect->right - rect->left;
    map["height"] = rect->bottom - rect->top;
    log_info(logger_,
             "Window rectangle: " + std::to_string(rect->left) + ", " + std::to_string(rect->top) +
                 ", " + std::to_string(rect->right) + ", " + std::to_string(rect->bottom),
             LogCategory::SYSTEM);
    return map;
}

bool WindowManager::is_window_visible(platform::WindowId hwnd) {
    try {
        bool visible = windows_->is_visible(hwnd);
        log_info(logger_, std::string("Window visible: ") + (visible ? "true" : "false"),
                 LogCategory::SYSTEM);
        return visible;
    } catch (const std::exception& e) {
        log_error(logger_, " Failed to check window visibility", LogCategory::SYSTEM,
                  {{"error", e.what()}}, ExcInfo(e));
        return false;
    }
}

}  // namespace dorvella::windows_utils
