// The floating window against a fake facade and a fake injection service: states, typing,
// Enter off the main thread, Escape, Ctrl+Enter, hiding and clearing, failures shown as
// failures, long answers.

#include "ui/windows/floating_window/modular_floating_window.h"

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include "fake_window_services.h"
#include "ui/windows/floating_window/answer_delivery.h"

namespace dorvella::ui {
namespace {

using testing::FakeAgents;
using testing::FakeInjection;
using testing::FakeScreens;

// The window with the program's answer delivery over the fake typing (or over nothing that
// can type), and the application clipboard.
struct WindowFixture {
    FakeAgents agents;
    FakeInjection injection;
    std::unique_ptr<AnswerDelivery> delivery;
    testing::FakeVoice* voice = nullptr;  // owned by the window
    std::unique_ptr<ModularFloatingWindow> window;

    explicit WindowFixture(bool with_injection = true)
        : delivery(std::make_unique<AnswerDelivery>(
              with_injection ? &injection : nullptr,
              std::make_shared<windows_utils::QtClipboardAccess>())) {
        FloatingWindowServices services;
        services.agents = &agents;
        auto fake_voice = std::make_unique<testing::FakeVoice>();
        voice = fake_voice.get();
        services.voice_service = std::move(fake_voice);
        auto screens = std::make_unique<FakeScreens>();
        screens->cursor = {500, 400};
        services.screens = std::move(screens);
        window = std::make_unique<ModularFloatingWindow>(std::move(services));
        delivery->serve(*window);
    }

    QTextEdit* input() const { return window->widgets().input; }
    QPlainTextEdit* result() const { return window->widgets().result; }
    QWidget* widget(std::string_view name) const {
        const FloatingWindowWidgets& w = window->widgets();
        if (name == "result_separator") {
            return w.result_separator;
        }
        if (name == "result_container") {
            return w.result_container;
        }
        if (name == "clear_button") {
            return w.clear_button;
        }
        if (name == "upload_button") {
            return w.upload_button;
        }
        return nullptr;
    }

    void type(const QString& text) { QTest::keyClicks(input(), text); }
    // Until the window shows a result (the 100 ms input pause, the 800 ms debounce and the
    // background call).
    bool wait_for_result() {
        return QTest::qWaitFor(
            [&] {
                return window->state() == WindowState::COMPLETE &&
                       !window->processed_text().isEmpty();
            },
            10000);
    }
    bool wait_for_height(int height) {
        return QTest::qWaitFor([&] { return window->height() == height; }, 10000);
    }
};

// The clipboard holds `text`, marked to be kept out of clipboard histories (the mark this
// platform's clipboard managers read).
bool on_clipboard_unrecorded(const QString& text) {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    return data != nullptr && data->text() == text &&
           data->data(QStringLiteral("x-kde-passwordManagerHint")) == "secret";
}

TEST(FloatingWindow, StartsHiddenInTheInitialState) {
    WindowFixture f;
    EXPECT_FALSE(f.window->isVisible());
    EXPECT_EQ(f.window->state(), WindowState::INITIAL);
    EXPECT_EQ(f.window->size(), QSize(581, 120));
    EXPECT_EQ(f.window->windowTitle(), "Dorvella Tool");
    EXPECT_TRUE(f.window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(f.window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST(FloatingWindow, TypingOpensInputThenTheBackgroundResultOpensComplete) {
    WindowFixture f;
    f.window->show_at_cursor(true);
    EXPECT_EQ(f.window->pos(), QPoint(510, 390));
    for (const char* name : {"result_separator", "result_container", "clear_button"}) {
        EXPECT_TRUE(f.widget(name)->isHidden()) << name;
    }
    // Where the input box sits in the window once the layout has followed the height.
    const auto input_top = [&] {
        f.window->layout()->activate();
        return f.input()->geometry().top();
    };
    const int initial_top = input_top();
    f.type("hello");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.window->state() == WindowState::INPUT; }, 10000));
    EXPECT_TRUE(f.wait_for_height(184));
    EXPECT_FALSE(f.widget("result_separator")->isHidden());
    EXPECT_FALSE(f.widget("clear_button")->isHidden());
    EXPECT_TRUE(f.widget("result_container")->isHidden());
    // The empty height of this state stays below the input box, which keeps its place.
    EXPECT_EQ(input_top(), initial_top);

    QSignalSpy processed(f.window.get(), &ModularFloatingWindow::text_processed);
    ASSERT_TRUE(f.wait_for_result());
    EXPECT_EQ(f.result()->toPlainText(), "processed:translation:hello");
    EXPECT_TRUE(f.wait_for_height(232));
    EXPECT_FALSE(f.widget("result_container")->isHidden());
    EXPECT_FALSE(f.widget("upload_button")->isHidden());
    EXPECT_EQ(processed.count(), 1);
    EXPECT_EQ(input_top(), initial_top);
    // The result area reaches down to the window's bottom margin.
    const QRect result_area = f.widget("result_container")->geometry();
    EXPECT_EQ(result_area.bottom(), f.window->height() - 1 - 8);

    // Emptying the input in the complete state keeps the old result.
    f.input()->clear();
    QTest::qWait(300);
    EXPECT_EQ(f.window->state(), WindowState::COMPLETE);
    EXPECT_EQ(f.result()->toPlainText(), "processed:translation:hello");
}

TEST(FloatingWindow, EnterWithASlowFacadeKeepsTheEventLoopRunning) {
    WindowFixture f;
    f.agents.delay = std::chrono::milliseconds(1000);
    f.window->show_at_cursor(true);
    f.input()->setPlainText("  hello world  ");

    int probe_ticks = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { ++probe_ticks; });
    probe.start(20);

