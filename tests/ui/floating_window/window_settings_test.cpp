// The floating window over the settings store: what it reads when it is built, and the
// committed changes it follows by itself (its look and placement, the pause after typing, the
// next dictation), while changes of other sections leave it alone.

#include <QElapsedTimer>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_window_services.h"
#include "test_settings/test_settings.h"
#include "ui/rendering/window_renderer.h"
#include "ui/windows/floating_window/modular_floating_window.h"

namespace dorvella::ui {
namespace {

const QColor DARK(17, 24, 39);
const QColor LIGHT(243, 244, 246);

struct SettingsFixture {
    testing::TestSettings settings;
    testing::FakeAgents agents;
    testing::FakeVoice* voice = nullptr;  // owned by the window
    std::unique_ptr<ModularFloatingWindow> window;

    explicit SettingsFixture(const std::string& toml) : settings(toml) {
        FloatingWindowServices services;
        services.settings = &settings.store();
        services.agents = &agents;
        auto fake_voice = std::make_unique<testing::FakeVoice>();
        voice = fake_voice.get();
        services.voice_service = std::move(fake_voice);
        services.screens = std::make_unique<testing::FakeScreens>();
        window = std::make_unique<ModularFloatingWindow>(std::move(services));
        window->renderer()->set_compositing(false);
    }

    void commit(const SettingsDraft& draft) {
        const CommitResult result = settings.store().commit(draft);
        ASSERT_TRUE(result.ok);
    }
    // Without a compositor the window is filled in the theme's colour.
    std::optional<QColor> background() const { return window->renderer()->opaque_background(); }
    QPoint offset() const { return window->positioning()->config().cursor_offset; }
    int margin() const { return window->positioning()->config().boundary_margin; }
};

TEST(FloatingWindowSettings, TheStoredLookAndPlacementHoldFromTheStart) {
    SettingsFixture f(
        "[ui]\ncursor_offset_x = 30\nboundary_margin = 7\n"
        "[ui.floating_window]\ntheme = \"light\"\n");
    EXPECT_EQ(f.background(), LIGHT);
    EXPECT_EQ(f.offset(), QPoint(30, -10));
    EXPECT_EQ(f.margin(), 7);
}

TEST(FloatingWindowSettings, ValuesFailingTheirCheckGiveTheDefaults) {
    SettingsFixture f(
        "[ui]\ncursor_offset_x = \"far\"\nboundary_margin = -3\n"
        "[ui.floating_window]\ntheme = \"purple\"\n");
    EXPECT_EQ(f.background(), DARK);
    EXPECT_EQ(f.offset(), QPoint(10, -10));
    EXPECT_EQ(f.margin(), 20);
}

TEST(FloatingWindowSettings, CommittedLookAndPlacementAreFollowedAtOnce) {
    SettingsFixture f("");
    EXPECT_EQ(f.background(), DARK);
    f.commit({{"ui.floating_window.theme", Value("light")}});
    EXPECT_EQ(f.background(), LIGHT);
    // The placement keys sit beside the window's own table, in the same section.
    f.commit({{"ui.cursor_offset_y", Value(40)}, {"ui.boundary_margin", Value(3)}});
    EXPECT_EQ(f.offset(), QPoint(10, 40));
    EXPECT_EQ(f.margin(), 3);
    EXPECT_EQ(f.background(), LIGHT);
}

// Dictation reads its settings at its next start: the voice settings and the provider keys
// (the OpenAI key may serve it) tell it so; other sections do not.
TEST(FloatingWindowSettings, VoiceAndProviderChangesReachTheNextDictation) {
    SettingsFixture f("");
    f.commit({{"system.debug_mode", Value(true)}, {"ui.floating_window.font_size", Value(16)}});
    EXPECT_EQ(f.voice->settings_changes.load(), 0);
    f.commit({{"voice.language", Value("de")}});
    EXPECT_EQ(f.voice->settings_changes.load(), 1);
    f.commit({{"providers.openai.api_key", Value("sk-new")}});
    EXPECT_EQ(f.voice->settings_changes.load(), 2);
}

// A longer pause committed while the window runs holds for the next edit.
TEST(FloatingWindowSettings, ACommittedPauseAfterTypingHoldsForTheNextEdit) {
    SettingsFixture f("");
    f.window->show_at_cursor(true);
    f.commit({{"processing.debounce_ms", Value(1500)}});
    QElapsedTimer since_edit;
    QTest::keyClicks(f.window->widgets().input, "hello");
    since_edit.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.agents.calls().empty(); }, 10000));
    // The committed 1500 ms and the input's own 100 ms, not the default 800 ms.
    EXPECT_GE(since_edit.elapsed(), 1595);
    EXPECT_EQ(f.agents.calls(), std::vector<std::string>{"translation|hello"});
}

}  // namespace
}  // namespace dorvella::ui
