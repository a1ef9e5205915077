/*
 * Watches the events of chosen widgets and turns key and mouse presses into signals and optional
 * callbacks. eventFilter sorts events by type and hands key presses to _handle_key; the returned
 * bool settles the rest, true ending the event here and false letting it go on to the widget. The
 * modifiers of the last key press and the mouse state are kept for the getters. cleanup resets
 * these two but leaves filters and callbacks in place.
 */
#include "ui/windows/floating_window/event_handler.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextEdit>

#include <fmt/format.h>

#include <cmath>
#include <exception>

#include "utils/logging.h"

namespace dorvella::ui {

namespace {

constexpr LogCategory kCategory = LogCategory::UI;

QString key_map_name(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        // Qt numbers the letter keys in sequence, so the offset gives the letter: Key_C is 2 above
        // Key_A and yields "C". It is upper case with or without Shift.
        return QString(QChar(static_cast<char16_t>(u'A' + (key - Qt::Key_A))));
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
        // Key_F4 is 3 above Key_F1, and adding 1 gives "F4".
        return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    }
    switch (key) {
        case Qt::Key_Space:
            return QStringLiteral("Space");
        case Qt::Key_Tab:
            return QStringLiteral("Tab");
        case Qt::Key_Backspace:
            return QStringLiteral("Backspace");
        case Qt::Key_Delete:
            return QStringLiteral("Delete");
        default:
            // Digits end here too: Key_0 has the value 48 and becomes "Key_48".
            return QStringLiteral("Key_%1").arg(key);
    }
}

}  // namespace

EventHandler::EventHandler(QWidget* window, QObject* parent)
    : QObject(parent), logger_(setup_logger("event_handler", kCategory)), window_(window) {
    log_info(logger_, "EventHandler initialized", kCategory);
}

void EventHandler::install_event_filter(QWidget* widget) {
    if (widget == nullptr) {
        return;
    }
    // A repeated call leaves one filter and one entry, since Qt moves a filter it already has and
    // the set ignores duplicates.
    widget->installEventFilter(this);
    watched_.insert(widget);
    log_info(logger_,
             fmt::format("Event filter installed on {}", widget->metaObject()->className()),
             kCategory);
}

void EventHandler::remove_event_filter(QWidget* widget) {
    if (widget == nullptr || !watched_.contains(widget)) {
        return;
    }
    widget->removeEventFilter(this);
    watched_.remove(widget);
    log_info(logger_,
             fmt::format("Event filter removed from {}", widget->metaObject()->className()),
             kCategory);
}

QList<QWidget*> EventHandler::get_monitored_widgets() const {
    return watched_.values();
}

bool EventHandler::eventFilter(QObject* watched, QEvent* event) {
    try {
        switch (event->type()) {
            case QEvent::KeyPress:
                return _handle_key(watched, event);
            case QEvent::MouseButtonPress: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                mouse_pressed_ = true;
                // position() is relative to the widget and may be fractional. lround goes to the
                // nearest integer, halves away from zero, so 10.5 becomes 11.
                const int x = static_cast<int>(std::lround(mouse->position().x()));
                const int y = static_cast<int>(std::lround(mouse->position().y()));
                emit mouse_clicked(x, y);
                log_info(logger_, fmt::format("🖱️ Mouse clicked at ({}, {})", x, y),
                         kCategory);
                return true;
            }
            case QEvent::MouseButtonRelease:
                mouse_pressed_ = false;
                // Consumed like the press, so the widget is not given a release without its press.
                return true;
            case QEvent::FocusOut:
                log_info(logger_, " Focus lost from monitored widget", kCategory);
                // Passed on because the widget has its own work to do on losing the focus, such as
                // hiding its text cursor.
                return false;
            default:
                return false;
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Event filter failed: {}", e.what()), kCategory);
        // A failure counts as not handled, so the widget still gets the event. The exception has
        // to end here because Qt does not support throwing through its event dispatch.
        return false;
    }
}

bool EventHandler::_handle_key(QObject* watched, QEvent* event) {
    try {
        auto* key_event = static_cast<QKeyEvent*>(event);
        const int key = key_event->key();
        const Qt::KeyboardModifiers modifiers = key_event->modifiers();
        // Stored before any signal or callback, so that get_current_modifiers() is up to date when
        // one of them asks. Key releases are not followed, so it tells what was held at the last
        // press.
        last_modifiers_ = modifiers;
        if (key == Qt::Key_Escape) {
            emit escape_pressed();
            log_info(logger_, "Escape key pressed", kCategory);
            return true;
        }
        // Key_Return is the main key and Key_Enter the one on the keypad. Testing for the Control
        // flag alone means that Shift+Enter counts as plain Enter and Ctrl+Shift+Enter as
        // Ctrl+Enter.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (modifiers.testFlag(Qt::ControlModifier)) {
                emit ctrl_enter_pressed();
                if (ctrl_enter_callback_) {
                    try {
                        ctrl_enter_callback_();
                    } catch (const std::exception& e) {
                        log_error(logger_, fmt::format("Ctrl+Enter callback failed: {}", e.what()),
                                  kCategory);
                    }
                }
                log_info(logger_, "Ctrl+Enter pressed", kCategory);
                return true;
            }
            emit enter_pressed();
            if (enter_callback_) {
                // The signal carries no text, but the callback gets the full text of the watched
                // box, or an empty string when the widget is not a QTextEdit.
                auto* edit = qobject_cast<QTextEdit*>(watched);
                // Caught here and not by the outer handler, which would return false and let the
                // Enter go on to the box.
                try {
                    enter_callback_(edit != nullptr ? edit->toPlainText() : QString());
                } catch (const std::exception& e) {
                    log_error(logger_, fmt::format("Enter callback failed: {}", e.what()),
                              kCategory);
                }
            }
            log_info(logger_, "Enter pressed", kCategory);
            return true;
        }
        emit key_pressed(_get_key_name(key, modifiers));
        return false;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Key event handling failed: {}", e.what()), kCategory);
        return false;
    }
}

// An empty function switches the callback off, since _handle_key tests it before calling.
void EventHandler::set_enter_callback(std::function<void(const QString&)> callback) {
    enter_callback_ = std::move(callback);
    log_info(logger_, "Enter callback registered", kCategory);
}

void EventHandler::set_ctrl_enter_callback(std::function<void()> callback) {
    ctrl_enter_callback_ = std::move(callback);
    log_info(logger_, "Ctrl+Enter callback registered", kCategory);
}

void EventHandler::cleanup() {
    mouse_pressed_ = false;
    last_modifiers_ = Qt::NoModifier;
    log_info(logger_, "EventHandler cleanup completed", kCategory);
}

// The order is fixed whatever was pressed first: Key_A with Shift and Control gives
// "Ctrl+Shift+A". Other modifiers, such as Meta, leave no trace in the name.
QString EventHandler::_get_key_name(int key, Qt::KeyboardModifiers modifiers) {
    QStringList parts;
    if (modifiers.testFlag(Qt::ControlModifier)) {
        parts << QStringLiteral("Ctrl");
    }
    if (modifiers.testFlag(Qt::AltModifier)) {
        parts << QStringLiteral("Alt");
    }
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        parts << QStringLiteral("Shift");
    }
    parts << key_map_name(key);
    return parts.join(QLatin1Char('+'));
}

}  // namespace dorvella::ui
