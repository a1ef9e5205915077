// The floating window's background with and without a compositor: asked of the OS layer when
// the window is built and at every show; without one the window is filled opaque in the theme's
// colour (a translucent window's transparent pixels show black on such a desktop), with one the
// rounded, translucent background is painted.

#include <QColor>
#include <QFrame>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <utility>

#include "fake_compositor.h"
#include "fake_window_services.h"
#include "platform/error_codes.h"
#include "test_settings/test_settings.h"
#include "ui/windows/floating_window/modular_floating_window.h"

namespace dorvella::ui {
namespace {

using testing::FakeAgents;
using testing::FakeCompositor;
using testing::FakeScreens;

struct BackgroundFixture {
    testing::TestSettings settings;
    FakeAgents agents;
    FakeCompositor compositor;
    std::unique_ptr<ModularFloatingWindow> window;

    explicit BackgroundFixture(const char* theme)
        : settings(std::string("[ui.floating_window]\ntheme = \"") + theme + "\"\n") {
        FloatingWindowServices services;
        services.settings = &settings.store();
        services.agents = &agents;
        services.compositor = &compositor;
        auto screens = std::make_unique<FakeScreens>();
        screens->cursor = {500, 400};
        services.screens = std::move(screens);
        window = std::make_unique<ModularFloatingWindow>(std::move(services));
    }

    // The window as it paints itself, unpremultiplied.
    QImage picture() const {
        return window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    }
};

// Pixels of the window's own background (no child covers them): the four corners, and a
// point in the left margin half-way down.
std::vector<QPoint> background_points(const QImage& image) {
    return {{0, 0},
            {image.width() - 1, 0},
            {0, image.height() - 1},
            {image.width() - 1, image.height() - 1},
            {4, image.height() / 2}};
}

std::string describe(const QColor& c) {
    return "rgba(" + std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", " +
           std::to_string(c.blue()) + ", " + std::to_string(c.alpha()) + ")";
}

struct BackgroundCase {
    const char* name;
    const char* theme;
    platform::Result<bool> compositor;
    // The colour of every background pixel without a compositor; none: translucent expected.
    std::optional<QColor> opaque;
};

void PrintTo(const BackgroundCase& c, std::ostream* out) {
    *out << c.name;
}

class FloatingWindowBackground : public ::testing::TestWithParam<BackgroundCase> {};

TEST_P(FloatingWindowBackground, PaintsAsTheCompositorAnswer) {
    const BackgroundCase& c = GetParam();
    BackgroundFixture f(c.theme);
    f.compositor.answer = c.compositor;
    f.window->show_at_cursor(true);
    EXPECT_EQ(f.compositor.asked, 2);  // built, shown
    const QImage image = f.picture();
    ASSERT_EQ(image.size(), QSize(581, 120));
    for (const QPoint& p : background_points(image)) {
        const QColor pixel = image.pixelColor(p);
        if (c.opaque) {
            EXPECT_EQ(pixel, *c.opaque)
                << "at " << p.x() << "," << p.y() << ": " << describe(pixel);
        } else if (p.x() == 4) {
            // Inside the rounded rectangle: the style sheet's translucent colour.
            EXPECT_GT(pixel.alpha(), 200) << describe(pixel);
            EXPECT_LT(pixel.alpha(), 255) << describe(pixel);
        } else {
            // Outside the rounded corner: nothing painted, the desktop shows through.
            EXPECT_EQ(pixel.alpha(), 0)
                << "at " << p.x() << "," << p.y() << ": " << describe(pixel);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FloatingWindowBackground,
    ::testing::Values(
        BackgroundCase{"dark_no_compositor", "dark", false, QColor(17, 24, 39)},
        BackgroundCase{"light_no_compositor", "light", false, QColor(243, 244, 246)},
        BackgroundCase{"dark_compositor", "dark", true, std::nullopt},
        BackgroundCase{"light_compositor", "light", true, std::nullopt},
        // Unknown (no display): opaque, which looks right with or without a compositor.
        BackgroundCase{"dark_question_failed", "dark",
                       platform::OsError{platform::ERROR_CODE_NOT_SUPPORTED, "XGetSelectionOwner",
                                         "no display"},
                       QColor(17, 24, 39)}),
    [](const auto& info) { return std::string(info.param.name); });

// A compositor that starts or stops between two shows is followed at the next show; a theme
// change while opaque repaints in the new theme's colour.
TEST(FloatingWindowBackground, FollowsACompositorThatStartsOrStopsAtTheNextShow) {
    BackgroundFixture f("dark");
    f.compositor.answer = false;
    f.window->show_at_cursor(true);
    EXPECT_EQ(f.picture().pixelColor(0, 0), QColor(17, 24, 39));

    f.window->hide_window();
    f.compositor.answer = true;
    f.window->show_at_cursor(true);
    EXPECT_EQ(f.compositor.asked, 3);
    EXPECT_EQ(f.picture().pixelColor(0, 0).alpha(), 0);

    f.window->hide_window();
    f.compositor.answer = false;
    f.window->show_at_cursor(true);
    EXPECT_EQ(f.compositor.asked, 4);
    EXPECT_EQ(f.picture().pixelColor(0, 0), QColor(17, 24, 39));

    ASSERT_TRUE(f.settings.store().commit({{"ui.floating_window.theme", Value("light")}}).ok);
    EXPECT_EQ(f.picture().pixelColor(0, 0), QColor(243, 244, 246));
}

// With an answer shown, nothing that lets the window's background through (the separator
// between the input and the answer) paints a dark or light band across the opaque fill: its
// pixels stay within a faint border's difference of the theme's colour.
TEST(FloatingWindowBackground, WithoutACompositorTheSeparatorShowsNoBand) {
    for (const auto& [theme, colour] :
         {std::pair{"dark", QColor(17, 24, 39)}, std::pair{"light", QColor(243, 244, 246)}}) {
        BackgroundFixture f(theme);
        f.compositor.answer = false;
        f.window->show_at_cursor(true);
        f.window->set_text(QStringLiteral("Hello there"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return f.window->state() == WindowState::COMPLETE && f.window->height() == 232; },
            10000));
        const QImage image = f.picture();
        QWidget* separator = f.window->widgets().result_separator;
        ASSERT_NE(separator, nullptr);
        ASSERT_TRUE(separator->isVisible());
        const QRect band = separator->geometry();
        for (int y = band.top(); y <= band.bottom(); ++y) {
            const QColor pixel = image.pixelColor(band.center().x(), y);
            EXPECT_LE(std::abs(pixel.red() - colour.red()), 20)
                << theme << " y " << y << ": " << describe(pixel);
            EXPECT_LE(std::abs(pixel.green() - colour.green()), 20) << theme << " y " << y;
            EXPECT_LE(std::abs(pixel.blue() - colour.blue()), 20) << theme << " y " << y;
        }
    }
}

}  // namespace
}  // namespace dorvella::ui