    QTest::keyClick(f.input(), Qt::Key_Return);
    EXPECT_TRUE(f.window->is_enter_in_flight());
    // Enter again while the first is in flight is ignored.
    QTest::keyClick(f.input(), Qt::Key_Return);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.injection.injected.empty(); }, 10000));
    probe.stop();
    // The probe kept firing during the 1 s call (a blocked loop would give at most one tick;
    // a loaded machine under a sanitizer serves far fewer than the nominal 50).
    EXPECT_GE(probe_ticks, 3);
    // The text was processed again (trimmed), once, and that answer was typed.
    EXPECT_EQ(f.agents.calls(), std::vector<std::string>{"translation|hello world"});
    EXPECT_EQ(f.injection.injected, std::vector<std::string>{"processed:translation:hello world"});
    EXPECT_FALSE(f.window->isVisible());
    EXPECT_EQ(f.window->state(), WindowState::INITIAL);
    EXPECT_TRUE(f.input()->toPlainText().isEmpty());
}

// What is typed is the answer the user read, without asking the model again (a second call
// could answer differently).
TEST(FloatingWindow, EnterTypesTheShownAnswerWithoutANewCall) {
    WindowFixture f;
    f.window->show_at_cursor(true);
    f.type("draft");
    ASSERT_TRUE(f.wait_for_result());
    f.agents.prefix = "again:";
    QTest::keyClick(f.input(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.injection.injected.empty(); }, 10000));
    EXPECT_EQ(f.injection.injected, std::vector<std::string>{"processed:translation:draft"});
    EXPECT_EQ(f.agents.calls(), std::vector<std::string>{"translation|draft"});
}

// A failed call is shown as an error, styled as one, and Enter types nothing.
TEST(FloatingWindow, AFailureIsShownAsAnErrorAndNeverTyped) {
    WindowFixture f;
    f.agents.failure = "The model could not be reached: HTTP 500";
    f.window->show_at_cursor(true);
    f.type("hello");
    ASSERT_TRUE(f.wait_for_result());
    EXPECT_EQ(f.result()->toPlainText(), "The model could not be reached: HTTP 500");
    EXPECT_EQ(f.result()->property("outcome").toString(), "error");
    QTest::keyClick(f.input(), Qt::Key_Return);  // asks again, fails again
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.agents.calls().size() == 2; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.window->is_enter_in_flight(); }, 10000));
    EXPECT_TRUE(f.window->isVisible());
    EXPECT_TRUE(f.injection.injected.empty());
    EXPECT_EQ(f.result()->toPlainText(), "The model could not be reached: HTTP 500");
    EXPECT_EQ(f.window->state(), WindowState::COMPLETE);

    // Once the model answers, the answer replaces the error and loses its style.
    f.agents.failure.clear();
    QTest::keyClick(f.input(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.injection.injected.empty(); }, 10000));
    EXPECT_EQ(f.injection.injected, std::vector<std::string>{"processed:translation:hello"});
}

