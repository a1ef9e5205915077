#pragma once

// The one way this program runs a blocking call (a model request, a connection test) off the
// main thread.
//
// A BackgroundCalls group belongs to one owner (the floating window, a settings page) and
// outlives every call it started: each call runs on a thread of its own under a cancellation
// token (utils/cancellation.h, which the chat client's transfer obeys), and its result is handed
// to a function on the group's thread together with the call's generation, a number that grows
// with every call of the group. cancel_all() cancels the calls in flight; their results are
// never delivered. Destroying the group cancels and joins its calls, so a call never outlives
// the objects its owner keeps alive for it (the AI facade, which the composition root destroys
// after the window and the settings dialog). Nothing ends a thread by force.
//
// A call started with start_with_progress may also report progress as it goes (a value that
// supersedes the one before): the reports are handed to a function on the group's
// thread, in order and before the call's outcome, and coalesced: while one report waits to be
// delivered a newer one replaces it, so a call reporting faster than the thread can take them
// costs one delivery per turn of the event loop, not one per report. Reports of a cancelled
// call are dropped like its outcome. A call started with start_with_pieces reports pieces of
// a text instead (a streamed answer): those waiting are joined rather than replaced.

#include <QObject>
#include <QPointer>
#include <QThread>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/cancellation.h"

namespace dorvella::ui {

// The outcome of a background call: its value, or the text of the exception it raised.
template <typename R>
struct BackgroundOutcome {
    std::optional<R> value;
    std::string error;
};

class BackgroundCalls : public QObject {
public:
    explicit BackgroundCalls(QObject* parent = nullptr) : QObject(parent) {}
    ~BackgroundCalls() override { shutdown(std::chrono::milliseconds(3000)); }

    BackgroundCalls(const BackgroundCalls&) = delete;
    BackgroundCalls& operator=(const BackgroundCalls&) = delete;

    // Starts `work` on a thread of its own; `done` runs on this object's thread with the call's
    // generation and outcome, unless the call was cancelled first or this object is gone.
    // Returns the generation.
    template <typename R>
    quint64 start(std::function<R()> work,
                  std::function<void(quint64, BackgroundOutcome<R>)> done) {
        return _start<R>(std::move(work), std::move(done), CancellationToken());
    }

    // Like start, and `work` is given a function that reports progress (a value of type P) from
    // its thread; `progress` runs on this object's thread with the call's generation and the
    // newest value reported since its last run.
    template <typename R, typename P>
    quint64 start_with_progress(std::function<R(const std::function<void(P)>& report)> work,
                                std::function<void(quint64, P)> progress,
                                std::function<void(quint64, BackgroundOutcome<R>)> done) {
        return _start_reporting<R, P, P>(
            std::move(work), std::move(progress), std::move(done),
            [](std::optional<P>& pending, P value) { pending = std::move(value); });
    }

    // Like start_with_progress for a call that reports its result piece by piece (a streamed
    // answer): the pieces reported while one delivery waits are joined, so `pieces` is given
    // every piece once and in order, and never what it was given before.
    template <typename R>
    quint64 start_with_pieces(
        std::function<R(const std::function<void(std::string_view)>& report)> work,
        std::function<void(quint64, std::string)> pieces,
        std::function<void(quint64, BackgroundOutcome<R>)> done) {
        return _start_reporting<R, std::string, std::string_view>(
            std::move(work), std::move(pieces), std::move(done),
            [](std::optional<std::string>& pending, std::string_view piece) {
                if (pending) {
                    pending->append(piece);
                } else {
                    pending.emplace(piece);
                }
            });
    }

    // Cancels every call in flight; none of their results will be delivered.
    void cancel_all() {
        for (const Call& call : calls_) {
            call.token.cancel();
        }
    }

