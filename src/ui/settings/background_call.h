#pragma once

// Runs a blocking call (a model request, a connection test) on a thread of its own and hands
// its result to a function on the receiver's thread, so that a button never blocks the event
// loop. When the receiver is destroyed first, the result is dropped; the call still finishes
// on its thread, so it must only use objects that outlive it (not the receiver).

#include <QObject>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace dorvella::ui {

// The outcome of a background call: its value, or the text of the exception it raised.
template <typename R>
struct BackgroundOutcome {
    std::optional<R> value;
    std::string error;
};

template <typename R>
void run_in_background(QObject* receiver, std::function<R()> work,
                       std::function<void(BackgroundOutcome<R>)> done) {
    auto outcome = std::make_shared<BackgroundOutcome<R>>();
    QThread* thread = QThread::create([outcome, work = std::move(work)] {
        try {
            outcome->value = work();
        } catch (const std::exception& e) {
            outcome->error = e.what();
        } catch (...) {
            outcome->error = "unknown error";
        }
    });
    // `finished` is emitted on the worker thread; the receiver as context makes the delivery
    // queued onto its thread, and drops it when the receiver is gone.
    QObject::connect(thread, &QThread::finished, receiver,
                     [outcome, done = std::move(done)] { done(std::move(*outcome)); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

}  // namespace dorvella::ui
