/*
 * Sets up the floating window's flags and title, shows and hides it, and tracks which of three
 * states it is in. A state change is stored, then announced by signal, then logged. The window is
 * held through a guarded pointer, so each method that touches it tests for null first.
 */
#include "ui/windows/floating_window/window_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>

#include <fmt/format.h>

#include <exception>

#include "ui/app_resources.h"
#include "utils/logging.h"

namespace dorvella::ui {

namespace {
constexpr LogCategory kCategory = LogCategory::UI;
}  // namespace

std::string_view state_value(WindowState state) {
    switch (state) {
        case WindowState::INITIAL:
            return "initial";
        case WindowState::INPUT:
            return "input";
        case WindowState::COMPLETE:
            return "complete";
    }
    // Reached only by a value outside the three enumerators, such as one cast from an integer.
    return "initial";
}

WindowManager::WindowManager(QWidget* window, const ConfigManager* config, QObject* parent)
    : QObject(parent),
      logger_(setup_logger("floating_window_manager", kCategory)),
      window_(window),
      config_(config) {
    log_info(logger_, " WindowManager initialized", kCategory);
}

// A null window is raised as an exception so that it shares the logging and false return of the
// catch block. Call this before showing the window, because Qt hides a visible widget when its
// flags change.
bool WindowManager::setup_window_flags() {
    try {
        if (window_ == nullptr) {
            throw std::runtime_error("no window");
        }
        window_->setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
        window_->setAttribute(Qt::WA_TranslucentBackground, true);
        window_->setAttribute(Qt::WA_ShowWithoutActivating, false);
        window_->setWindowTitle(QStringLiteral("Dorvella Tool"));
        window_->setWindowIcon(app_icon());
        log_info(logger_, " Window flags configured", kCategory);
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format(" Failed to setup window flags: {}", e.what()), kCategory);
        return false;
    }
}

void WindowManager::set_state(WindowState state) {
    if (state == current_state) {
        return;
    }
    const WindowState old = current_state;
    // Stored before the signal goes out, so a slot that calls get_state() already sees the new
    // state.
    current_state = state;
    emit state_changed(state);
    log_info(logger_, fmt::format(" State changed: {} → {}", state_value(old), state_value(state)),
             kCategory);
}

void WindowManager::show_window() {
    if (window_ != nullptr) {
        window_->show();
        window_->raise();
        log_info(logger_, " Window shown", kCategory);
    }
}

void WindowManager::hide_window() {
    if (window_ != nullptr) {
        window_->hide();
        log_info(logger_, " Window hidden", kCategory);
    }
}

void WindowManager::cleanup() {
    log_info(logger_, " WindowManager cleanup completed", kCategory);
}

}  // namespace dorvella::ui
