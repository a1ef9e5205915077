// The background processor: priority order, outcomes, stopping and clearing while a call
// runs, statistics, delivery on the main thread, submitters on several threads, and the real
// AI facade behind it.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ai_test_support.h"
#include "chat_test_server.h"
#include "services/ai/ai_service_manager.h"
#include "ui/windows/floating_window/async_processor.h"

namespace dorvella::ui {
namespace {

using namespace std::chrono_literals;

// Stands in for the model: records each call, holds calls while its gate is closed, and
// answers through `answer`.
class ScriptedModel {
public:
    using Answer = std::function<std::optional<std::string>(const std::string& text)>;

    // By default each call succeeds and returns its input behind "done: ", so "busy" gives "done:
    // busy" and an expected event shows which request the answer belongs to.
    explicit ScriptedModel(Answer answer =
                               [](const std::string& text) {
                                   return std::optional<std::string>("done: " + text);
                               })
        : answer_(std::move(answer)) {}

    // The returned function captures this, so the model has to outlive the worker that calls it.
    // The tests therefore declare the model before the processor, which makes it go last. The
    // second argument is ignored, so calls() holds texts only.
    TextProcessFunction function() {
        return [this](const std::string& text, const std::string&) {
            std::unique_lock lock(mutex_);
            // Recorded before the gate, so a call that is being held already shows in calls().
            // wait_for_calls relies on this to tell that the worker is inside a call.
            calls_.push_back(text);
            // Waiting releases the mutex, so calls() and open_gate() still work while a call is
            // held. With the gate open the predicate is true at once and nothing blocks.
            gate_.wait(lock, [this] { return open_; });
            // The answer runs without the mutex, so one that sleeps or throws does not keep the
            // test thread out of calls().
            lock.unlock();
            return answer_(text);
        };
    }

    // Holds only calls that have not yet passed the gate, so tests close it before they start the
    // processor.
    void close_gate() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open_gate() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        gate_.notify_all();
    }
    // Returns a copy made under the lock, because the worker may append while the test thread
    // compares.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Serves the event loop meanwhile.
    bool wait_for_calls(std::size_t count) const {
        return QTest::qWaitFor([&] { return calls().size() >= count; }, 5000);
    }

private:
    Answer answer_;
    mutable std::mutex mutex_;
    std::condition_variable gate_;
    bool open_ = true;
    std::vector<std::string> calls_;
};

// Records the processor's signals as they reach the main thread, as the window's handlers
// would receive them.
class Recorder : public QObject {
public:
    // Passing this as context ties each handler to the recorder's thread: a signal emitted on the
    // worker is queued until the main event loop runs, while one emitted on the main thread calls
    // the handler directly. That is why cancellations can be checked without a wait. Declared
    // after the processor, the recorder goes first and its connections go with it.
    explicit Recorder(AsyncProcessor& processor) {
        connect(&processor, &AsyncProcessor::processing_started, this,
                [this](int id, const QString& agent) { add("started", id, agent, {}); });
        connect(&processor, &AsyncProcessor::processing_completed, this,
                [this](int id, const QString& agent, const QString& result) {
                    add("completed", id, agent, result);
                });
        connect(&processor, &AsyncProcessor::processing_failed, this,
                [this](int id, const QString& agent, const QString& error) {
                    add("failed", id, agent, error);
                });
        connect(&processor, &AsyncProcessor::processing_cancelled, this,
                [this](int id, const QString& agent) { add("cancelled", id, agent, {}); });
    }

    std::vector<std::string> events;
    int off_main_thread = 0;

    int count(std::string_view kind) const {
        // The space after the kind makes the whole first word match, not just a prefix of it.
        return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const auto& e) {
            return e.starts_with(std::string(kind) + " ");
        }));
    }
    // Succeeds at n or more, so a surplus event does not show here; tests compare the recorded
    // events afterwards for that.
    bool wait_for(std::string_view kind, int n) const {
        return QTest::qWaitFor([&] { return count(kind) >= n; }, 10000);
    }
    // The events of one kind, in order of arrival.
    std::vector<std::string> of(std::string_view kind) const {
        std::vector<std::string> out;
        std::copy_if(events.begin(), events.end(), std::back_inserter(out),
                     [&](const auto& e) { return e.starts_with(std::string(kind) + " "); });
        return out;
    }

