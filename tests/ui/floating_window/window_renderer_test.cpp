// The styling path chosen by the native probe, the Qt style sheet, and the height animation.

#include "ui/rendering/window_renderer.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "fake_native_renderer.h"
#include "log_capture.h"

namespace dorvella::ui {
namespace {

using testing::FakeNativeRenderer;

// One call of apply_styling and the exact style sheet it must leave on the window.
struct StyleCase {
    const char* name;
    double transparency;
    const char* theme;
    int font_size;
    const char* expected;
};

class QtStyling : public ::testing::TestWithParam<StyleCase> {};

TEST_P(QtStyling, SetsTheWindowStyleSheet) {
    const StyleCase& c = GetParam();
    QWidget window;
    FakeNativeRenderer native;  // library missing: the Qt path
    // Declared last, so it is destroyed before the window and the fake it points to.
    WindowRenderer renderer(&window, nullptr, &native);
    ASSERT_FALSE(renderer.is_direct2d_available());
    renderer.apply_styling(c.transparency, c.theme, c.font_size);
    // Compares the full text, so spacing and number format count as well: 0.5 must not turn into
    // 0.50. The transparency argument is written as the alpha value, so a higher number gives a
    // more opaque window. The light theme uses a fixed 0.9, and "auto" is styled like dark.
    EXPECT_EQ(window.styleSheet().toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Themes, QtStyling,
    ::testing::Values(
        StyleCase{"dark", 0.5, "dark", 16,
                  "QWidget { background-color: rgba(0, 0, 0, 0.5); border-radius: 12px; "
                  "color: white; font-size: 16px; }"},
        StyleCase{"dark_075", 0.75, "auto", 14,
                  "QWidget { background-color: rgba(0, 0, 0, 0.75); border-radius: 12px; "
                  "color: white; font-size: 14px; }"},
        StyleCase{"light_ignores_transparency", 0.5, "light", 14,
                  "QWidget { background-color: rgba(255, 255, 255, 0.9); border-radius: 12px; "
                  "color: black; font-size: 14px; }"},
        StyleCase{"unknown_is_dark", 0.9, "blue", 14,
                  "QWidget { background-color: rgba(0, 0, 0, 0.9); border-radius: 12px; "
                  "color: white; font-size: 14px; }"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both conditions are needed: with the library present, a client area of zero width still leads to
// the Qt path.
TEST(WindowRenderer, NativePathNeedsTheLibraryAndANonEmptyClientArea) {
    QWidget window;
    window.resize(581, 120);
    FakeNativeRenderer native;
    native.load_error.reset();
    native.size = {0, 120};
    WindowRenderer empty_area(&window, nullptr, &native);
    EXPECT_FALSE(empty_area.is_direct2d_available());
    EXPECT_EQ(native.asked.size(), 1u);  // the window's native handle was asked about

    native.size = {581, 120};
    // A second renderer is built after the size changes, since the first has already been probed
    // with the empty area.
    WindowRenderer renderer(&window, nullptr, &native);
    ASSERT_TRUE(renderer.is_direct2d_available());
    QSignalSpy theme(&renderer, &WindowRenderer::theme_changed);
    renderer.apply_styling(1.5, "dark", 14);
    // The native path must leave the style sheet alone. The opacity goes to the native renderer
    // instead, with 1.5 clamped to 1.0, and theme_changed is still emitted.
    EXPECT_TRUE(window.styleSheet().isEmpty());
    EXPECT_DOUBLE_EQ(renderer.direct2d_renderer()->opacity(), 1.0);
    EXPECT_DOUBLE_EQ(renderer.direct2d_renderer()->blur_radius(), 5.0);
    EXPECT_EQ(theme.count(), 1);
}

// The native path's frame routine draws nothing of its own: the values of its steps are what
// it produces, in its log, from the opacity (clamped to 0..1), the colour and the blur radius.
TEST(Direct2DRenderer, FrameRoutineLogsTheValuesOfEachStep) {
    QWidget window;
    window.resize(581, 120);
    FakeNativeRenderer native;
    native.load_error.reset();
    native.size = {581, 120};
    Direct2DRenderer renderer(&window, &native);
    ASSERT_TRUE(renderer.initialized());
    QSignalSpy completed(&renderer, &Direct2DRenderer::render_completed);

    // Starts capturing after construction, so messages from the setup stay out of the checked
    // text.
    testing::LogCapture log;
    ASSERT_TRUE(renderer.render_transparent_background(1.5, QColor(51, 102, 255), 5.0));
    // Blur alpha is 0.1 divided by the step number: 0.100, 0.050, 0.033. The colour channels are
    // divided by 255, so 51, 102 and 255 give 0.20, 0.40 and 1.00. The gradient adds 0.05 at the
    // top, where blue is capped at 1.00, and subtracts 0.05 at the bottom, giving 0.15, 0.35 and
    // 0.95.
    for (const char* line : {
             "Applying blur step 1/3 with alpha 0.100",
             "Applying blur step 2/3 with alpha 0.050",
             "Applying blur step 3/3 with alpha 0.033",
             "Clearing background: RGBA(0.20, 0.40, 1.00, 1.00)",
             "Rendering enhanced overlay with gradient: top(0.25, 0.45, 1.00) to bottom(0.15, "
             "0.35, 0.95)",
             "Rendering border with glow: border_alpha=0.60, glow_alpha=0.20",
             "Rendering corner highlights with alpha 0.15",
         }) {
        EXPECT_TRUE(log.contains(line)) << line << "\n" << log.text();
    }
    // Together with the lines above this fixes the number of blur steps at three for a radius of
    // 5.
    EXPECT_FALSE(log.contains("blur step 4/"));
    EXPECT_EQ(completed.count(), 1);

    // Without the native library nothing is drawn.
    Direct2DRenderer unavailable(&window, nullptr);
    testing::LogCapture refused;
    EXPECT_FALSE(unavailable.render_transparent_background());
    EXPECT_TRUE(refused.contains("Direct2D not initialized"));
}

// A state is either a known name or "height_" followed by a number. A missing number, a zero or an
// unknown name is ignored without starting anything, while "input" stands for a height of 184.
TEST(WindowRenderer, AnimateToStateRejectsBadNamesAndZero) {
    QWidget window;
    window.setFixedSize(581, 120);
    WindowRenderer renderer(&window, nullptr, nullptr);
    QSignalSpy started(&renderer, &WindowRenderer::animation_started);
    renderer.animate_to_state("height_abc");
    renderer.animate_to_state("height_0");
    renderer.animate_to_state("big");
    EXPECT_EQ(started.count(), 0);
    renderer.animate_to_state("input");
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(started.at(0).at(0).toString(), "height_to_184");
}

struct HeightCase {
    int from, to;
};

class HeightAnimation : public ::testing::TestWithParam<HeightCase> {};

TEST_P(HeightAnimation, AnimatesMaximumHeightAndFixesTheSizeAtTheEnd) {
    const auto [from, to] = GetParam();
    QWidget window;
    window.setFixedSize(581, from);
    WindowRenderer renderer(&window, nullptr, nullptr);
    QSignalSpy finished(&renderer, &WindowRenderer::animation_finished);
    renderer.animate_to_height(to);
    // The minimum drops to the smaller of the two heights at the start. Otherwise the fixed size
    // would hold the window at its old height while shrinking.
    EXPECT_EQ(window.minimumHeight(), std::min(from, to));
    QPropertyAnimation* animation = renderer.get_animation("height");
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->duration(), 300);
    EXPECT_EQ(animation->easingCurve().type(), QEasingCurve::OutCubic);
    EXPECT_EQ(animation->propertyName(), "maximumHeight");
    // Midway the window's own height is between the two, growing as well as shrinking.
    animation->pause();
    // Jumps to half of the 300 ms, so the check does not depend on timing. OutCubic has covered
    // 0.875 of the way by then: 120 to 184 stands near 176, and 232 to 120 near 134.
    animation->setCurrentTime(150);
    animation->resume();
    if (from != to) {
        // Lowering maximumHeight shrinks a widget, but raising it does not enlarge one. The
        // growing case therefore shows that the height itself is moved along.
        EXPECT_GT(window.height(), std::min(from, to));
        EXPECT_LT(window.height(), std::max(from, to));
    }
    ASSERT_TRUE(finished.wait(2000));
    EXPECT_EQ(finished.at(0).at(0).toString(), "height");
    // Equal minimum and maximum mean the size is fixed again, at the new height and the old width.
    EXPECT_EQ(window.minimumSize(), QSize(581, to));
    EXPECT_EQ(window.maximumSize(), QSize(581, to));
}

// Covers growing, shrinking and no change. With equal heights the animation must still run and
// report its end, since callers may wait for that signal.
INSTANTIATE_TEST_SUITE_P(Heights, HeightAnimation,
                         ::testing::Values(HeightCase{120, 184}, HeightCase{232, 120},
                                           HeightCase{184, 184}));

}  // namespace
}  // namespace dorvella::ui
