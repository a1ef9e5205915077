/*
 * Waits for a condition by running a nested Qt event loop that a repeating timer ends once the
 * condition holds, the wait is aborted or the deadline passes.
 */
#include "services/voice/event_wait.h"

#include <QEventLoop>
#include <QTimer>

namespace dorvella::voice {

namespace {

// How often the condition is checked while the nested loop runs.
constexpr std::chrono::milliseconds kPollInterval{5};

}  // namespace

bool wait_with_events(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                      const std::function<bool()>& abort) {
    // An empty `abort` means that the wait cannot be aborted.
    auto aborted = [&abort] { return abort && abort(); };
    if (done()) {
        return true;
    }
    if (aborted()) {
        throw WaitCancelled{};
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(kPollInterval);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || aborted() || std::chrono::steady_clock::now() >= deadline) {
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
    poll.stop();
    // Asked again after the loop, so a condition met at the last moment wins over both the abort
    // and the time limit.
    const bool result = done();
    if (!result && aborted()) {
        throw WaitCancelled{};
    }
    return result;
}

}  // namespace dorvella::voice