private:
    void add(const char* kind, int id, const QString& agent, const QString& text) {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
            ++off_main_thread;
        }
        std::string event =
            std::string(kind) + " " + std::to_string(id) + " " + agent.toStdString();
        // Tests for null, not for empty: the {} passed for started and cancelled makes a null
        // string and adds nothing, giving "started 1 polish", while a result or error is appended
        // after a colon.
        if (!text.isNull()) {
            event += ": " + text.toStdString();
        }
        events.push_back(std::move(event));
    }
};

TEST(AsyncProcessorOrder, ImmediateGoesFirstThenEqualPrioritiesInSubmissionOrder) {
    ScriptedModel model;
    AsyncProcessor processor(model.function());
    Recorder recorder(processor);
    // Closed before the start so that the first request occupies the worker and the other five
    // pile up. Otherwise they could be processed as they arrive, and priority would decide
    // nothing.
    model.close_gate();
    processor.start();

    EXPECT_EQ(processor.submit_request("busy", "polish"), 1);
    // Request 1 must have left the queue before the others are submitted; if it were still
    // waiting, the immediate request would overtake it.
    ASSERT_TRUE(model.wait_for_calls(1));
    EXPECT_TRUE(processor.is_processing());
    EXPECT_EQ(processor.submit_request("normal 1", "polish", RequestPriority::NORMAL), 2);
    EXPECT_EQ(processor.submit_request("immediate", "polish", RequestPriority::IMMEDIATE), 3);
    EXPECT_EQ(processor.submit_request("normal 2", "polish", RequestPriority::NORMAL), 4);
    EXPECT_EQ(processor.submit_request("low", "polish", RequestPriority::LOW), 5);
    EXPECT_EQ(processor.submit_request("high", "polish", RequestPriority::HIGH), 6);
    // Six were submitted and the one being processed is not counted.
    EXPECT_EQ(processor.get_queue_size(), 5);

    model.open_gate();
    ASSERT_TRUE(recorder.wait_for("completed", 6));
    // Ids follow submission and processing follows priority, so the ids complete as 1, 3, 6, 2, 4,
    // 5. Requests 2 and 4 are both NORMAL and keep their order although 3 came between them.
    EXPECT_EQ(model.calls(), (std::vector<std::string>{"busy", "immediate", "high", "normal 1",
                                                       "normal 2", "low"}));
    EXPECT_EQ(recorder.of("completed"),
              (std::vector<std::string>{
                  "completed 1 polish: done: busy", "completed 3 polish: done: immediate",
                  "completed 6 polish: done: high", "completed 2 polish: done: normal 1",
                  "completed 4 polish: done: normal 2", "completed 5 polish: done: low"}));
    EXPECT_EQ(recorder.off_main_thread, 0);
}

