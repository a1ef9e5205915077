// Positions beside the cursor on a 1920x1040 work area, the cache and the fallback.

#include "ui/windows/floating_window/window_positioning.h"

#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

#include "fake_window_services.h"

namespace dorvella::ui {
namespace {

using testing::FakeScreens;

// Sets up a positioning object with a fake screen set and a clock moved by hand. The clock
// callback captures this, so a fixture must stay where it was built.
struct Fixture {
    QWidget window;
    FakeScreens* screens = nullptr;
    std::unique_ptr<WindowPositioning> positioning;
    double now = 1000.0;

    Fixture() {
        // The expected positions in the table depend on this size.
        window.resize(581, 120);
        auto env = std::make_unique<FakeScreens>();
        // The pointer is taken before ownership moves to the positioning object, and stays usable
        // for as long as that object keeps the fake.
        screens = env.get();
        positioning =
            std::make_unique<WindowPositioning>(&window, PositionConfig{}, std::move(env));
        // Time stands still unless a test changes now, so cache expiry needs no real waiting.
        positioning->set_wall_clock_for_testing([this] { return now; });
    }
};

struct Case {
    const char* name;
    QPoint cursor;
    PositionStrategy strategy;
    QPoint expected;
    double confidence;  // < 0: not checked
};

class PositionTable : public ::testing::TestWithParam<Case> {};

TEST_P(PositionTable, GivesThePositionAndConfidence) {
    const Case& c = GetParam();
    Fixture f;
    f.screens->cursor = c.cursor;
    const PositionResult result = f.positioning->calculate_position(c.strategy);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.position, c.expected);
    if (c.confidence >= 0) {
        EXPECT_NEAR(result.confidence, c.confidence, 0.005);
    }
}

// Beside the cursor means 10 right and 10 up: (500, 400) gives (510, 390). Near the bottom right
// corner the window flips to the other side: 1800 - 10 - 581 = 1209 and 1000 - 10 - 120 = 870. At
// the left edge 5 + 10 = 15 is pushed to 20. Centring gives (1920 - 581) / 2 = 669, rounded down,
// and (1040 - 120) / 2 = 460.
INSTANTIATE_TEST_SUITE_P(
    WorkArea1920x1040, PositionTable,
    ::testing::Values(
        Case{"beside", {500, 400}, PositionStrategy::CURSOR_FOLLOW, {510, 390}, 0.98},
        Case{"corner_flips", {1800, 1000}, PositionStrategy::CURSOR_FOLLOW, {1209, 870}, 0.30},
        Case{"top_edge", {500, 15}, PositionStrategy::CURSOR_FOLLOW, {510, 35}, -1},
        Case{"edge_avoid", {1800, 1000}, PositionStrategy::EDGE_AVOID, {1047, 747}, -1},
        Case{"centre", {1800, 1000}, PositionStrategy::SCREEN_CENTER, {669, 460}, -1},
        Case{"custom_is_follow", {500, 400}, PositionStrategy::CUSTOM, {510, 390}, -1},
        Case{"left_edge", {5, 400}, PositionStrategy::CURSOR_FOLLOW, {20, 390}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The cached result is served at 0.4 s and no longer at 0.6 s. A resize does not invalidate it.
TEST(WindowPositioning, SecondCallWithinTtlIsServedFromCacheEvenAfterResize) {
    Fixture f;
    f.screens->cursor = {500, 400};
    const PositionResult first = f.positioning->calculate_position();
    // Created after the first calculation, so it counts later ones only. A cache hit emits
    // nothing.
    QSignalSpy calculated(f.positioning.get(), &WindowPositioning::position_calculated);
    f.window.resize(300, 300);
    f.now += 0.4;
    const PositionResult second = f.positioning->calculate_position();
    EXPECT_EQ(second.position, first.position);
    EXPECT_EQ(second.calculation_time_ms, first.calculation_time_ms);
    EXPECT_EQ(calculated.count(), 0);

    f.now += 0.2;  // expired: computed again for the new size
    const PositionResult third = f.positioning->calculate_position();
    EXPECT_EQ(calculated.count(), 1);
    // The position is the same as before because a 300x300 window also fits beside this cursor.
    // The signal count is what shows the new calculation.
    EXPECT_EQ(third.position, QPoint(510, 390));
    const ValueMap stats = f.positioning->get_performance_stats();
    // Cache hits count in the total but not among the successful calculations, hence 3 and 2.
    EXPECT_EQ(*stats.find("total_calculations")->as_int(), 3);
    EXPECT_EQ(*stats.find("successful_calculations")->as_int(), 2);
}

// The clock does not move here, so the second result also shows that a cached position is not
// reused for a different cursor.
TEST(WindowPositioning, ScreenChoiceAndScreenChangedSignal) {
    Fixture f;
    f.screens->all.push_back(
        ScreenInfo{"right", QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1000), 1.0});
    QSignalSpy changed(f.positioning.get(), &WindowPositioning::screen_changed);

    f.screens->cursor = {2500, 500};  // on the second screen
    EXPECT_EQ(f.positioning->calculate_position().screen_used->name, "right");
    f.screens->cursor = {-500, -500};  // outside every screen: the primary one
    const PositionResult outside = f.positioning->calculate_position();
    EXPECT_EQ(outside.screen_used->name, "main");
    // One signal for the switch to the right screen and one for the return to the main one.
    EXPECT_EQ(changed.count(), 2);

    f.positioning->enable_multi_monitor(false);
    // Inside the second screen again, yet with multi-monitor support off the main screen is used.
    f.screens->cursor = {2600, 500};
    EXPECT_EQ(f.positioning->calculate_position().screen_used->name, "main");
}

// Callers get a usable position even on failure, so they must look at success to tell the
// difference. The fallback is kept out of the cache, so it is not served again once a screen is
// available.
TEST(WindowPositioning, WithoutAnyScreenGivesTheUncachedFallback) {
    Fixture f;
    f.screens->all.clear();
    f.screens->cursor = {500, 400};
    const PositionResult result = f.positioning->calculate_position();
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.position, QPoint(100, 100));
    EXPECT_EQ(result.strategy_used, PositionStrategy::SCREEN_CENTER);
    EXPECT_DOUBLE_EQ(result.confidence, 0.5);
    EXPECT_FALSE(result.error_message.isEmpty());
    EXPECT_EQ(*f.positioning->get_performance_stats().find("cache_size")->as_int(), 0);
}

// Negative settings become 0, and with both at 0 the confidence must still lie between 0 and 1.
// The position equals the "beside" case of the table.
TEST(WindowPositioning, SettersClampNegativeValuesAndMarginZeroStillPositions) {
    Fixture f;
    f.positioning->set_boundary_margin(-5);
    f.positioning->set_edge_threshold(-1);
    EXPECT_EQ(f.positioning->config().boundary_margin, 0);
    EXPECT_EQ(f.positioning->config().edge_threshold, 0);
    f.screens->cursor = {500, 400};
    const PositionResult result = f.positioning->calculate_position();
    EXPECT_EQ(result.position, QPoint(510, 390));
    EXPECT_GE(result.confidence, 0.0);
    EXPECT_LE(result.confidence, 1.0);
}

}  // namespace
}  // namespace dorvella::ui