// An answer is plain text (markup is shown as it will be typed); a long one grows the window
// up to 60 % of the screen, scrolls beyond, and the window stays wholly on the screen.
TEST(FloatingWindow, LongAnswersScrollAndTheWindowStaysOnTheScreen) {
    WindowFixture f;
    std::string lines;
    for (int i = 1; i <= 30; ++i) {
        lines += "line " + std::to_string(i) + " <b>&lt;</b>\n";
    }
    f.agents.prefix = lines;
    f.window->show_at_cursor(true);
    const QRect screen = f.window->screen()->availableGeometry();
    f.window->move(f.window->x(), screen.bottom() - 130);  // near the bottom edge
    f.type("long");
    ASSERT_TRUE(f.wait_for_result());
    EXPECT_TRUE(f.result()->toPlainText().startsWith("line 1 <b>&lt;</b>"));
    const int cap = static_cast<int>(screen.height() * 0.6);
    ASSERT_TRUE(f.wait_for_height(f.window->target_height()));
    EXPECT_GT(f.window->height(), 232);
    EXPECT_LE(f.window->height(), std::max(232, cap));
    EXPECT_GE(f.window->y(), screen.top());
    EXPECT_LE(f.window->geometry().bottom(), screen.bottom());
    // The rest is reached by scrolling.
    QScrollBar* bar = f.result()->verticalScrollBar();
    if (f.window->height() == cap) {
        EXPECT_GT(bar->maximum(), 0);
    }
}

// A streamed answer fills the result area as it arrives and grows the window; Enter in the
// middle waits for the end and types the whole answer; a failure after some parts is shown as
// a failure and nothing is typed.
TEST(FloatingWindow, AStreamedAnswerShowsAsItGrowsAndEnterWaitsForItsEnd) {
    WindowFixture f;
    f.agents.stream_parts = {"First line of the answer\n", "second line\n", "third line\n",
                             "fourth line\n", "the end."};
    f.agents.hold_last_part = true;
    f.window->show_at_cursor(true);
    f.type("hello");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f.window->processed_text().startsWith("First line of the answer\nsecond"); },
        10000));
    EXPECT_EQ(f.window->state(), WindowState::COMPLETE);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f.window->processed_text().endsWith("fourth line\n"); }, 10000))
        << f.window->processed_text().toStdString();
    // Four lines need more than the complete state's height.
    EXPECT_GT(f.window->target_height(), 232);
    EXPECT_EQ(f.result()->property("outcome").toString(), "");

    QTest::keyClick(f.input(), Qt::Key_Return);
    QTest::qWait(200);
    EXPECT_TRUE(f.injection.injected.empty());
    EXPECT_TRUE(f.window->isVisible());
    f.agents.hold_last_part = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.injection.injected.empty(); }, 10000));
    EXPECT_EQ(f.injection.injected,
              std::vector<std::string>{
                  "First line of the answer\nsecond line\nthird line\nfourth line\nthe end."});
    EXPECT_EQ(f.agents.calls().size(), 1U);
}

// A long answer in one paragraph, scrolled as it streams in: when the stream ends (its last piece
// is empty and held back until then) the window shows exactly what it showed, its lines wrapped
// and placed as they were.
TEST(FloatingWindow, ALongStreamedParagraphLooksTheSameWhenTheStreamEnds) {
    WindowFixture f;
    std::string answer;
    for (int i = 0; i < 600; ++i) {
        f.agents.stream_parts.push_back("word" + std::to_string(i) + (i % 9 == 0 ? ", " : " "));
        answer += f.agents.stream_parts.back();
    }
    f.agents.stream_parts.push_back("");
    f.agents.part_pace = std::chrono::milliseconds(1);
    f.agents.hold_last_part = true;
    f.window->show_at_cursor(true);
    f.type("hello");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f.window->processed_text() == QString::fromStdString(answer); }, 20000));
    // The window has grown as tall as it may, and its height settled.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return f.window->height() == f.window->target_height(); }, 5000));
    QTest::qWait(100);
    ASSERT_GT(f.result()->verticalScrollBar()->maximum(), 0);
    // The paragraph was split as it grew (else the end has nothing to join).
    ASSERT_GT(f.result()->document()->blockCount(), 1);
    const QImage streaming = f.window->grab().toImage();

    f.agents.hold_last_part = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f.window->model().result_kind() == ResultKind::ANSWER; }, 10000));
    QTest::qWait(100);
    EXPECT_TRUE(f.result()->toPlainText() == QString::fromStdString(answer));
    const QImage ended = f.window->grab().toImage();
    if (ended != streaming) {
        const QString folder = QDir::temp().filePath(QStringLiteral("floating_window_test"));
        QDir().mkpath(folder);
        streaming.save(folder + QStringLiteral("/long_paragraph_streaming.png"));
        ended.save(folder + QStringLiteral("/long_paragraph_ended.png"));
        ADD_FAILURE() << "the window changed when the stream ended; see " << folder.toStdString()
                      << "/long_paragraph_*.png";
    }
}

