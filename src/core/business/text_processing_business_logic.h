#pragma once

// Bookkeeping of text processing: creation and validation of requests, the history of their
// results and statistics over them. The AI facade calls it from the main thread and from the
// background processing thread, so the history is guarded by a lock and every read returns a
// copy.
//
// A tray program runs for weeks, so the history keeps only the most recent
// MAX_HISTORY_ENTRIES results; the statistics still count every result recorded since
// construction (or since the history was last cleared).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/value.h"

namespace dorvella {

enum class ProcessingStatus { PENDING, PROCESSING, COMPLETED, FAILED, CANCELLED };

// "pending", "processing", "completed", "failed", "cancelled".
std::string_view to_text(ProcessingStatus status);

// The longest text, in code points, that a request may carry.
inline constexpr std::size_t MAX_TEXT_LENGTH = 10000;

// The number of results the history keeps; the oldest goes when a new one would exceed it.
inline constexpr std::size_t MAX_HISTORY_ENTRIES = 1000;

struct ProcessingRequest {
    std::string text{};
    std::string agent_name{};
    std::optional<std::string> request_id{};
    std::optional<ValueMap> metadata{};

    bool operator==(const ProcessingRequest&) const = default;
};

struct ProcessingResult {
    std::string request_id{};
    std::string original_text{};
    std::optional<std::string> processed_text{};
    std::string agent_name{};
    ProcessingStatus status = ProcessingStatus::PENDING;
    std::optional<std::string> error_message{};
    std::optional<std::int64_t> processing_time_ms{};

    bool operator==(const ProcessingResult&) const = default;
};

// Request id -> result, in order of first insertion (at most MAX_HISTORY_ENTRIES of them).
using ProcessingHistory = std::vector<std::pair<std::string, ProcessingResult>>;

// (valid, error message when invalid).
using ValidationOutcome = std::pair<bool, std::optional<std::string>>;

class TextProcessingBusinessLogic {
public:
    TextProcessingBusinessLogic() = default;
    TextProcessingBusinessLogic(const TextProcessingBusinessLogic&) = delete;
    TextProcessingBusinessLogic& operator=(const TextProcessingBusinessLogic&) = delete;

    // A new request with a fresh version-4 UUID as its id. The metadata is the given map (or
    // an empty one); a non-empty `model_id` is stored in it under "model_id". The request is
    // not put into the history.
    ProcessingRequest create_processing_request(
        std::string text, std::string agent_name,
        const std::optional<std::string>& model_id = std::nullopt,
        std::optional<ValueMap> metadata = std::nullopt) const;

    // The first rule that fails: blank text, missing agent name, more than MAX_TEXT_LENGTH
    // code points. (true, nothing) when none does.
    ValidationOutcome validate_processing_request(const ProcessingRequest& request) const;

    // A new result for the request, stored in the history under its id (replacing an earlier
    // result with that id that is still held) and returned. A request without an id gets
    // "{agent_name}_{hash of the text}". A new id beyond MAX_HISTORY_ENTRIES drops the oldest
    // result from the history (not from the statistics).
    ProcessingResult create_processing_result(
        const ProcessingRequest& request, std::optional<std::string> processed_text = std::nullopt,
        ProcessingStatus status = ProcessingStatus::PENDING,
        std::optional<std::string> error_message = std::nullopt);

    // Overwrites each given field of the stored result and returns it; nothing for an unknown
    // id. Any status may follow any other.
    std::optional<ProcessingResult> update_processing_result(
        std::string_view request_id, std::optional<std::string> processed_text = std::nullopt,
        std::optional<ProcessingStatus> status = std::nullopt,
        std::optional<std::string> error_message = std::nullopt,
        std::optional<std::int64_t> processing_time_ms = std::nullopt);

    std::optional<ProcessingResult> get_processing_result(std::string_view request_id) const;

    // A copy of the history; with an agent name, only that agent's results.
    ProcessingHistory get_processing_history(
        const std::optional<std::string>& agent_name = std::nullopt) const;

    void clear_processing_history();

    // total_requests, completed_requests, failed_requests (integers), success_rate (percent,
    // floating point, 0.0 when there is none) and agents_used (distinct agent names in order
    // of first appearance), over every result recorded, including those the history no longer
    // holds: a dropped result counts with the status it had when it was dropped.
    ValueMap get_statistics() const;

private:
    // Callers hold mutex_.
    const ProcessingResult* find_locked(std::string_view request_id) const;
    ProcessingResult* find_locked(std::string_view request_id);
    // Moves the counts from `before` to `after` status.
    void count_status_change_locked(ProcessingStatus before, ProcessingStatus after);
    void count_status_locked(ProcessingStatus status, std::int64_t delta);

    mutable std::mutex mutex_;
    std::deque<std::pair<std::string, ProcessingResult>> history_;
    // Request id -> insertion number. The entry of insertion number n sits at
    // n - first_number_ in history_, since entries leave only from the front (or all at once).
    std::unordered_map<std::string, std::uint64_t> index_;
    std::uint64_t first_number_ = 0;
    // Running counts over every result recorded, held or dropped.
    std::int64_t total_count_ = 0;
    std::int64_t completed_count_ = 0;
    std::int64_t failed_count_ = 0;
    ValueList agents_used_;
};

}  // namespace dorvella
