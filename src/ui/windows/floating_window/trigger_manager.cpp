/*
 * Turns edits, key presses and agent changes into the one signal processing_triggered. An edit
 * stores the text and agent and restarts a single-shot timer, whose timeout fires them; the other
 * entry points go through _trigger_now, which stops that timer and fires at once. _trigger does
 * the counting and emitting for both paths. is_processing_ changes only through
 * set_processing_state, so the owner must report when work starts and ends; while it is set, edits
 * are ignored, but the immediate triggers still fire.
 */
#include "ui/windows/floating_window/trigger_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "ui/windows/floating_window/floating_window_text.h"
#include "utils/logging.h"

namespace dorvella::ui {

namespace {

constexpr LogCategory kCategory = LogCategory::UI;

}  // namespace

TriggerManager::TriggerManager(int debounce_ms, QObject* parent)
    : QObject(parent),
      logger_(setup_logger("trigger_manager", kCategory)),
      debounce_ms_(debounce_ms) {
    debounce_timer_.setSingleShot(true);
    // A precise timer, so that the quiet time is never cut short by the coarse timers' slack.
    debounce_timer_.setTimerType(Qt::PreciseTimer);
    connect(&debounce_timer_, &QTimer::timeout, this, &TriggerManager::_on_debounce_timeout);
    log_info(logger_, fmt::format(" TriggerManager initialized with {}ms debounce", debounce_ms_),
             kCategory);
}

TriggerManager::~TriggerManager() = default;

void TriggerManager::on_text_changed(const QString& text, const QString& agent_name) {
    try {
        if (is_processing_) {
            // Not kept as pending either: the next edit after processing starts a new wait.
            log_info(logger_, "Processing in progress, ignoring text change", kCategory);
            return;
        }
        if (is_blank(text)) {
            log_info(logger_, "Empty text, ignoring text change", kCategory);
            return;
        }
        pending_text_ = text;
        pending_agent_ = agent_name;
        // Starting a running timer restarts it. With 800 ms, edits at 0 and 500 ms give one
        // trigger at 1300 ms, carrying the second text.
        debounce_timer_.start(debounce_ms_);
        log_info(logger_, fmt::format(" Text change detected, debouncing for {}ms", debounce_ms_),
                 kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error handling text change: {}", e.what()), kCategory);
    }
}

void TriggerManager::on_enter_key_pressed(const QString& text, const QString& agent_name) {
    _trigger_now(ENTER_KEY, text, agent_name);
}

void TriggerManager::on_agent_switched(const QString& agent_name, const QString& text) {
    _trigger_now(AGENT_SWITCH, text, agent_name);
}

void TriggerManager::trigger_manual(const QString& text, const QString& agent_name) {
    _trigger_now(MANUAL, text, agent_name);
}

void TriggerManager::trigger_immediate(const QString& text, const QString& agent_name) {
    _trigger_now(IMMEDIATE, text, agent_name);
}

void TriggerManager::set_processing_state(bool processing) {
    is_processing_ = processing;
    if (processing) {
        debounce_timer_.stop();  // the pending trigger is dropped without trigger_cancelled
    }
    log_info(logger_, processing ? " Processing state: active" : " Processing state: idle",
             kCategory);
}

void TriggerManager::cancel_pending_triggers() {
    // Read before stop(), which makes isActive() false; read later, it could not tell whether
    // there is a cancellation to announce.
    const bool pending = debounce_timer_.isActive();
    debounce_timer_.stop();
    if (pending) {
        emit trigger_cancelled(TEXT_CHANGE);
    }
    log_info(logger_, " All pending triggers cancelled", kCategory);
}

void TriggerManager::set_debounce_time(int ms) {
    // 50 becomes 100 and 9000 becomes 5000. A wait already running keeps its old length, as the
    // value is read when the timer is next started.
    debounce_ms_ = std::clamp(ms, 100, 5000);
}

ValueMap TriggerManager::get_trigger_statistics() const {
    ValueMap counts;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < TYPES.size(); ++i) {
        // counts_ runs parallel to TYPES: slot i counts TYPES[i], and a type that has not fired is
        // reported as 0.
        counts.insert_or_assign(TYPES[i], Value(static_cast<long long>(counts_[i])));
        total += counts_[i];
    }
    return ValueMap{
        {"trigger_counts", Value(std::move(counts))},
        {"total_triggers", Value(static_cast<long long>(total))},
        {"last_trigger_time", Value(last_trigger_time_)},
        {"debounce_ms", Value(debounce_ms_)},
        {"is_processing", Value(is_processing_)},
        {"has_pending_triggers", Value(debounce_timer_.isActive())},
    };
}

void TriggerManager::reset_statistics() {
    counts_.fill(0);
    last_trigger_time_ = 0.0;
}

void TriggerManager::cleanup() {
    debounce_timer_.stop();
}

void TriggerManager::_on_debounce_timeout() {
    if (is_processing_ || is_blank(pending_text_)) {
        return;
    }
    _trigger(TEXT_CHANGE, pending_text_, pending_agent_);
}

void TriggerManager::_trigger_now(const char* type, const QString& text,
                                  const QString& agent_name) {
    try {
        // An immediate trigger replaces a pending text change, silently.
        debounce_timer_.stop();
        // Checked after the stop, so a blank text fires nothing but still drops the pending edit.
        if (!is_blank(text)) {
            _trigger(type, text, agent_name);
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error triggering {}: {}", type, e.what()), kCategory);
    }
}

void TriggerManager::_trigger(const char* type, const QString& text, const QString& agent_name) {
    // Finds the type's slot by comparing characters, not pointers. The callers here pass one of
    // the five constants; another string would give index 5, past the end of counts_.
    const auto index = static_cast<std::size_t>(
        std::find_if(TYPES.begin(), TYPES.end(),
                     [type](const char* known) { return std::string_view(known) == type; }) -
        TYPES.begin());
    // Counted before the emit, so a directly connected slot that asks for the statistics finds
    // this trigger included.
    ++counts_[index];
    last_trigger_time_ = wall_clock_seconds();
    emit processing_triggered(type, text, agent_name);
    log_info(logger_,
             fmt::format(" Processing triggered: {}, agent={}, text_len={}", type,
                         agent_name.toStdString(), char_count(text)),
             kCategory);
}

}  // namespace dorvella::ui
