/*
 * Builds requests and checks them without touching shared state, and records results in a bounded
 * history that one mutex guards together with its index and counters. A result enters through
 * create_processing_result, which replaces the entry with the same id or appends a new one;
 * update_processing_result later changes it in place. Validation is a separate call that neither
 * of them makes. The index maps an id to a running insertion number, not to a position, so it
 * stays correct when entries leave the front. Counters change under the same lock as the history,
 * so the statistics need no walk over the entries.
 */
#include "core/business/text_processing_business_logic.h"

#include <QUuid>
#include <algorithm>
#include <functional>

#include "utils/utf8.h"

namespace dorvella {

namespace {

std::string new_request_id() {
    // QUuid::createUuid() draws a random (version 4) UUID from the system's secure source.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

}  // namespace

std::string_view to_text(ProcessingStatus status) {
    switch (status) {
        case ProcessingStatus::PENDING:
            return "pending";
        case ProcessingStatus::PROCESSING:
            return "processing";
        case ProcessingStatus::COMPLETED:
            return "completed";
        case ProcessingStatus::FAILED:
            return "failed";
        case ProcessingStatus::CANCELLED:
            return "cancelled";
    }
    // Reached only by a value outside the enumerators, which gives an empty view.
    return {};
}

ProcessingRequest TextProcessingBusinessLogic::create_processing_request(
    std::string text, std::string agent_name, const std::optional<std::string>& model_id,
    std::optional<ValueMap> metadata) const {
    ValueMap request_metadata = metadata ? std::move(*metadata) : ValueMap{};
    // A given model id overrides a "model_id" already in the metadata; an empty one leaves that
    // entry alone.
    if (model_id && !model_id->empty()) {
        request_metadata.insert_or_assign("model_id", *model_id);
    }
    return ProcessingRequest{std::move(text), std::move(agent_name), new_request_id(),
                             std::move(request_metadata)};
}

ValidationOutcome TextProcessingBusinessLogic::validate_processing_request(
    const ProcessingRequest& request) const {
    if (utf8::is_blank(request.text)) {
        return {false, "Text cannot be empty"};
    }
    if (request.agent_name.empty()) {
        return {false, "Agent name is required"};
    }
    // Counts code points rather than bytes, so multi-byte characters cost one each. Exactly 10000
    // passes. The message spells the limit out and has to change with the constant.
    if (utf8::count_code_points(request.text) > MAX_TEXT_LENGTH) {
        return {false, "Text is too long (max 10000 characters)"};
    }
    return {true, std::nullopt};
}

ProcessingResult TextProcessingBusinessLogic::create_processing_result(
    const ProcessingRequest& request, std::optional<std::string> processed_text,
    ProcessingStatus status, std::optional<std::string> error_message) {
    ProcessingResult result;
    // The fallback id depends only on agent and text, so repeating the same pair without an id
    // replaces the earlier result while it is held.
    if (request.request_id) {
        result.request_id = *request.request_id;
    } else {
        result.request_id =
            request.agent_name + "_" + std::to_string(std::hash<std::string_view>{}(request.text));
    }
    result.original_text = request.text;
    result.processed_text = std::move(processed_text);
    result.agent_name = request.agent_name;
    result.status = status;
    result.error_message = std::move(error_message);

    std::lock_guard lock(mutex_);
    if (ProcessingResult* existing = find_locked(result.request_id)) {
        // A replacement moves the status counts but not the total. It must run before the
        // assignment below, which overwrites the old status.
        count_status_change_locked(existing->status, result.status);
        *existing = result;
        return result;
    }
    if (history_.size() >= MAX_HISTORY_ENTRIES) {
        // The index entry goes first, because its key is read from the front element that
        // pop_front destroys.
        index_.erase(history_.front().first);
        history_.pop_front();
        ++first_number_;
    }
    // Taken after the eviction. With entries 0 to 999 held, the next one raises first_number_ to 1
    // and leaves 999 entries, so it gets number 1000 and sits at 1000 - 1 = 999, the back.
    index_.emplace(result.request_id, first_number_ + history_.size());
    history_.emplace_back(result.request_id, result);
    ++total_count_;
    count_status_locked(result.status, 1);
    const Value agent(result.agent_name);
    if (std::find(agents_used_.begin(), agents_used_.end(), agent) == agents_used_.end()) {
        agents_used_.push_back(agent);
    }
    return result;
}

std::optional<ProcessingResult> TextProcessingBusinessLogic::update_processing_result(
    std::string_view request_id, std::optional<std::string> processed_text,
    std::optional<ProcessingStatus> status, std::optional<std::string> error_message,
    std::optional<std::int64_t> processing_time_ms) {
    std::lock_guard lock(mutex_);
    ProcessingResult* result = find_locked(request_id);
    if (!result) {
        return std::nullopt;
    }
    // An absent argument means "leave as is", so this method cannot reset a stored field to
    // nothing.
    if (processed_text) {
        result->processed_text = std::move(processed_text);
    }
    if (status) {
        count_status_change_locked(result->status, *status);
        result->status = *status;
    }
    if (error_message) {
        result->error_message = std::move(error_message);
    }
    if (processing_time_ms) {
        result->processing_time_ms = processing_time_ms;
    }
    return *result;
}

std::optional<ProcessingResult> TextProcessingBusinessLogic::get_processing_result(
    std::string_view request_id) const {
    std::lock_guard lock(mutex_);
    const ProcessingResult* result = find_locked(request_id);
    if (!result) {
        return std::nullopt;
    }
    return *result;
}

ProcessingHistory TextProcessingBusinessLogic::get_processing_history(
    const std::optional<std::string>& agent_name) const {
    std::lock_guard lock(mutex_);
    if (!agent_name) {
        return ProcessingHistory(history_.begin(), history_.end());
    }
    ProcessingHistory filtered;
    for (const auto& entry : history_) {
        if (entry.second.agent_name == *agent_name) {
            filtered.push_back(entry);
        }
    }
    return filtered;
}

void TextProcessingBusinessLogic::clear_processing_history() {
    std::lock_guard lock(mutex_);
    // The deque, the index and first_number_ describe one another and are reset together. Ids
    // handed out earlier become unknown to updates and lookups.
    history_.clear();
    index_.clear();
    first_number_ = 0;
    total_count_ = 0;
    completed_count_ = 0;
    failed_count_ = 0;
    agents_used_.clear();
}

ValueMap TextProcessingBusinessLogic::get_statistics() const {
    std::lock_guard lock(mutex_);
    // Unfinished and cancelled results are in the divisor too: 3 completed of 4 recorded gives
    // 75.0.
    const double success_rate = total_count_ == 0 ? 0.0
                                                  : static_cast<double>(completed_count_) /
                                                        static_cast<double>(total_count_) * 100.0;
    return ValueMap{
        {"total_requests", Value(static_cast<long long>(total_count_))},
        {"completed_requests", Value(static_cast<long long>(completed_count_))},
        {"failed_requests", Value(static_cast<long long>(failed_count_))},
        {"success_rate", Value(success_rate)},
        {"agents_used", Value(agents_used_)},
    };
}

void TextProcessingBusinessLogic::count_status_locked(ProcessingStatus status, std::int64_t delta) {
    if (status == ProcessingStatus::COMPLETED) {
        completed_count_ += delta;
    } else if (status == ProcessingStatus::FAILED) {
        failed_count_ += delta;
    }
}

void TextProcessingBusinessLogic::count_status_change_locked(ProcessingStatus before,
                                                             ProcessingStatus after) {
    // Equal statuses cancel out, and statuses without a counter are ignored: PENDING to COMPLETED
    // only adds one to completed.
    count_status_locked(before, -1);
    count_status_locked(after, 1);
}

const ProcessingResult* TextProcessingBusinessLogic::find_locked(
    std::string_view request_id) const {
    const auto it = index_.find(std::string(request_id));
    // The pointer refers into the deque, so it may be used only while the lock is held and before
    // the entry is removed.
    return it == index_.end() ? nullptr : &history_[it->second - first_number_].second;
}

ProcessingResult* TextProcessingBusinessLogic::find_locked(std::string_view request_id) {
    // std::as_const selects the const overload; without it this function would call itself
    // forever.
    return const_cast<ProcessingResult*>(std::as_const(*this).find_locked(request_id));
}

}  // namespace dorvella
