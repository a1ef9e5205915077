#pragma once

// Cooperative cancellation of a blocking call running on a worker thread.
//
// The thread that starts a call keeps a CancellationToken; the worker binds it to itself for
// the call's duration with a CancellationScope. Code deep inside the call (the HTTP transfer)
// asks current_call_cancelled() between its steps and gives up at once when it is set. Nothing
// ends a thread by force: a cancelled call returns through its normal error path.

#include <atomic>
#include <memory>

namespace dorvella {

class CancellationToken {
public:
    CancellationToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

    void cancel() const { flag_->store(true); }
    bool is_cancelled() const { return flag_->load(); }

private:
    friend class CancellationScope;
    std::shared_ptr<std::atomic<bool>> flag_;
};

// Binds `token` to the calling thread until the scope ends (scopes nest; the innermost wins).
class CancellationScope {
public:
    explicit CancellationScope(const CancellationToken& token);
    ~CancellationScope();
    CancellationScope(const CancellationScope&) = delete;
    CancellationScope& operator=(const CancellationScope&) = delete;

private:
    std::shared_ptr<std::atomic<bool>> previous_;
};

// True when the token bound to the calling thread has been cancelled; false without one.
bool current_call_cancelled();

}  // namespace dorvella
