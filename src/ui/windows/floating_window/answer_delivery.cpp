#include "ui/windows/floating_window/answer_delivery.h"

#include <QCoreApplication>

#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <utility>

#include "ui/windows/floating_window/modular_floating_window.h"
#include "utils/logging.h"
#include "utils/utf8.h"

namespace dorvella::ui {

namespace {

constexpr LogCategory kCategory = LogCategory::UI;

// The window classes of the Windows taskbar and its notification area.
bool is_taskbar_class(const std::string& class_name) {
    return class_name == "Shell_TrayWnd" || class_name == "Shell_SecondaryTrayWnd" ||
           class_name == "NotifyIconOverflowWindow" ||
           class_name == "TopLevelWindowForOverflowXamlIsland";
}

}  // namespace

AnswerDelivery::AnswerDelivery(TextInjector* typist,
                               std::shared_ptr<windows_utils::ClipboardAccess> clipboard,
                               QObject* parent)
    : QObject(parent),
      logger_(setup_logger("answer_delivery", kCategory)),
      typist_(typist),
      clipboard_(std::move(clipboard)) {
    settle_.setSingleShot(true);
    connect(&settle_, &QTimer::timeout, this, [this] {
        _type(std::exchange(pending_, {}), std::exchange(pending_target_, std::nullopt));
    });
}

AnswerDelivery::~AnswerDelivery() = default;

std::optional<std::string> AnswerDelivery::capture_target() {
    selection_.reset();
    captured_from_front_ = false;
    try {
        std::optional<WindowInfo> active =
            typist_ != nullptr ? typist_->get_active_window_info() : std::nullopt;
        if (active &&
            active->process_id == static_cast<std::uint32_t>(QCoreApplication::applicationPid())) {
            // The floating window has the focus: the answer still goes where it was meant to.
            active = target_;
        } else if (active && is_taskbar_class(active->class_name)) {
            active.reset();
        } else {
            captured_from_front_ = active.has_value();
        }
        target_ = std::move(active);
        if (target_) {
            log_info(logger_, fmt::format(" Window context captured: {}", target_->title),
                     kCategory);
            return target_->title;
        }
        log_error(logger_, " Failed to capture window context", kCategory);
    } catch (const std::exception& e) {
        target_.reset();
        log_error(logger_, " Failed to capture window context", kCategory, {}, e);
    }
    return std::nullopt;
}

std::optional<QString> AnswerDelivery::read_selection(SelectionCopy copy) {
    selection_.reset();
    if (!captured_from_front_ || !target_ || typist_ == nullptr) {
        return std::nullopt;
    }
    try {
        std::optional<std::string> selected = typist_->read_selection(*target_, copy);
        if (!selected || utf8::is_blank(*selected)) {
            return std::nullopt;
        }
        selection_ = std::move(selected);
        replaces_selection_ = !is_terminal_class(target_->class_name);
        if (!replaces_selection_) {
            log_info(logger_,
                     fmt::format("'{}' cannot replace its selection: the answer will go to the "
                                 "clipboard",
                                 target_->title),
                     kCategory);
        }
        return QString::fromStdString(*selection_);
    } catch (const std::exception& e) {
        log_error(logger_, "Failed to read the selection", kCategory, {}, e);
        return std::nullopt;
    }
}

void AnswerDelivery::serve(ModularFloatingWindow& window) {
    connect(&window, &ModularFloatingWindow::answer_accepted, this, &AnswerDelivery::deliver);
    connect(this, &AnswerDelivery::typing_started, &window, &ModularFloatingWindow::hide_window);
    connect(this, &AnswerDelivery::left_on_clipboard, &window, &ModularFloatingWindow::show_notice);
}

void AnswerDelivery::deliver(const QString& answer) {
    std::string text = answer.toStdString();
    if (const std::optional<std::string> selection = std::exchange(selection_, std::nullopt)) {
        if (!replaces_selection_) {
            // Typing there would not replace the selection (a terminal types at its prompt):
            // the answer waits on the clipboard, and the window says so.
            target_.reset();
            _leave_on_clipboard(text);
            log_info(logger_, "The answer for the selection is on the clipboard", kCategory);
            emit left_on_clipboard(QString::fromUtf8(SELECTION_NOT_REPLACEABLE_NOTICE));
            return;
        }
        // The selected words are replaced; the white space around them stays.
        const std::string_view trimmed = utf8::trim(*selection);
        const std::size_t lead = static_cast<std::size_t>(trimmed.data() - selection->data());
        text = selection->substr(0, lead) + text + selection->substr(lead + trimmed.size());
    }
    log_info(logger_, fmt::format("Typing the answer: {}...", utf8::first_code_points(text, 50)),
             LogCategory::AI);
    if (typist_ == nullptr) {
        // Nothing here can type or paste: the answer goes to the clipboard and the window says
        // so instead of pretending it was typed.
        _leave_on_clipboard(text);
        log_warning(logger_, "No keyboard synthesis available: the answer is on the clipboard",
                    kCategory);
        emit left_on_clipboard(QString::fromUtf8(ANSWER_NOT_TYPED_NOTICE));
        return;
    }
    emit typing_started();
    pending_ = text;
    // A captured target serves one answer; the next needs a new capture.
    pending_target_ = std::exchange(target_, std::nullopt);
    // With a captured target the typing itself waits, right before the first key, until that
    // window is in front again, so the answer goes at once (after the hide is handled).
    settle_.start(pending_target_ ? 0 : SETTLE_MS);
}

void AnswerDelivery::_type(const std::string& answer, const std::optional<WindowInfo>& target) {
    try {
        const InjectionResult result = typist_->inject_text(answer, target);
        if (result.success) {
            std::string method(to_string(result.method_used));
            if (!result.confirmed) {
                method += " (paste keys sent, the paste was not confirmed)";
            }
            log_info(logger_, fmt::format("Text injection successful using {}", method), kCategory);
            log_info(logger_, "Text processed and injected successfully", LogCategory::AI);
            return;
        }
        const std::string error = result.error_message.value_or("");
        log_error(logger_, fmt::format("Text injection failed: {}", error), kCategory);
        if (error == TARGET_NOT_IN_FRONT) {
            // The user is elsewhere now: the answer waits on the clipboard (the typing left it
            // there), the window stays hidden and nothing is pasted there.
            emit user_moved_on(QString::fromUtf8(ANSWER_ON_CLIPBOARD_MESSAGE));
            return;
        }
        if (error == CANNOT_TYPE_HERE) {
            // The desktop lets no program type into that window, nor paste into it: the
            // answer waits on the clipboard (the typing left it there) for the user to paste.
            emit user_moved_on(QString::fromUtf8(PASTE_IT_MESSAGE));
            return;
        }
    } catch (const std::exception& e) {
        log_error(logger_, "Exception in system service injection", kCategory, {}, e);
    }
    try {
        if (_paste(answer, target)) {
            log_info(logger_, "Fallback clipboard injection completed", kCategory);
            return;
        }
        // Not pasted: the window comes back and says where the answer is.
        log_error(logger_, "Fallback clipboard injection failed: the answer is on the clipboard",
                  kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, "Fallback clipboard injection failed", kCategory, {}, e);
    }
    emit left_on_clipboard(QString::fromUtf8(ANSWER_NOT_TYPED_NOTICE));
}

bool AnswerDelivery::_paste(const std::string& answer, const std::optional<WindowInfo>& target) {
    _leave_on_clipboard(answer);
    for (int attempt = 1; attempt <= PASTE_ATTEMPTS; ++attempt) {
        bool pasted = false;
        try {
            const std::optional<WindowInfo> front = typist_->get_active_window_info();
            // Only into the window the user started from.
            if (!target || (front && front->hwnd == target->hwnd)) {
                pasted = typist_->_send_key_combination(
                    paste_keys_for(front ? front->class_name : std::string()));
            }
        } catch (const std::exception& e) {
            log_error(logger_, fmt::format("Paste attempt {} failed: {}", attempt, e.what()),
                      kCategory);
            continue;
        }
        if (pasted) {
            log_info(logger_, "Paste simulation completed via system service", kCategory);
            return true;
        }
        log_error(logger_, fmt::format("Paste attempt {} failed", attempt), kCategory);
    }
    return false;
}

void AnswerDelivery::_leave_on_clipboard(const std::string& answer) {
    // Offered as the typing's own paste offers it: kept out of clipboard histories. The
    // user's earlier clipboard is not put back: the answer is what they are to paste.
    try {
        clipboard_->offer_for_paste(windows_utils::Selection::CLIPBOARD, answer);
    } catch (const std::exception& e) {
        log_error(logger_, "Failed to put the answer on the clipboard", kCategory, {}, e);
    }
}

}  // namespace dorvella::ui
