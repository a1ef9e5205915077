#pragma once

// The waits between the steps of typing, pasting and capturing. They go through one object so
// that tests check sequences and timings without waiting, and so that the real wait keeps the
// Qt event loop serving: this process owns the clipboard while the target pastes, and the
// clipboard owner answers the target's request from its event loop (X11 selections; Windows'
// delayed rendering), as it also serves the global keyboard hook.

#include <chrono>

namespace dorvella {

class InjectionWaiter {
public:
    virtual ~InjectionWaiter() = default;
    // Returns after `duration`, having let the event loop run meanwhile.
    virtual void wait(std::chrono::milliseconds duration) = 0;
    // The clock the waits are measured on.
    virtual std::chrono::steady_clock::time_point now() = 0;
};

// Runs a nested QEventLoop until a timer ends it. Without a QCoreApplication it has no loop to
// run and sleeps instead (tools and benchmarks without Qt's application object).
class EventLoopWaiter final : public InjectionWaiter {
public:
    void wait(std::chrono::milliseconds duration) override;
    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::now();
    }
};

}  // namespace dorvella
