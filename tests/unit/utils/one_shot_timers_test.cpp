// One-shot timers that belong to an object: each action runs once, after its delay, and none
// runs once the set is cancelled or destroyed.

#include "utils/one_shot_timers.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>
#include <string>
#include <vector>

namespace dorvella {
namespace {

// Serves the event loop for `ms` milliseconds.
void serve(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

TEST(OneShotTimers, EachActionRunsOnceInTheOrderOfItsDelay) {
    OneShotTimers timers;
    std::vector<std::string> ran;
    timers.start(60, [&] { ran.push_back("late"); });
    timers.start(0, [&] { ran.push_back("next turn"); });
    timers.start(20, [&] { ran.push_back("soon"); });
    EXPECT_EQ(timers.pending(), 3u);
    EXPECT_TRUE(ran.empty()) << "nothing runs before the event loop does";

    serve(200);
    EXPECT_EQ(ran, (std::vector<std::string>{"next turn", "soon", "late"}));
    EXPECT_EQ(timers.pending(), 0u);
}

TEST(OneShotTimers, NothingRunsAfterCancelOrTheOwnersEnd) {
    int ran = 0;
    {
        auto owner = std::make_unique<OneShotTimers>();
        owner->start(10, [&] { ++ran; });
        owner->start(0, [&] { ++ran; });
        owner.reset();
    }
    OneShotTimers timers;
    timers.start(10, [&] { ++ran; });
    timers.cancel_all();
    EXPECT_EQ(timers.pending(), 0u);
    serve(60);
    EXPECT_EQ(ran, 0);
}

TEST(OneShotTimers, AnActionMayStartAndCancelTimers) {
    OneShotTimers timers;
    std::vector<std::string> ran;
    timers.start(40, [&] { ran.push_back("cancelled"); });
    timers.start(0, [&] {
        ran.push_back("first");
        timers.cancel_all();
        timers.start(0, [&] { ran.push_back("started by the first"); });
    });
    serve(120);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "started by the first"}));
    EXPECT_EQ(timers.pending(), 0u);
}

}  // namespace
}  // namespace dorvella

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