// The blank case includes U+3000, the ideographic space, so blankness is not just a matter of
// ASCII whitespace. An answer with any visible text keeps its surrounding whitespace.
TEST(AsyncProcessorOutcome, EachRequestEndsInCompletedOrFailedWithItsText) {
    const struct {
        const char* name;
        ScriptedModel::Answer answer;  // empty: no manager at all
        const char* outcome;
    } cases[] = {
        {"answer, not trimmed",
         [](const std::string&) { return std::optional<std::string>(" x \n"); },
         "completed 1 polish:  x \n"},
        {"blank answer", [](const std::string&) { return std::optional<std::string>(" \u3000\n"); },
         "failed 1 polish: AI processing returned empty result"},
        {"no answer", [](const std::string&) { return std::optional<std::string>(); },
         "failed 1 polish: AI processing returned empty result"},
        {"raised failure",
         [](const std::string&) -> std::optional<std::string> { throw std::runtime_error("boom"); },
         "failed 1 polish: Processing exception: boom"},
        {"no manager", nullptr, "failed 1 polish: AI service manager not available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedModel model(c.answer ? c.answer : ScriptedModel::Answer{});
        // An empty function here is what yields the "not available" failure. The model built
        // beside it is then never called, so its own empty answer does no harm.
        AsyncProcessor processor(c.answer ? model.function() : TextProcessFunction{});
        Recorder recorder(processor);
        processor.start();
        processor.submit_request("text", "polish");
        // Waits for either outcome, so a wrong one reaches the comparison below and is printed
        // instead of ending in a timeout.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return recorder.count("completed") + recorder.count("failed") == 1; }, 5000));
        QTest::qWait(50);  // nothing more follows
        EXPECT_EQ(recorder.events, (std::vector<std::string>{"started 1 polish", c.outcome}));
        EXPECT_FALSE(processor.is_processing());
    }
}

TEST(AsyncProcessorStop, DuringACallCancelsAtOnceAndTheCallsOutcomeStillArrives) {
    ScriptedModel model;
    AsyncProcessor processor(model.function());
    Recorder recorder(processor);
    model.close_gate();
    processor.start();
    processor.submit_request("in flight", "translation");
    processor.submit_request("queued", "polish");
    // The worker must be inside request 1 when the stop comes; with both requests still queued the
    // test would cover a different case.
    ASSERT_TRUE(model.wait_for_calls(1));
    ASSERT_TRUE(recorder.wait_for("started", 1));

    // The gate is still closed, so this call has to return without waiting for the model. The
    // event loop does not run before the next check either, so the cancellations must be emitted
    // directly from here.
    processor.stop_processing();
    // At once, on this thread: the current request, then the queued one.
    EXPECT_EQ(recorder.of("cancelled"),
              (std::vector<std::string>{"cancelled 1 translation", "cancelled 2 polish"}));
    EXPECT_EQ(processor.get_queue_size(), 0);

    model.open_gate();
    // Request 1 now has two ending events, cancelled and then completed. A handler must therefore
    // expect an outcome for an id it has already seen cancelled.
    ASSERT_TRUE(recorder.wait_for("completed", 1));
    EXPECT_EQ(recorder.of("completed"),
              (std::vector<std::string>{"completed 1 translation: done: in flight"}));
    // True only if the thread has ended within the limit: once the held call returns, the worker
    // leaves its loop.
    EXPECT_TRUE(processor.wait(5000));

    // No restart: a later request stays queued for good.
    EXPECT_EQ(processor.submit_request("after stop", "polish"), 3);
    // Time for a worker that was wrongly still alive to take the request; the checks below would
    // then see an empty queue and a second call.
    QTest::qWait(100);
    EXPECT_EQ(processor.get_queue_size(), 1);
    EXPECT_EQ(model.calls(), (std::vector<std::string>{"in flight"}));
    EXPECT_EQ(recorder.count("started"), 1);
}

TEST(AsyncProcessorStop, AnIdleWorkerEndsWhenStopped) {
    ScriptedModel model;
    AsyncProcessor processor(model.function());
    processor.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return processor.isRunning(); }, 5000));
    QTest::qWait(50);  // the worker is asleep on its condition variable by now
    processor.stop_processing();
    // The stop has to wake the sleeping worker. If the wake-up were lost, this would time out and
    // return false.
    EXPECT_TRUE(processor.wait(5000));
    EXPECT_TRUE(processor.isFinished());
}

