// The one background-call helper: outcomes delivered on the owner's thread with their
// generation, exceptions as error texts, cancelled calls never delivered, and an owner that
// cancels and joins its calls when it goes, so no call outlives what it uses.

#include "ui/background_call.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "utils/cancellation.h"

namespace dorvella::ui {
namespace {

using namespace std::chrono_literals;

// Blocks like a model call until the calling thread's call is cancelled (or `limit` passes);
// true when it was cancelled.
bool wait_for_cancellation(std::atomic<int>& running, std::chrono::milliseconds limit = 60s) {
    ++running;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!current_call_cancelled() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(2ms);
    }
    --running;
    return current_call_cancelled();
}

TEST(BackgroundCalls, DeliversValuesAndErrorsOnTheOwnersThreadWithTheirGeneration) {
    BackgroundCalls calls;
    struct Delivery {
        quint64 generation;
        std::optional<int> value;
        std::string error;
        bool on_main_thread;
    };
    std::vector<Delivery> delivered;
    const auto record = [&](quint64 generation, BackgroundOutcome<int> outcome) {
        delivered.push_back(
            {generation, outcome.value, outcome.error, QThread::currentThread() == calls.thread()});
    };
    const quint64 first = calls.start<int>([] { return 42; }, record);
    const quint64 second =
        calls.start<int>([]() -> int { throw std::runtime_error("model down"); }, record);
    EXPECT_LT(first, second);
    EXPECT_EQ(calls.generation(), second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.size() == 2; }, 10000));
    std::sort(delivered.begin(), delivered.end(),
              [](const Delivery& a, const Delivery& b) { return a.generation < b.generation; });
    EXPECT_EQ(delivered[0].generation, first);
    EXPECT_EQ(delivered[0].value, 42);
    EXPECT_EQ(delivered[1].generation, second);
    EXPECT_FALSE(delivered[1].value.has_value());
    EXPECT_EQ(delivered[1].error, "model down");
    EXPECT_TRUE(delivered[0].on_main_thread && delivered[1].on_main_thread);
    EXPECT_TRUE(QTest::qWaitFor([&] { return calls.in_flight() == 0; }, 5000));
}

TEST(BackgroundCalls, CancelledCallsEndAndAreNeverDelivered) {
    BackgroundCalls calls;
    std::atomic<int> running{0};
    int delivered = 0;
    calls.start<bool>([&] { return wait_for_cancellation(running); },
                      [&](quint64, BackgroundOutcome<bool>) { ++delivered; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return running.load() == 1; }, 5000));
    calls.cancel_all();
    ASSERT_TRUE(QTest::qWaitFor([&] { return running.load() == 0; }, 10000));
    QTest::qWait(100);
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(calls.in_flight(), 0);
}

// A settings page started a test run and is closed (or the program quits) before it answers:
// its group cancels the run and waits for it, and the page's function is never called.
TEST(BackgroundCalls, AnOwnerThatGoesCancelsAndJoinsItsCalls) {
    std::atomic<int> running{0};
    std::atomic<bool> cancelled{false};
    bool delivered = false;
    auto owner = std::make_unique<QObject>();
    run_in_background<bool>(
        owner.get(),
        [&] {
            const bool was = wait_for_cancellation(running);
            cancelled = was;
            return was;
        },
        [&](BackgroundOutcome<bool>) { delivered = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return running.load() == 1; }, 5000));
    owner.reset();
    // Destroying the owner returned only after the call had left its work.
    EXPECT_EQ(running.load(), 0);
    EXPECT_TRUE(cancelled.load());
    QTest::qWait(100);
    EXPECT_FALSE(delivered);
}

