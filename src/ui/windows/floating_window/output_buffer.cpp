/*
 * Keeps a request's text and state in step with one label. A finished, failed or cancelled request
 * goes through _show, which stops the dots, stores the text, writes the label and emits
 * content_updated before state_changed. start_processing instead runs a timer whose ticks rewrite
 * the label alone, so content_ still holds the previous text while the progress line is shown. The
 * calls that change the state log a std::exception instead of passing it on.
 */
#include "ui/windows/floating_window/output_buffer.h"

#include <fmt/format.h>
#include <QLabel>

#include <exception>

#include "ui/windows/floating_window/floating_window_text.h"
#include "utils/logging.h"

namespace dorvella::ui {

namespace {

constexpr LogCategory kCategory = LogCategory::UI;

}  // namespace

OutputBuffer::OutputBuffer(QLabel* result_widget, QObject* parent)
    : QObject(parent),
      logger_(setup_logger("output_buffer", kCategory)),
      result_widget_(result_widget) {
    animation_timer_.setInterval(ANIMATION_INTERVAL_MS);
    connect(&animation_timer_, &QTimer::timeout, this, &OutputBuffer::_update_animation);
    log_info(logger_, "OutputBuffer initialized", kCategory);
}

OutputBuffer::~OutputBuffer() = default;

void OutputBuffer::set_content(const QString& text) {
    try {
        _show(text, SUCCESS);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error setting content: {}", e.what()), kCategory);
    }
}

void OutputBuffer::complete_processing(const QString& result) {
    set_content(result);
}

void OutputBuffer::clear() {
    try {
        animation_timer_.stop();
        content_.clear();
        state_ = IDLE;
        processing_agent_.clear();
        _set_label(QString());
        // The fields are already reset here, so a directly connected slot that reads them back
        // sees the empty, idle state. content_updated is not emitted on this path.
        emit display_cleared();
        emit state_changed(state_);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error clearing display: {}", e.what()), kCategory);
    }
}

void OutputBuffer::start_processing(const QString& agent_name) {
    try {
        state_ = PROCESSING;
        processing_agent_ = agent_name;
        animation_dots_ = 0;
        animation_timer_.start();
        // Draws the first line at once, since the timer's first tick comes 500 ms later. It needs
        // state_ set to PROCESSING above, or it would return without drawing.
        _update_animation();
        emit state_changed(state_);
        log_info(logger_,
                 fmt::format("Processing started with agent: {}", agent_name.toStdString()),
                 kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error starting processing: {}", e.what()), kCategory);
    }
}

void OutputBuffer::error_processing(const QString& message) {
    try {
        // The prefix becomes part of the stored text: for "timeout", get_content returns "Error:
        // timeout".
        _show(QStringLiteral("Error: ") + message, ERROR);
        log_error(logger_, fmt::format("Processing error: {}", message.toStdString()), kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error showing processing error: {}", e.what()), kCategory);
    }
}

void OutputBuffer::cancel_processing() {
    try {
        _show(QStringLiteral("Processing cancelled"), CANCELLED);
        log_info(logger_, "Processing cancelled", kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error cancelling processing: {}", e.what()), kCategory);
    }
}

bool OutputBuffer::is_empty() const {
    return is_blank(content_);
}

void OutputBuffer::cleanup() {
    animation_timer_.stop();
}

void OutputBuffer::_update_animation() {
    if (state_ != PROCESSING) {
        return;
    }
    // The count runs 1, 2, 3, 0 and round again, so the dots repeat every four ticks, 2 seconds at
    // 500 ms.
    animation_dots_ = (animation_dots_ + 1) % 4;
    _set_label(QStringLiteral("Processing with ") + processing_agent_ +
               QString(animation_dots_, QLatin1Char('.')));
}

void OutputBuffer::_show(const QString& text, const char* state) {
    animation_timer_.stop();
    content_ = text;
    state_ = state;
    _set_label(text);
    emit content_updated(content_);
    emit state_changed(state_);
}

void OutputBuffer::_set_label(const QString& text) {
    // QPointer turns null when the label is destroyed, so a late call still updates the state and
    // emits its signals.
    if (result_widget_) {
        result_widget_->setText(text);
    }
}

}  // namespace dorvella::ui
