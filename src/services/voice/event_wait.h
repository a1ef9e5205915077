#pragma once

// Waiting on the voice thread without blocking its event loop: the wait runs a nested Qt event
// loop, so WebSocket frames and timers keep being served while the realtime client waits for a
// condition or a time limit.

#include <chrono>
#include <functional>

namespace dorvella::voice {

// Thrown out of an abortable wait when its owner gives up the operation (a cancelled recording,
// the service shutting down). Not an std::exception on purpose: the operations' own
// `catch (const std::exception&)` blocks let it through to the owner.
struct WaitCancelled {};

// Runs the calling thread's events until `done()` is true or `timeout` has passed; returns
// `done()`. An `aborted` that becomes true ends the wait with WaitCancelled.
bool wait_with_events(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                      const std::function<bool()>& aborted = {});

// A wait as an object, so a component can be given an abortable one.
using WaitFunction =
    std::function<bool(const std::function<bool()>& done, std::chrono::milliseconds timeout)>;

}  // namespace dorvella::voice