TEST(AsyncProcessorQueue, IdsRiseAcrossClearAndRequestsBeforeStartWait) {
    ScriptedModel model;
    AsyncProcessor processor(model.function());
    Recorder recorder(processor);
    EXPECT_EQ(processor.submit_request("one", "polish"), 1);
    EXPECT_EQ(processor.submit_request("two", "correction", RequestPriority::HIGH), 2);
    processor.clear_queue();
    // Cancelled in queue order, not submission order: the HIGH request 2 comes before request 1.
    // No event loop has run, so the signals arrived during clear_queue itself.
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"cancelled 2 correction", "cancelled 1 polish"}));
    EXPECT_EQ(processor.get_queue_size(), 0);

    // Clearing does not reset the counter, so an id never names two requests of the same
    // processor.
    EXPECT_EQ(processor.submit_request("three", "polish"), 3);
    QTest::qWait(50);
    EXPECT_TRUE(model.calls().empty());  // not started yet
    processor.start();
    ASSERT_TRUE(recorder.wait_for("completed", 1));
    EXPECT_EQ(recorder.of("completed"),
              (std::vector<std::string>{"completed 3 polish: done: three"}));
}

TEST(AsyncProcessorQueue, ClearingDuringACallLeavesThatCallAndTheWorker) {
    ScriptedModel model;
    AsyncProcessor processor(model.function());
    Recorder recorder(processor);
    model.close_gate();
    processor.start();
    processor.submit_request("current", "polish");
    processor.submit_request("queued", "polish");
    // Without this wait request 1 might still be queued, and clear_queue would cancel it too.
    ASSERT_TRUE(model.wait_for_calls(1));

    processor.clear_queue();
    EXPECT_EQ(recorder.of("cancelled"), (std::vector<std::string>{"cancelled 2 polish"}));
    model.open_gate();
    ASSERT_TRUE(recorder.wait_for("completed", 1));

    processor.submit_request("later", "polish");
    // Two, because the count includes the completion of "current".
    ASSERT_TRUE(recorder.wait_for("completed", 2));
    EXPECT_EQ(model.calls(), (std::vector<std::string>{"current", "later"}));
}

TEST(AsyncProcessorStats, FourZeroEntriesBeforeAnyCompletionThenTimesOfCompletedOnly) {
    // The sleep gives each processing time a known lower bound, and returning nullopt for "fail"
    // makes that request end in failure.
    ScriptedModel model([](const std::string& text) -> std::optional<std::string> {
        std::this_thread::sleep_for(20ms);
        if (text == "fail") {
            return std::nullopt;
        }
        return "ok";
    });
    AsyncProcessor processor(model.function());
    Recorder recorder(processor);
    EXPECT_EQ(
        processor.get_processing_stats(),
        (ValueMap{
            {"total_requests", 0}, {"average_time", 0.0}, {"min_time", 0.0}, {"max_time", 0.0}}));
    processor.start();
    processor.submit_request("fail", "polish");
    ASSERT_TRUE(recorder.wait_for("failed", 1));
    // Four entries is the form used before any completion; after one the map has six, so the size
    // alone shows the failure left no trace.
    EXPECT_EQ(processor.get_processing_stats().size(), 4u);  // a failure is not counted

    processor.submit_request("a", "polish");
    processor.submit_request("b", "polish");
    ASSERT_TRUE(recorder.wait_for("completed", 2));
    const ValueMap stats = processor.get_processing_stats();
    std::vector<std::string> keys;
    for (const auto& [key, value] : stats) {
        keys.push_back(key);
    }
    // Compared as a sequence, so the order of the entries is checked too, and it is not
    // alphabetical.
    EXPECT_EQ(keys, (std::vector<std::string>{"total_requests", "average_time", "min_time",
                                              "max_time", "queue_size", "is_running"}));
    // Three requests were processed, but the failed one is left out.
    EXPECT_EQ(*stats.find("total_requests"), Value(2));
    const double min = *stats.find("min_time")->as_double();
    const double average = *stats.find("average_time")->as_double();
    const double max = *stats.find("max_time")->as_double();
    // The times are in seconds: a 20 ms sleep reads as about 0.020, and the lower bound leaves
    // some room for measurement.
    EXPECT_GE(min, 0.015);  // each call slept 20 ms
    EXPECT_LE(min, average);
    EXPECT_LE(average, max);
    EXPECT_EQ(*stats.find("queue_size"), Value(0));
    EXPECT_EQ(*stats.find("is_running"), Value(true));
}

