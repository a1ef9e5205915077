#pragma once

// One-shot timers that belong to an object: each runs its action once, after its delay, on the
// event loop of the thread that started it; cancel_all() (and the destructor) drops those still
// pending, so that no action runs after its owner has gone. For the short waits of a component
// (a focus request a moment later, a step after the hook's callback returned) that must not
// outlive it. Used from one thread.

#include <QTimer>

#include <cstddef>
#include <functional>
#include <set>

namespace dorvella {

class OneShotTimers {
public:
    OneShotTimers() = default;
    ~OneShotTimers();

    OneShotTimers(const OneShotTimers&) = delete;
    OneShotTimers& operator=(const OneShotTimers&) = delete;

    // Runs `action` once in `delay_ms` milliseconds (0: at the event loop's next turn).
    void start(int delay_ms, std::function<void()> action);
    // Drops every pending action.
    void cancel_all();
    // The actions still to run.
    std::size_t pending() const { return timers_.size(); }

private:
    std::set<QTimer*> timers_;
};

}  // namespace dorvella