// An answer cut off by the model's length limit ends with the note under it, set apart in amber
// italics, whether it streamed in or came whole; only the answer is typed.
TEST(FloatingWindow, ACutOffStreamedAnswerEndsWithTheNoteSetApart) {
    WindowFixture f;
    f.agents.stream_parts = {"An answer ", "that ran ", "out of room"};
    f.agents.part_pace = std::chrono::milliseconds(1);
    f.agents.stream_cut_off = true;
    f.window->show_at_cursor(true);
    f.type("hello");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f.window->model().result_kind() == ResultKind::ANSWER; }, 10000));
    const QString shown = f.window->processed_text();
    ASSERT_TRUE(shown.startsWith("An answer that ran out of room\n\n")) << shown.toStdString();
    const QTextBlock note = f.result()->document()->lastBlock();
    EXPECT_FALSE(note.text().isEmpty());
    EXPECT_TRUE(shown.endsWith(note.text()));
    const QTextCharFormat format = QTextCursor(note).charFormat();
    EXPECT_TRUE(format.fontItalic());
    EXPECT_EQ(format.foreground().color(), QColor(0xF0, 0xB4, 0x29));
    const QTextCharFormat answer = QTextCursor(f.result()->document()->firstBlock()).charFormat();
    EXPECT_FALSE(answer.fontItalic());

    QTest::keyClick(f.input(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.injection.injected.empty(); }, 10000));
    EXPECT_EQ(f.injection.injected, std::vector<std::string>{"An answer that ran out of room"});
}

TEST(FloatingWindow, AStreamThatFailsAfterSomePartsShowsTheFailure) {
    WindowFixture f;
    f.agents.stream_parts = {"Half an ", "answer"};
    f.agents.failure = "The model broke off its answer: overloaded";
    f.window->show_at_cursor(true);
    f.type("hello");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f.window->processed_text() == QString::fromStdString(f.agents.failure); },
        10000))
        << f.window->processed_text().toStdString();
    EXPECT_EQ(f.result()->property("outcome").toString(), "error");
    QTest::keyClick(f.input(), Qt::Key_Return);
    QTest::qWait(300);
    EXPECT_TRUE(f.injection.injected.empty());
}

TEST(FloatingWindow, NewerTextCancelsARunningStreamAtOnce) {
    WindowFixture f;
    f.agents.stream_parts = {"old ", "answer"};
    f.agents.hold_last_part = true;
    f.window->show_at_cursor(true);
    f.type("first");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.window->processed_text() == "old "; }, 10000));
    f.type(" more");
    // The stream for "first" is given up as soon as the window sees the new text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.agents.in_flight.load() == 0; }, 5000));
    EXPECT_NE(f.window->processed_text(), "old ");
    f.agents.hold_last_part = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.window->processed_text() == "old answer"; }, 10000));
    EXPECT_EQ(f.agents.calls(),
              (std::vector<std::string>{"translation|first", "translation|first more"}));
}

TEST(FloatingWindow, EnterOnBlankInputDoesNothing) {
    WindowFixture f;
    f.window->show_at_cursor(true);
    f.input()->setPlainText("   \n ");
    QTest::keyClick(f.input(), Qt::Key_Return);
    QTest::qWait(200);
    EXPECT_FALSE(f.window->is_enter_in_flight());
    EXPECT_TRUE(f.window->isVisible());
    EXPECT_TRUE(f.agents.calls().empty());
    EXPECT_TRUE(f.injection.injected.empty());
}

TEST(FloatingWindow, EscapeDuringEnterCancelsIt) {
    WindowFixture f;
    f.agents.delay = std::chrono::milliseconds(400);
    f.window->show_at_cursor(true);
    f.input()->setPlainText("hello");
    QTest::keyClick(f.input(), Qt::Key_Return);
    ASSERT_TRUE(f.window->is_enter_in_flight());
    QTest::keyClick(f.input(), Qt::Key_Escape);
    EXPECT_FALSE(f.window->is_enter_in_flight());
    EXPECT_FALSE(f.window->isVisible());
    QTest::qWait(800);  // the answer arrives and is discarded
    EXPECT_TRUE(f.injection.injected.empty());
    EXPECT_EQ(f.input()->toPlainText(), "hello");
}

