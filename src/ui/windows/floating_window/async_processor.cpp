/*
 * Queues text requests and runs them one at a time on a worker thread, reporting each step by
 * signal. submit_request inserts by priority under mutex_ and wakes run, which takes the front
 * request through _next_request, calls the process function without the lock and emits the
 * outcome. The queue, current_ and the timing totals are shared under that mutex, while
 * stop_requested_ and running_ are atomics that are also read outside it. Nothing here starts the
 * thread, so the owner has to, and stop_requested_ is not reset once set.
 */
#include "ui/windows/floating_window/async_processor.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>
#include <vector>

#include "services/ai/ai_service_manager.h"
#include "ui/windows/floating_window/floating_window_text.h"
#include "utils/logging.h"
#include "utils/utf8.h"

namespace dorvella::ui {

namespace {

constexpr LogCategory kCategory = LogCategory::AI;

}  // namespace

// The return after the switch serves a value cast from an integer that matches none of the
// enumerators.
std::string_view priority_name(RequestPriority priority) {
    switch (priority) {
        case RequestPriority::LOW:
            return "LOW";
        case RequestPriority::NORMAL:
            return "NORMAL";
        case RequestPriority::HIGH:
            return "HIGH";
        case RequestPriority::IMMEDIATE:
            return "IMMEDIATE";
    }
    return "UNKNOWN";
}

// A null manager becomes an empty function instead of a lambda holding null, so that
// _process_request can test for it and fail the request. The lambda's optional is always filled;
// an empty answer is caught later by the blank test.
AsyncProcessor::AsyncProcessor(AIServiceManager* ai_service_manager, QObject* parent)
    : AsyncProcessor(ai_service_manager == nullptr
                         ? TextProcessFunction{}
                         : TextProcessFunction([ai_service_manager](const std::string& text,
                                                                    const std::string& agent) {
                               return std::optional<std::string>(
                                   ai_service_manager->process_text(text, agent));
                           }),
                     parent) {}

AsyncProcessor::AsyncProcessor(TextProcessFunction process_text, QObject* parent)
    : QThread(parent),
      logger_(setup_logger("async_processor", kCategory)),
      process_text_(std::move(process_text)) {
    // The worker's name in the system's thread list.
    setObjectName(QStringLiteral("AsyncProcessor"));
    log_info(logger_, "AsyncProcessor initialized", kCategory);
}

// A QThread must not be destroyed while it runs. wait() has no time limit, so destruction can
// block for as long as the model call in progress takes.
AsyncProcessor::~AsyncProcessor() {
    if (isRunning()) {
        stop_processing();
        wait();
    }
}

int AsyncProcessor::submit_request(const QString& text, const QString& agent_name,
                                   RequestPriority priority) {
    try {
        ProcessingRequest request;
        request.text = text.toStdString();
        request.agent_name = agent_name.toStdString();
        request.priority = priority;
        request.timestamp = wall_clock_seconds();
        {
            std::lock_guard lock(mutex_);
            // The id is taken in the same locked section as the insertion, so within one priority
            // the ids in the queue rise from front to back.
            request.request_id = ++request_counter_;
            // After every request of the same or a higher priority: equal priorities keep
            // their order of submission. (Submission order, not the wall-clock timestamp,
            // breaks ties, so a clock set back cannot reorder the queue.)
            const auto at = std::find_if(queue_.begin(), queue_.end(), [&](const auto& queued) {
                return static_cast<int>(queued.priority) < static_cast<int>(priority);
            });
            // With HIGH, NORMAL, LOW queued, a new NORMAL lands just before LOW. The request is
            // copied, not moved, because the log line and the return below still read it.
            queue_.insert(at, request);
        }
        // Notified after the lock is released, so that the woken worker does not at once block on
        // the mutex.
        work_available_.notify_one();
        log_info(logger_,
                 fmt::format("Request submitted: ID={}, agent={}, priority={}", request.request_id,
                             request.agent_name, priority_name(priority)),
                 kCategory);
        return request.request_id;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to submit request: {}", e.what()), kCategory);
        return -1;
    }
}

void AsyncProcessor::stop_processing() {
    try {
        log_info(logger_, "Stopping AsyncProcessor...", kCategory);
        std::optional<ProcessingRequest> current;
        {
            std::lock_guard lock(mutex_);
            // Atomic, yet set under the mutex: set without it between the worker's test of the
            // predicate and its going to sleep, the flag would go unseen and the notification
            // would be missed.
            stop_requested_ = true;
            // Copied so that the signal below is emitted without the lock; a directly connected
            // slot can then call get_queue_size or submit_request without a deadlock.
            current = current_;
        }
        work_available_.notify_all();
        if (current) {
            // Its model call goes on; its completed or failed signal follows when it returns.
            emit processing_cancelled(current->request_id,
                                      QString::fromStdString(current->agent_name));
        }
        const std::size_t cancelled = _cancel_queued();
        if (cancelled > 0) {
            log_info(logger_, fmt::format("Cancelled {} pending requests", cancelled), kCategory);
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error stopping AsyncProcessor: {}", e.what()), kCategory);
    }
}

void AsyncProcessor::clear_queue() {
    try {
        const std::size_t cancelled = _cancel_queued();
        log_info(logger_, fmt::format("Cleared {} pending requests", cancelled), kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error clearing queue: {}", e.what()), kCategory);
    }
}

int AsyncProcessor::get_queue_size() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(queue_.size());
}

// Failed and cancelled requests do not raise completed_count_, so total_requests counts answers,
// not submissions. The early return also keeps the average from dividing by zero.
ValueMap AsyncProcessor::get_processing_stats() const {
    std::lock_guard lock(mutex_);
    if (completed_count_ == 0) {
        return ValueMap{{"total_requests", Value(0)},
                        {"average_time", Value(0.0)},
                        {"min_time", Value(0.0)},
                        {"max_time", Value(0.0)}};
    }
    return ValueMap{
        {"total_requests", Value(static_cast<long long>(completed_count_))},
        {"average_time", Value(total_time_ / static_cast<double>(completed_count_))},
        {"min_time", Value(min_time_)},
        {"max_time", Value(max_time_)},
        {"queue_size", Value(static_cast<long long>(queue_.size()))},
        {"is_running", Value(running_.load())},
    };
}

bool AsyncProcessor::is_processing() const {
    std::lock_guard lock(mutex_);
    return current_.has_value();
}

void AsyncProcessor::run() {
    running_ = true;
    log_info(logger_, "AsyncProcessor started", kCategory);
    try {
        while (!stop_requested_) {
            // The inner try keeps one failed round from ending the worker; the outer one catches
            // what the error handling itself throws.
            try {
                std::optional<ProcessingRequest> request = _next_request();
                if (!request) {
                    // Empty here means a stop, because _next_request keeps waiting on an empty
                    // queue.
                    break;
                }
                _process_request(*request);
            } catch (const std::exception& e) {
                log_error(logger_, fmt::format("Error in processing loop: {}", e.what()),
                          kCategory);
                // A short pause, cut short by a stop, before the loop goes on.
                std::unique_lock lock(mutex_);
                work_available_.wait_for(lock, std::chrono::milliseconds(100),
                                         [this] { return stop_requested_.load(); });
            }
        }
        log_info(logger_, "AsyncProcessor stopped", kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Fatal error in AsyncProcessor: {}", e.what()), kCategory);
    }
    running_ = false;
}

std::optional<ProcessingRequest> AsyncProcessor::_next_request() {
    std::unique_lock lock(mutex_);
    // No time-out: submit_request and stop_processing notify under the same mutex's
    // protection of the queue and the flag, so no wake-up is lost and an idle worker never
    // wakes on its own.
    work_available_.wait(lock, [this] { return stop_requested_.load() || !queue_.empty(); });
    // A stop wins over a filled queue: what is left is announced by _cancel_queued and not run.
    if (stop_requested_) {
        return std::nullopt;
    }
    // Set in the same locked section as the pop, so another thread never finds the request in
    // neither place. The return makes a copy, which the worker can read without the lock while
    // stop_processing reads current_.
    current_ = std::move(queue_.front());
    queue_.pop_front();
    return current_;
}

void AsyncProcessor::_process_request(const ProcessingRequest& request) {
    // The steady clock does not follow changes of the system time, so an elapsed time cannot come
    // out negative.
    const auto start = std::chrono::steady_clock::now();
    const QString agent = QString::fromStdString(request.agent_name);
    emit processing_started(request.request_id, agent);
    log_info(logger_,
             fmt::format("Processing request ID={}: {}...", request.request_id,
                         utf8::first_code_points(request.text, 50)),
             kCategory);
    try {
        if (!process_text_) {
            _fail(request, "AI service manager not available");
        } else {
            // Called without the mutex, so that requests can be submitted or cleared during a long
            // model call.
            const std::optional<std::string> result =
                process_text_(request.text, request.agent_name);
            // A missing and a blank answer are treated alike: both fail the request and leave the
            // timings untouched.
            if (result && !utf8::is_blank(*result)) {
                const double elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                {
                    std::lock_guard lock(mutex_);
                    // The first completion replaces the initial 0.0, which would otherwise remain
                    // the minimum. Times of 2.0 and then 1.5 give a minimum of 2.0, then 1.5, and
                    // a maximum of 2.0. The count is raised last because these two lines test it
                    // for zero.
                    min_time_ = completed_count_ == 0 ? elapsed : std::min(min_time_, elapsed);
                    max_time_ = completed_count_ == 0 ? elapsed : std::max(max_time_, elapsed);
                    total_time_ += elapsed;
                    ++completed_count_;
                }
                emit processing_completed(request.request_id, agent,
                                          QString::fromStdString(*result));
                log_info(logger_,
                         fmt::format("Request completed: ID={}, time={:.2f}s", request.request_id,
                                     elapsed),
                         kCategory);
            } else {
                _fail(request, "AI processing returned empty result");
            }
        }
    } catch (const std::exception& e) {
        _fail(request, fmt::format("Processing exception: {}", e.what()));
    } catch (...) {
        // Catches what does not derive from std::exception, which would pass both handlers in run.
        _fail(request, "Processing exception: unknown error");
    }
    std::lock_guard lock(mutex_);
    // Reset after the outcome signal, on success and on a reported failure alike, so
    // is_processing() is still true in a slot connected directly to that signal.
    current_.reset();
}

void AsyncProcessor::_fail(const ProcessingRequest& request, const std::string& error) {
    emit processing_failed(request.request_id, QString::fromStdString(request.agent_name),
                           QString::fromStdString(error));
    log_error(logger_, fmt::format("Request failed: ID={}, error={}", request.request_id, error),
              kCategory);
}

std::size_t AsyncProcessor::_cancel_queued() {
    std::deque<ProcessingRequest> cancelled;
    {
        std::lock_guard lock(mutex_);
        // The swap empties the queue in one step, so the worker cannot start a request that is
        // about to be announced as cancelled. The signals then go out without the lock.
        cancelled.swap(queue_);
    }
    for (const ProcessingRequest& request : cancelled) {
        emit processing_cancelled(request.request_id, QString::fromStdString(request.agent_name));
    }
    return cancelled.size();
}

}  // namespace dorvella::ui
