/*
 * Waits by running a nested event loop that a single-shot timer quits, or by sleeping the thread.
 */
#include "platform_integration/injection_waiter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <thread>

namespace dorvella {

void EventLoopWaiter::wait(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) {
        return;
    }
    if (!QCoreApplication::instance()) {
        std::this_thread::sleep_for(duration);
        return;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(duration);
    // Other event handlers run inside this call, so state the caller shares with them may change
    // before it returns.
    loop.exec();
}

}  // namespace dorvella