TEST(FloatingWindow, EscapeKeepsContentAndOnlyTheHotkeyShowClearsIt) {
    WindowFixture f;
    f.window->show_at_cursor(true);
    f.type("keep me");
    ASSERT_TRUE(f.wait_for_result());
    QSignalSpy closed(f.window.get(), &ModularFloatingWindow::window_closed);
    QTest::keyClick(f.input(), Qt::Key_Escape);
    EXPECT_FALSE(f.window->isVisible());
    EXPECT_EQ(closed.count(), 0);

    f.window->show_at_cursor(false);  // the tray
    EXPECT_EQ(f.input()->toPlainText(), "keep me");
    EXPECT_EQ(f.window->state(), WindowState::COMPLETE);

    f.window->hide();
    f.window->show_at_cursor(true);  // the hotkey
    EXPECT_TRUE(f.input()->toPlainText().isEmpty());
    EXPECT_TRUE(f.result()->toPlainText().isEmpty());
    // A new session starts small and empty, not tall with an empty result area.
    EXPECT_EQ(f.window->state(), WindowState::INITIAL);
    EXPECT_TRUE(f.wait_for_height(120));
    EXPECT_EQ(closed.count(), 0);
}

// Hiding cancels the call in flight; shown again with the same text, the window asks afresh
// after the typing pause, and never shows the answer of a new session's older text.
TEST(FloatingWindow, HidingCancelsTheCallAndAnOldAnswerIsNeverShown) {
    WindowFixture f;
    f.agents.delay = std::chrono::milliseconds(300);
    f.window->show_at_cursor(true);
    f.type("late");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.agents.in_flight.load() == 1; }, 10000));
    f.window->hide();  // as Escape does
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.agents.in_flight.load() == 0; }, 10000));
    QTest::qWait(200);
    EXPECT_NE(f.window->state(), WindowState::COMPLETE);
    EXPECT_TRUE(f.result()->toPlainText().isEmpty());
    f.window->show_at_cursor(false);  // the tray: the text is still there
    ASSERT_TRUE(f.wait_for_result());
    EXPECT_EQ(f.result()->toPlainText(), "processed:translation:late");
    EXPECT_EQ(f.agents.calls().size(), 2U);

    // "slow first", Escape, hotkey, "second": only the second text's answer is ever shown.
    f.agents.delay = std::chrono::milliseconds(600);
    f.window->show_at_cursor(true);
    f.type("slow first");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.agents.in_flight.load() == 1; }, 10000));
    QTest::keyClick(f.input(), Qt::Key_Escape);
    f.window->show_at_cursor(true);
    f.agents.delay = std::chrono::milliseconds(0);
    f.type("second");
    std::vector<QString> shown;
    QObject::connect(f.window.get(), &ModularFloatingWindow::text_processed,
                     [&](const QString& t) { shown.push_back(t); });
    ASSERT_TRUE(f.wait_for_result());
    QTest::qWait(800);
    EXPECT_EQ(f.result()->toPlainText(), "processed:translation:second");
    EXPECT_EQ(shown, std::vector<QString>{"processed:translation:second"});
}

