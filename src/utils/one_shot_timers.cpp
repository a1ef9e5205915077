#include "utils/one_shot_timers.h"

namespace dorvella {

OneShotTimers::~OneShotTimers() {
    cancel_all();
}

void OneShotTimers::start(int delay_ms, std::function<void()> action) {
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    timers_.insert(timer);
    QObject::connect(timer, &QTimer::timeout, timer, [this, timer, action = std::move(action)] {
        // Out of the set first: the action may start or cancel timers.
        timers_.erase(timer);
        timer->deleteLater();
        action();
    });
    timer->start(delay_ms);
}

void OneShotTimers::cancel_all() {
    const std::set<QTimer*> pending = std::move(timers_);
    timers_.clear();
    for (QTimer* timer : pending) {
        delete timer;
    }
}

}  // namespace dorvella
