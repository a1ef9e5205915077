/*
 * Keeps one flag pointer per thread, which a scope swaps in and later puts back, so that code deep
 * inside a call can ask about cancellation without being handed a token.
 */
#include "utils/cancellation.h"

#include <utility>

namespace dorvella {

namespace {

std::shared_ptr<std::atomic<bool>>& thread_flag() {
    thread_local std::shared_ptr<std::atomic<bool>> flag;
    return flag;
}

}  // namespace

// The thread shares ownership of the flag, so it stays valid even if the token is destroyed first.
CancellationScope::CancellationScope(const CancellationToken& token)
    : previous_(std::exchange(thread_flag(), token.flag_)) {}

CancellationScope::~CancellationScope() {
    thread_flag() = std::move(previous_);
}

bool current_call_cancelled() {
    const auto& flag = thread_flag();
    return flag != nullptr && flag->load();
}

}  // namespace dorvella