    // Cancels every call and waits up to `timeout` for their threads to end; true when they all
    // did. A call that ignores its cancellation is left to finish on its own.
    bool shutdown(std::chrono::milliseconds timeout) {
        cancel_all();
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        bool all_ended = true;
        for (const Call& call : calls_) {
            if (call.thread == nullptr) {
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (!call.thread->wait(QDeadlineTimer(std::max<qint64>(0, left.count())))) {
                all_ended = false;
            }
        }
        return all_ended;
    }

    // Calls started and not yet delivered or forgotten (cancelled ones included).
    int in_flight() const {
        int count = 0;
        for (const Call& call : calls_) {
            count += call.thread != nullptr && !call.thread->isFinished() ? 1 : 0;
        }
        return count;
    }

    // The generation of the call started last (0 before the first).
    quint64 generation() const { return generation_; }

    // The group of `owner`, created as its child on first use (so it ends with the owner).
    static BackgroundCalls& of(QObject* owner) {
        for (QObject* child : owner->children()) {
            if (auto* existing = dynamic_cast<BackgroundCalls*>(child)) {
                return *existing;
            }
        }
        return *new BackgroundCalls(owner);
    }

private:
    template <typename P>
    struct PendingReport {
        std::mutex mutex;
        std::optional<P> value;
        bool posted = false;
    };

    // A call whose reports (values of type V) are merged into the waiting one (of type P) by
    // `merge`, under the lock, and delivered at most once per turn of the event loop.
    template <typename R, typename P, typename V, typename Merge>
    quint64 _start_reporting(std::function<R(const std::function<void(V)>& report)> work,
                             std::function<void(quint64, P)> progress,
                             std::function<void(quint64, BackgroundOutcome<R>)> done, Merge merge) {
        const quint64 generation = generation_ + 1;
        auto pending = std::make_shared<PendingReport<P>>();
        const CancellationToken token;  // copies share its flag
        auto deliver = [pending, token, generation, progress = std::move(progress)] {
            std::optional<P> value;
            {
                const std::lock_guard lock(pending->mutex);
                value.swap(pending->value);
                pending->posted = false;
            }
            if (value && !token.is_cancelled()) {
                progress(generation, std::move(*value));
            }
        };
        std::function<void(V)> report = [this, pending, token, deliver, merge](V value) {
            if (token.is_cancelled()) {
                return;
            }
            bool post = false;
            {
                const std::lock_guard lock(pending->mutex);
                merge(pending->value, std::move(value));
                post = !std::exchange(pending->posted, true);
            }
            if (post) {
                QMetaObject::invokeMethod(this, deliver, Qt::QueuedConnection);
            }
        };
        return _start<R>(
            [work = std::move(work), report = std::move(report)] { return work(report); },
            std::move(done), token);
    }

    template <typename R>
    quint64 _start(std::function<R()> work, std::function<void(quint64, BackgroundOutcome<R>)> done,
                   CancellationToken token) {
        const quint64 generation = ++generation_;
        auto outcome = std::make_shared<BackgroundOutcome<R>>();
        QThread* thread = QThread::create([outcome, token, work = std::move(work)] {
            const CancellationScope scope(token);
            try {
                outcome->value = work();
            } catch (const std::exception& e) {
                outcome->error = e.what();
            } catch (...) {
                outcome->error = "unknown error";
            }
        });
        // `finished` is emitted on the worker thread; this object as context makes the delivery
        // queued onto its thread, and drops it once this object is gone.
        QObject::connect(thread, &QThread::finished, this,
                         [this, thread, generation, token, outcome, done = std::move(done)] {
                             _forget(thread);
                             if (!token.is_cancelled()) {
                                 done(generation, std::move(*outcome));
                             }
                         });
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        calls_.push_back(Call{QPointer<QThread>(thread), token});
        thread->start();
        return generation;
    }

    struct Call {
        QPointer<QThread> thread;
        CancellationToken token;
    };

    void _forget(QThread* thread) {
        std::erase_if(calls_, [thread](const Call& call) {
            return call.thread == nullptr || call.thread == thread;
        });
    }

    quint64 generation_ = 0;
    std::vector<Call> calls_;
};

// Runs `work` in the background group of `receiver` and hands its outcome to `done` on the
// receiver's thread; nothing is delivered once the receiver is gone (its calls are cancelled
// and joined with it).
template <typename R>
void run_in_background(QObject* receiver, std::function<R()> work,
                       std::function<void(BackgroundOutcome<R>)> done) {
    BackgroundCalls::of(receiver).start<R>(
        std::move(work), [done = std::move(done)](quint64, BackgroundOutcome<R> outcome) {
            done(std::move(outcome));
        });
}

}  // namespace dorvella::ui
