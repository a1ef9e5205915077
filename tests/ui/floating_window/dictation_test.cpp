// Dictation in the floating window against a scripted voice service: the microphone button's
// states, the transcript at the cursor followed by the window's normal processing, Escape and
// the time limit, and every failure shown in the window in words.

#include <QColor>
#include <QImage>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "fake_window_services.h"
#include "test_settings/test_settings.h"
#include "ui/windows/floating_window/answer_delivery.h"
#include "ui/windows/floating_window/modular_floating_window.h"

namespace dorvella::ui {
namespace {

using testing::FakeAgents;
using testing::FakeInjection;
using testing::FakeScreens;
using testing::FakeVoice;

struct DictationFixture {
    testing::TestSettings settings;
    FakeAgents agents;
    FakeInjection injection;
    AnswerDelivery delivery{&injection, std::make_shared<windows_utils::QtClipboardAccess>()};
    FakeVoice* voice = nullptr;  // owned by the window
    std::unique_ptr<ModularFloatingWindow> window;

    explicit DictationFixture(const std::string& toml = "") : settings(toml) {
        FloatingWindowServices services;
        services.settings = &settings.store();
        services.agents = &agents;
        auto fake_voice = std::make_unique<FakeVoice>();
        voice = fake_voice.get();
        services.voice_service = std::move(fake_voice);
        auto screens = std::make_unique<FakeScreens>();
        screens->cursor = {500, 400};
        services.screens = std::move(screens);
        window = std::make_unique<ModularFloatingWindow>(std::move(services));
        delivery.serve(*window);
    }

    QTextEdit* input() const { return window->widgets().input; }
    QPlainTextEdit* result() const { return window->widgets().result; }
    QPushButton* button() const { return window->widgets().voice_button; }
    QString button_state() const { return button()->property("dictation").toString(); }
    bool wait_for_state(DictationState state) {
        return QTest::qWaitFor([&] { return window->model().dictation_state() == state; }, 10000);
    }
    void click() { QTest::mouseClick(button(), Qt::LeftButton); }
};

// A click records, a second click stops; the transcript goes in at the cursor (after a space
// when it follows a word), partial text first, and the window's processing follows: its
// preview answers the dictated text, and Enter types that answer.
TEST(Dictation, ButtonRecordsAndTheTranscriptGoesInAtTheCursorThenIsProcessed) {
    DictationFixture f;
    f.window->show_at_cursor(true);
    f.input()->setPlainText("Note:");
    QTextCursor end = f.input()->textCursor();
    end.movePosition(QTextCursor::End);
    f.input()->setTextCursor(end);
    EXPECT_EQ(f.button_state(), "idle");
    EXPECT_TRUE(f.button()->toolTip().contains("win+alt+v")) << f.button()->toolTip().toStdString();

    f.click();
    EXPECT_EQ(f.button_state(), "connecting");
    ASSERT_TRUE(f.wait_for_state(DictationState::RECORDING));
    EXPECT_EQ(f.button_state(), "recording");
    EXPECT_TRUE(f.button()->toolTip().contains("stop")) << f.button()->toolTip().toStdString();
    EXPECT_TRUE(f.voice->recording);

    f.voice->partial("hello");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.input()->toPlainText() == "Note: hello"; }, 5000))
        << f.input()->toPlainText().toStdString();

    f.voice->stop_result = {true, "hello world"};
    f.click();
    EXPECT_EQ(f.button_state(), "processing");
    ASSERT_TRUE(f.wait_for_state(DictationState::IDLE));
    // The final transcript replaces the partial one; nothing is doubled.
    EXPECT_EQ(f.input()->toPlainText(), "Note: hello world");
    EXPECT_EQ(f.voice->starts, 1);
    EXPECT_EQ(f.voice->stops, 1);
    EXPECT_FALSE(f.voice->recording);

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f.result()->toPlainText() == "processed:translation:Note: hello world"; },
        10000))
        << f.result()->toPlainText().toStdString();
    QTest::keyClick(f.input(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.injection.injected.empty(); }, 10000));
    EXPECT_EQ(f.injection.injected,
              std::vector<std::string>{"processed:translation:Note: hello world"});
}

// The hotkey's path: the window is hidden, toggling shows it and records.
TEST(Dictation, ToggleShowsAHiddenWindowAndRecords) {
    DictationFixture f;
    ASSERT_FALSE(f.window->isVisible());
    f.window->toggle_dictation();
    EXPECT_TRUE(f.window->isVisible());
    ASSERT_TRUE(f.wait_for_state(DictationState::RECORDING));
    f.window->toggle_dictation();
    ASSERT_TRUE(f.wait_for_state(DictationState::IDLE));
    EXPECT_EQ(f.input()->toPlainText(), "dictated words");
}

// Escape while recording cancels it: the microphone is closed, nothing is inserted (not even
// text that arrives afterwards), and the window stays open; the next Escape hides it.
TEST(Dictation, EscapeCancelsAndNothingIsInserted) {
    DictationFixture f;
    f.window->show_at_cursor(true);
    f.click();
    ASSERT_TRUE(f.wait_for_state(DictationState::RECORDING));
    QTest::keyClick(f.input(), Qt::Key_Escape);
    EXPECT_EQ(f.window->model().dictation_state(), DictationState::IDLE);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.voice->cancels.load() == 1; }, 5000));
    EXPECT_FALSE(f.voice->recording);
    f.voice->partial("too late");
    QTest::qWait(200);
    EXPECT_TRUE(f.input()->toPlainText().isEmpty());
    EXPECT_TRUE(f.window->isVisible());
    QTest::keyClick(f.input(), Qt::Key_Escape);
    EXPECT_FALSE(f.window->isVisible());
}

