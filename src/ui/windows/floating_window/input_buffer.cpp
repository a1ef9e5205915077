/*
 * Mirrors a text box's content and turns its bursts of change signals into single reports. An edit
 * in the widget updates the copy at once and restarts a one-shot timer, whose expiry emits
 * text_changed. Text set from code takes the other path: the watch is lifted while the widget is
 * written, and the signal goes out directly.
 */
#include "ui/windows/floating_window/input_buffer.h"

#include <fmt/format.h>
#include <QTextEdit>

#include <algorithm>
#include <exception>

#include "ui/windows/floating_window/floating_window_text.h"
#include "utils/logging.h"

namespace dorvella::ui {

namespace {

constexpr LogCategory kCategory = LogCategory::UI;

}  // namespace

InputBuffer::InputBuffer(QTextEdit* text_widget, QObject* parent)
    : QObject(parent), logger_(setup_logger("input_buffer", kCategory)), text_widget_(text_widget) {
    change_timer_.setSingleShot(true);
    change_timer_.setTimerType(Qt::PreciseTimer);
    connect(&change_timer_, &QTimer::timeout, this, &InputBuffer::_on_change_timeout);
    _connect_widget();
    log_info(logger_, "InputBuffer initialized", kCategory);
}

InputBuffer::~InputBuffer() {
    _disconnect_widget();
}

void InputBuffer::set_content(const QString& text) {
    try {
        content_ = text;
        _set_widget_text(text);
        emit text_changed(text);
        log_info(logger_, fmt::format("Content set programmatically: {} chars", char_count(text)),
                 kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error setting content: {}", e.what()), kCategory);
    }
}

void InputBuffer::clear() {
    try {
        // The copy is emptied here because the silent widget write below does not reach
        // _on_widget_text_changed.
        content_.clear();
        _set_widget_text(QString());
        emit content_cleared();
        log_info(logger_, "Content cleared", kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error clearing content: {}", e.what()), kCategory);
    }
}

bool InputBuffer::is_empty() const {
    return is_blank(content_);
}

std::size_t InputBuffer::get_word_count() const {
    return word_count(content_);
}

std::size_t InputBuffer::get_char_count() const {
    return char_count(content_);
}

void InputBuffer::set_debounce_time(int ms) {
    // 20 becomes 50 and 5000 becomes 1000; a pause already running keeps its old length, as the
    // value is read at the next edit.
    debounce_ms_ = std::clamp(ms, 50, 1000);
}

void InputBuffer::cleanup() {
    change_timer_.stop();
    _disconnect_widget();
}

void InputBuffer::_on_widget_text_changed() {
    if (!text_widget_) {
        return;
    }
    content_ = text_widget_->toPlainText();
    last_change_time_ = wall_clock_seconds();
    // Starting a running timer restarts it: with 100 ms, edits at 0, 60 and 120 ms give one report
    // at about 220 ms.
    change_timer_.start(debounce_ms_);
}

void InputBuffer::_on_change_timeout() {
    emit text_changed(content_);
    log_info(logger_, fmt::format("Text changed: {} chars", char_count(content_)), kCategory);
}

void InputBuffer::_connect_widget() {
    // A second connection would run the handler twice for each change.
    if (text_widget_ && !widget_connection_) {
        widget_connection_ = connect(text_widget_, &QTextEdit::textChanged, this,
                                     &InputBuffer::_on_widget_text_changed);
    }
}

void InputBuffer::_disconnect_widget() {
    if (widget_connection_) {
        disconnect(widget_connection_);
        widget_connection_ = {};
    }
}

void InputBuffer::_set_widget_text(const QString& text) {
    if (!text_widget_) {
        return;
    }
    // Remembered so that a write after cleanup() does not start the watch again.
    const bool watching = static_cast<bool>(widget_connection_);
    // Dropping only this connection, rather than blocking the widget's signals, lets its other
    // listeners still hear the change.
    _disconnect_widget();
    text_widget_->setPlainText(text);
    if (watching) {
        _connect_widget();
    }
}

}  // namespace dorvella::ui
