#pragma once

// Waiting on the voice thread without blocking its event loop: the wait runs a nested Qt event
// loop, so WebSocket frames, timers and finished worker futures keep being served while an
// operation waits for a condition or a time limit.

#include <atomic>
#include <chrono>
#include <functional>

namespace dorvella::voice {

// Thrown out of an abortable wait when the owner of the thread is shutting it down. Not an
// std::exception on purpose: the operations' own `catch (const std::exception&)` blocks let it
// through to the job boundary.
struct WaitCancelled {};

// Runs the calling thread's events until `done()` is true or `timeout` has passed; returns
// `done()`. A non-null `abort` flag that becomes true ends the wait with WaitCancelled.
bool wait_with_events(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                      const std::atomic<bool>* abort = nullptr);

// A wait as an object, so a component can be given an abortable one.
using WaitFunction =
    std::function<bool(const std::function<bool()>& done, std::chrono::milliseconds timeout)>;

}  // namespace dorvella::voice