// voice.max_recording_time ends a recording as a click would: the transcript goes in. (Its
// least value is 5 seconds.)
TEST(Dictation, TheTimeLimitStopsTheRecording) {
    DictationFixture f("[voice]\nmax_recording_time = 5\n");
    f.window->show_at_cursor(true);
    f.click();
    ASSERT_TRUE(f.wait_for_state(DictationState::RECORDING));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.voice->stops.load() == 1; }, 10000));
    ASSERT_TRUE(f.wait_for_state(DictationState::IDLE));
    EXPECT_EQ(f.input()->toPlainText(), "dictated words");
}

// The colour the microphone button shows, sampled inside its round background beside the
// symbol, as the window paints it.
QColor button_colour(QPushButton* button) {
    return button->window()->grab().toImage().pixelColor(button->geometry().topLeft() +
                                                         QPoint(5, 16));
}

// The button's colour tells the state at a glance: grey while idle, blue while connecting,
// red while recording, amber after a failure; the failure's text in the result area is red.
TEST(Dictation, TheButtonAndTheFailureShowTheirStateInColour) {
    DictationFixture f;
    f.voice->delay = std::chrono::milliseconds(300);
    f.window->show_at_cursor(true);
    const QColor idle = button_colour(f.button());
    EXPECT_LT(std::abs(idle.red() - idle.green()), 30) << idle.name().toStdString();
    EXPECT_LT(std::abs(idle.blue() - idle.green()), 40) << idle.name().toStdString();

    f.click();
    ASSERT_EQ(f.button_state(), "connecting");
    const QColor connecting = button_colour(f.button());
    EXPECT_GT(connecting.blue(), connecting.red() + 80) << connecting.name().toStdString();

    ASSERT_TRUE(f.wait_for_state(DictationState::RECORDING));
    const QColor recording = button_colour(f.button());
    EXPECT_GT(recording.red(), recording.green() + 100) << recording.name().toStdString();
    EXPECT_GT(recording.red(), recording.blue() + 100) << recording.name().toStdString();

    f.voice->fail("The microphone is not available");
    ASSERT_TRUE(f.wait_for_state(DictationState::ERROR));
    const QColor error = button_colour(f.button());
    EXPECT_GT(error.red(), error.green() + 40) << error.name().toStdString();
    EXPECT_GT(error.green(), error.blue() + 40) << error.name().toStdString();
    EXPECT_EQ(f.result()->palette().color(QPalette::Text), QColor(252, 165, 165));
}

struct FailureCase {
    const char* name;
    std::optional<std::string> start_error;  // the start fails with this
    std::optional<std::string> during;       // else the recording fails with this
    std::optional<std::string> stop_error;   // else the stop fails with this
};

class DictationFailures : public ::testing::TestWithParam<FailureCase> {};

// Each failure is shown in the result area in words, styled as an error, the button says so,
// the microphone is closed and nothing is inserted; a click tries again.
TEST_P(DictationFailures, AreShownInTheWindowAndCloseTheMicrophone) {
    const FailureCase& c = GetParam();
    DictationFixture f;
    f.window->show_at_cursor(true);
    f.voice->start_error = c.start_error;
    if (c.stop_error) {
        f.voice->stop_result = {false, *c.stop_error};
    }
    f.click();
    std::string expected;
    if (c.start_error) {
        expected = *c.start_error;
    } else {
        ASSERT_TRUE(f.wait_for_state(DictationState::RECORDING));
        if (c.during) {
            expected = *c.during;
            f.voice->fail(expected);
        } else {
            expected = *c.stop_error;
            f.click();
        }
    }
    ASSERT_TRUE(f.wait_for_state(DictationState::ERROR));
    EXPECT_EQ(f.result()->toPlainText().toStdString(), expected);
    EXPECT_EQ(f.result()->property("outcome").toString(), "error");
    EXPECT_FALSE(f.result()->isHidden());
    EXPECT_EQ(f.button_state(), "error");
    EXPECT_TRUE(f.button()->toolTip().contains(QString::fromStdString(expected)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.voice->recording; }, 5000))
        << "the microphone stayed open";
    EXPECT_TRUE(f.input()->toPlainText().isEmpty());

    // A click tries again; this time it works.
    f.voice->start_error.reset();
    f.voice->stop_result = {true, "second try"};
    f.click();
    ASSERT_TRUE(f.wait_for_state(DictationState::RECORDING));
    f.click();
    ASSERT_TRUE(f.wait_for_state(DictationState::IDLE));
    EXPECT_EQ(f.input()->toPlainText(), "second try");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DictationFailures,
    ::testing::Values(
        FailureCase{"no_microphone", "No microphone was found", {}, {}},
        FailureCase{"no_key", "Set an OpenAI key in Settings > Provider Keys to dictate", {}, {}},
        FailureCase{"connection_refused",
                    "The speech server could not be reached: Connection refused",
                    {},
                    {}},
        FailureCase{"cleartext_gateway",
                    "Dictation is off: the gateway gateway.example is not encrypted (http), and "
                    "the key would travel in clear. Use an https gateway address.",
                    {},
                    {}},
        FailureCase{"connection_lost", {}, "The connection to the speech server was lost", {}},
        FailureCase{
            "server_error", {}, "The speech server reported an error: Invalid audio format", {}},
        FailureCase{
            "no_transcript_in_time", {}, {}, "The speech server did not send the text in time"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dorvella::ui
