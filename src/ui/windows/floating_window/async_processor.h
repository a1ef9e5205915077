#pragma once

// Runs the floating window's text processing off the main thread: a worker thread with a
// priority queue of requests, each one text run through one agent by the AI facade's
// process_text. Results come back as Qt signals; those emitted on the worker reach receivers
// on the main thread through queued connections.
//
// The worker sleeps on a condition variable while the queue is empty and is woken by
// submit_request and stop_processing, so an idle worker costs no wake-ups at all, a new request
// starts at once and an idle worker ends as soon as it is stopped.

#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "utils/value.h"

namespace dorvella {

class AIServiceManager;
class Logger;

namespace ui {

// A greater value is served first.
enum class RequestPriority { LOW = 1, NORMAL = 2, HIGH = 3, IMMEDIATE = 4 };

// "LOW", "NORMAL", "HIGH", "IMMEDIATE".
std::string_view priority_name(RequestPriority priority);

// One queued text of the processor. (The business rules have a request record of the same
// name in the dorvella namespace; this one belongs to the processor alone.)
struct ProcessingRequest {
    int request_id = 0;
    std::string text;
    std::string agent_name;
    RequestPriority priority = RequestPriority::NORMAL;
    double timestamp = 0.0;  // wall-clock seconds at submission
};

// What a request is run through: the text and the agent name in, the answer out (nothing when
// there is none). May throw; called on the worker thread.
using TextProcessFunction = std::function<std::optional<std::string>(
    const std::string& text, const std::string& agent_name)>;

class AsyncProcessor : public QThread {
    Q_OBJECT

public:
    // Runs requests through `ai_service_manager` (not owned; may be null, and must outlive the
    // thread).
    explicit AsyncProcessor(AIServiceManager* ai_service_manager, QObject* parent = nullptr);
    // Runs requests through `process_text` (empty: every request fails as without a manager).
    explicit AsyncProcessor(TextProcessFunction process_text, QObject* parent = nullptr);
    // Stops the thread and waits for it when the owner has not done so.
    ~AsyncProcessor() override;

    // Queues the text; the new request id (1, 2, ...), or -1 when nothing was queued.
    int submit_request(const QString& text, const QString& agent_name,
                       RequestPriority priority = RequestPriority::NORMAL);
    // Ends the worker after the current request and cancels what is queued. There is no
    // restart: requests submitted afterwards stay queued.
    void stop_processing();
    // Cancels what is queued; the current request and the worker go on.
    void clear_queue();

    // Queued requests, not counting the current one.
    int get_queue_size() const;
    // total_requests, average_time, min_time, max_time (seconds over completed requests),
    // then queue_size and is_running; the first four alone before any request completed.
    ValueMap get_processing_stats() const;
    bool is_processing() const;

signals:
    void processing_started(int request_id, const QString& agent_name);
    void processing_completed(int request_id, const QString& agent_name, const QString& result);
    void processing_failed(int request_id, const QString& agent_name, const QString& error);
    void processing_cancelled(int request_id, const QString& agent_name);

protected:
    void run() override;

private:
    // Takes the next request, waiting for one; nothing once stopped.
    std::optional<ProcessingRequest> _next_request();
    void _process_request(const ProcessingRequest& request);
    void _fail(const ProcessingRequest& request, const std::string& error);
    // Empties the queue and announces each request as cancelled; returns how many there were.
    std::size_t _cancel_queued();

    Logger& logger_;
    TextProcessFunction process_text_;

    mutable std::mutex mutex_;
    std::condition_variable work_available_;
    std::deque<ProcessingRequest> queue_;       // guarded by mutex_, served front first
    std::optional<ProcessingRequest> current_;  // guarded by mutex_
    int request_counter_ = 0;                   // guarded by mutex_
    // Completed requests: count and elapsed seconds (sum, least, most); guarded by mutex_.
    std::int64_t completed_count_ = 0;
    double total_time_ = 0.0;
    double min_time_ = 0.0;
    double max_time_ = 0.0;

    std::atomic<bool> running_{false};
    std::atomic<bool> stop_requested_{false};
};

}  // namespace ui
}  // namespace dorvella