TEST(FloatingWindow, CtrlEnterEmitsTheShownResultWithoutTyping) {
    WindowFixture f;
    f.window->show_at_cursor(true);
    QSignalSpy processed(f.window.get(), &ModularFloatingWindow::text_processed);
    QTest::keyClick(f.input(), Qt::Key_Return, Qt::ControlModifier);  // no result: nothing
    EXPECT_TRUE(f.window->isVisible());
    f.window->set_result_text("shown");
    QTest::keyClick(f.input(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(processed.count(), 1);
    EXPECT_EQ(processed.at(0).at(0).toString(), "shown");
    EXPECT_FALSE(f.window->isVisible());
    EXPECT_TRUE(f.injection.injected.empty());
}

TEST(FloatingWindow, ClearButtonClearsTheContent) {
    WindowFixture f;
    f.window->show_at_cursor(true);
    f.input()->setPlainText("something");
    f.window->set_result_text("result");
    QTest::mouseClick(static_cast<QPushButton*>(f.widget("clear_button")), Qt::LeftButton);
    EXPECT_TRUE(f.input()->toPlainText().isEmpty());
    EXPECT_TRUE(f.result()->toPlainText().isEmpty());
    EXPECT_TRUE(f.window->processed_text().isEmpty());
}

// Without anything that can type or paste, the answer goes to the clipboard and the window
// says so, rather than reporting it typed.
TEST(FloatingWindow, WithoutASystemServiceEnterSaysTheAnswerIsOnTheClipboard) {
    WindowFixture f(/*with_injection=*/false);
    f.window->show_at_cursor(true);
    f.input()->setPlainText("clip");
    QTest::keyClick(f.input(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QApplication::clipboard()->text() == "processed:translation:clip"; }, 10000));
    EXPECT_TRUE(f.window->isVisible());
    EXPECT_TRUE(f.result()->toPlainText().contains("clipboard"));
    EXPECT_EQ(f.window->model().result_kind(), ResultKind::NOTICE);
    EXPECT_TRUE(on_clipboard_unrecorded("processed:translation:clip"));
}

// Typing refused and the paste keys failing three times: the window comes back and says
// where the answer is.
TEST(FloatingWindow, AFailedInjectionAndPasteBringTheWindowBackWithANotice) {
    WindowFixture f;
    f.injection.succeed = false;
    f.injection.paste_works = false;
    f.window->show_at_cursor(true);
    f.input()->setPlainText("clip");
    QTest::keyClick(f.input(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.injection.paste_keys == 3; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.window->isVisible(); }, 5000));
    EXPECT_EQ(QApplication::clipboard()->text(), "processed:translation:clip");
    EXPECT_TRUE(on_clipboard_unrecorded("processed:translation:clip"));
    EXPECT_TRUE(f.result()->toPlainText().contains("clipboard"));

    // With paste keys that work, one attempt pastes and the window stays hidden.
    f.injection.paste_works = true;
    f.window->hide_window();
    f.window->show_at_cursor(true);
    f.input()->setPlainText("again");
    QTest::keyClick(f.input(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.injection.paste_keys == 4; }, 10000));
    QTest::qWait(200);
    EXPECT_FALSE(f.window->isVisible());
}

// The user went to another window before the answer was typed: the typing service left the
// answer on the clipboard and said so; the window neither pastes there nor comes back over it.
TEST(FloatingWindow, WhenTheUserMovedOnTheWindowStaysHiddenAndPastesNothing) {
    WindowFixture f;
    f.injection.user_moved_on = true;
    f.window->show_at_cursor(true);
    f.input()->setPlainText("elsewhere");
    QTest::keyClick(f.input(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.injection.injected.size() == 1; }, 10000));
    QTest::qWait(300);
    EXPECT_EQ(f.injection.paste_keys, 0);
    EXPECT_FALSE(f.window->isVisible());
}

TEST(FloatingWindow, AgentSwitchReprocessesWithTheNewAgent) {
    WindowFixture f;
    f.window->show_at_cursor(true);
    f.type("text");
    ASSERT_TRUE(f.wait_for_result());
    f.window->set_agent_type("polish");
    EXPECT_EQ(f.window->current_agent(), "polish");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f.result()->toPlainText() == "processed:polish:text"; }, 10000));
}

// The facade outlives the window only briefly (its owner destroys it next): cleanup cancels
// the call in flight and returns only once its thread has left the facade.
TEST(FloatingWindow, CleanupCancelsAndJoinsTheCallInTheFacade) {
    WindowFixture f;
    f.agents.delay = std::chrono::milliseconds(20000);
    f.window->show_at_cursor(true);
    f.input()->setPlainText("first");
    QTest::keyClick(f.input(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.agents.in_flight.load() == 1; }, 5000));

    f.window->cleanup();
    EXPECT_EQ(f.agents.in_flight.load(), 0);
    QTest::qWait(100);
    EXPECT_TRUE(f.injection.injected.empty());
}

TEST(FloatingWindow, CleanupReleasesTheVoiceServiceAndPendingTimers) {
    WindowFixture f;
    std::atomic<int> voice_cleanups{0};
    f.voice->cleanups_after_destruction = &voice_cleanups;
    f.window->show_at_cursor(true);
    EXPECT_EQ(f.window->tracked_timer_count(), 2);  // the two focus requests
    f.window->cleanup();
    EXPECT_EQ(f.window->tracked_timer_count(), 0);
    EXPECT_EQ(voice_cleanups, 1);
    f.window.reset();
    EXPECT_EQ(voice_cleanups, 1);
}

}  // namespace
}  // namespace dorvella::ui