// Two threads submit while the worker processes and the main thread queries (run under
// ThreadSanitizer).
TEST(AsyncProcessorThreads, TwoSubmittersWhileTheWorkerRuns) {
    ScriptedModel model;
    AsyncProcessor processor(model.function());
    Recorder recorder(processor);
    processor.start();

    constexpr int kPerThread = 150;
    // One vector per thread, so the submitters need no lock; the main thread reads them only after
    // the joins.
    std::vector<int> ids[2];
    std::atomic<int> done{0};
    std::vector<std::thread> submitters;
    for (int t = 0; t < 2; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        submitters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Every third request is HIGH, 50 of each thread's 150, so insertions ahead of
                // waiting requests are exercised too.
                const auto priority = i % 3 == 0 ? RequestPriority::HIGH : RequestPriority::NORMAL;
                ids[t].push_back(
                    processor.submit_request(QString("t%1-%2").arg(t).arg(i), "polish", priority));
            }
            ++done;
        });
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            (void)processor.get_queue_size();
            (void)processor.is_processing();
            (void)processor.get_processing_stats();
            return done == 2;
        },
        10000));
    for (auto& thread : submitters) {
        thread.join();
    }
    ASSERT_TRUE(recorder.wait_for("completed", 2 * kPerThread));

    std::set<int> all(ids[0].begin(), ids[0].end());
    all.insert(ids[1].begin(), ids[1].end());
    // 300 distinct ids with a minimum of 1 and a maximum of 300 can only be 1 to 300 without a
    // gap.
    EXPECT_EQ(all.size(), 2u * kPerThread);  // unique, none -1
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), 2 * kPerThread);
    std::vector<std::string> calls = model.calls();
    // Sorting puts equal texts side by side for adjacent_find. The texts run from "t0-0" to
    // "t1-149" and are all different, so a neighbouring pair would mean a request processed twice.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(std::adjacent_find(calls.begin(), calls.end()), calls.end());  // each once
    EXPECT_EQ(calls.size(), 2u * kPerThread);
    EXPECT_EQ(recorder.off_main_thread, 0);
}

// The real facade behind the processor, against the local chat server: the answers arrive,
// and the worker's calls share one connection.
TEST(AsyncProcessorWithFacade, ProcessesThroughTheAIServiceManager) {
    // Keep-alive is needed for the connection count at the end; a server that closed after each
    // reply would force a new connection per request.
    testing::ChatTestServer server({.keep_alive = true});
    // Echoes the last message of the request, so an answer such as "answer to text 0" shows that
    // the submitted text went through the facade and back.
    server.set_handler([](const testing::RecordedRequest& request) {
        const auto messages = request.json()["messages"];
        return testing::ChatReply::text("answer to " +
                                        messages.back()["content"].get<std::string>());
    });
    testing::TestSettings settings(testing::gateway_toml(server.base_url()));
    AIServiceManager ai(settings.config());
    ASSERT_TRUE(ai.initialize());

    AsyncProcessor processor(&ai);
    Recorder recorder(processor);
    processor.start();
    for (int i = 0; i < 5; ++i) {
        processor.submit_request(QString("text %1").arg(i), "translation");
    }
    ASSERT_TRUE(recorder.wait_for("completed", 5));
    // Equal priorities are processed in submission order, so checking the first and last
    // completion ties ids 1 and 5 to texts 0 and 4.
    EXPECT_EQ(recorder.of("completed").front(), "completed 1 translation: answer to text 0");
    EXPECT_EQ(recorder.of("completed").back(), "completed 5 translation: answer to text 4");
    EXPECT_EQ(server.connection_count(), 1u);
    // The worker calls through the pointer to ai, so it is stopped and joined while ai and the
    // server still exist.
    processor.stop_processing();
    EXPECT_TRUE(processor.wait(5000));
}

}  // namespace
}  // namespace dorvella::ui