// Progress reports reach the owner's thread in order and before the outcome; reports made
// while the owner's thread is busy are coalesced into the newest; a cancelled call's reports
// are dropped.
TEST(BackgroundCalls, ProgressIsDeliveredInOrderCoalescedAndBeforeTheOutcome) {
    BackgroundCalls calls;
    std::vector<std::string> events;
    std::atomic<bool> first_sent{false};
    std::atomic<bool> go_on{false};
    const quint64 generation = calls.start_with_progress<int, int>(
        [&](const std::function<void(int)>& report) {
            report(1);
            first_sent = true;
            while (!go_on) {
                std::this_thread::sleep_for(1ms);
            }
            for (int i = 2; i <= 1000; ++i) {
                report(i);  // the owner's thread is blocked meanwhile: all become one
            }
            return 7;
        },
        [&](quint64 g, int value) {
            EXPECT_TRUE(QThread::currentThread() == calls.thread());
            events.push_back("progress " + std::to_string(value) + " of " + std::to_string(g));
        },
        [&](quint64 g, BackgroundOutcome<int> outcome) {
            events.push_back("done " + std::to_string(outcome.value.value_or(-1)) + " of " +
                             std::to_string(g));
        });
    const std::string of = " of " + std::to_string(generation);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events.empty(); }, 5000));
    EXPECT_EQ(events, std::vector<std::string>{"progress 1" + of});
    go_on = true;
    // The owner's thread is busy while the call reports 999 times and ends.
    while (calls.in_flight() != 0) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() >= 3; }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(events,
              (std::vector<std::string>{"progress 1" + of, "progress 1000" + of, "done 7" + of}));

    // A cancelled call reports nothing more.
    std::atomic<int> running{0};
    std::atomic<bool> reported_after_cancel{false};
    int delivered = 0;
    calls.start_with_progress<int, int>(
        [&](const std::function<void(int)>& report) {
            wait_for_cancellation(running);
            report(99);
            reported_after_cancel = true;
            return 0;
        },
        [&](quint64, int) { ++delivered; }, [&](quint64, BackgroundOutcome<int>) { ++delivered; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return running.load() == 1; }, 5000));
    calls.cancel_all();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reported_after_cancel.load(); }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(delivered, 0);
}

// A report already on its way to the owner's thread when the call is cancelled (the user
// typed on while the answer streamed in) is dropped at delivery: the owner never sees it.
TEST(BackgroundCalls, AReportQueuedBeforeTheCancelIsNeverDelivered) {
    BackgroundCalls calls;
    std::atomic<bool> reported{false};
    std::atomic<int> running{0};
    std::vector<int> delivered;
    calls.start_with_progress<int, int>(
        [&](const std::function<void(int)>& report) {
            report(5);
            reported = true;
            wait_for_cancellation(running);
            return 0;
        },
        [&](quint64, int value) { delivered.push_back(value); },
        [&](quint64, BackgroundOutcome<int>) { delivered.push_back(-1); });
    // The owner's thread serves no events until the cancel: the report waits in its queue.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!(reported && running.load() == 1) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(reported.load());
    calls.cancel_all();
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.in_flight() == 0; }, 10000));
    QTest::qWait(100);
    EXPECT_TRUE(delivered.empty()) << "delivered " << delivered.front();
}

TEST(BackgroundCalls, RunInBackgroundUsesOneGroupPerOwner) {
    QObject owner;
    // An owner has other children too (a page's widgets and layouts).
    auto* other = new QObject(&owner);
    std::vector<int> values;
    for (int i = 0; i < 3; ++i) {
        run_in_background<int>(
            &owner, [i] { return i; },
            [&](BackgroundOutcome<int> outcome) { values.push_back(*outcome.value); });
    }
    int groups = 0;
    for (QObject* child : owner.children()) {
        groups += dynamic_cast<BackgroundCalls*>(child) != nullptr ? 1 : 0;
    }
    EXPECT_EQ(groups, 1);
    EXPECT_EQ(owner.children().front(), other);
    EXPECT_EQ(BackgroundCalls::of(&owner).generation(), 3u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return values.size() == 3; }, 10000));
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace dorvella::ui
