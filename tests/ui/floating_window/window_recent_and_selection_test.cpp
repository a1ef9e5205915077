// The window opened on a selection (the text asked for at once, with the agent chosen) and the
// recent answers: kept when accepted, stepped through with Ctrl+Up and Ctrl+Down without
// asking again, and typed by Enter as they were accepted.

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fake_window_services.h"
#include "temp_dir/temp_dir.h"
#include "ui/windows/floating_window/modular_floating_window.h"
#include "ui/windows/floating_window/recent_answers.h"

namespace dorvella::ui {
namespace {

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        FloatingWindowServices services;
        services.agents = &agents_;
        services.screens = std::make_unique<testing::FakeScreens>();
        services.recent = &recent_;
        window_ = std::make_unique<ModularFloatingWindow>(std::move(services));
    }
    QTextEdit& box() { return *window_->widgets().input; }

    testing::FakeAgents agents_;
    RecentAnswers recent_;
    std::unique_ptr<ModularFloatingWindow> window_;
};

TEST_F(WindowFixture, ASelectionIsAskedForAtOnceWithTheAgentChosen) {
    QElapsedTimer clock;
    clock.start();
    window_->show_on_selection(QStringLiteral("polish"), QStringLiteral("  two \n"));
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(window_->current_agent(), "polish");
    EXPECT_EQ(box().toPlainText(), "two");
    EXPECT_EQ(box().textCursor().position(), 3) << "the cursor after the text";
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->model().answer_is_current(); }, 5000));
    // Well before the typing pause (processing.debounce_ms, 800 ms by default) would end.
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_EQ(agents_.calls(), std::vector<std::string>{"polish|two"});
    EXPECT_EQ(window_->processed_text(), "processed:polish:two");

    // Nothing selected: the window opens empty with the agent, and asks for nothing.
    window_->show_on_selection(QStringLiteral("correction"), QString());
    EXPECT_TRUE(box().toPlainText().isEmpty());
    EXPECT_EQ(window_->current_agent(), "correction");
    QTest::qWait(100);
    EXPECT_EQ(agents_.calls().size(), 1u);
}

TEST_F(WindowFixture, AcceptedAnswersAreSteppedThroughAndTypedAsTheyWereAccepted) {
    QSignalSpy accepted(window_.get(), &ModularFloatingWindow::answer_accepted);
    for (const char* text : {"first", "second"}) {
        window_->show_at_cursor(true);
        box().setPlainText(QString::fromUtf8(text));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_->model().answer_is_current(); }, 5000));
        QTest::keyClick(&box(), Qt::Key_Return);
    }
    ASSERT_EQ(accepted.count(), 2);
    ASSERT_EQ(recent_.entries().size(), 2u);
    EXPECT_EQ(recent_.entries().front(),
              (RecentAnswer{"second", "translation", "processed:translation:second"}));
    const std::size_t calls = agents_.calls().size();

    window_->show_at_cursor(true);
    QTest::keyClick(&box(), Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(box().toPlainText(), "second");
    EXPECT_EQ(window_->processed_text(), "processed:translation:second");
    QTest::keyClick(&box(), Qt::Key_Up, Qt::ControlModifier);
    QTest::keyClick(&box(), Qt::Key_Up, Qt::ControlModifier);  // the oldest stays
    EXPECT_EQ(box().toPlainText(), "first");
    EXPECT_EQ(window_->processed_text(), "processed:translation:first");
    QTest::qWait(1200);  // past the typing pause: still no new call
    EXPECT_EQ(agents_.calls().size(), calls);

    // Enter types the answer shown, as it was.
    QTest::keyClick(&box(), Qt::Key_Return);
    ASSERT_EQ(accepted.count(), 3);
    EXPECT_EQ(accepted.back().front().toString(), "processed:translation:first");

    // Past the newest: an empty window.
    window_->show_at_cursor(true);
    QTest::keyClick(&box(), Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(box().toPlainText(), "first") << "the answer typed last is the newest now";
    QTest::keyClick(&box(), Qt::Key_Down, Qt::ControlModifier);
    EXPECT_TRUE(box().toPlainText().isEmpty());
    EXPECT_EQ(window_->model().state(), WindowState::INITIAL);
}

TEST(RecentAnswersList, KeepsTwentyNewestFirstEachOnceAndNoBlankAnswer) {
    RecentAnswers recent;
    for (int i = 1; i <= 25; ++i) {
        recent.add({QString::number(i), "translation", "answer " + QString::number(i)});
    }
    recent.add({"blank", "translation", "  "});
    ASSERT_EQ(recent.entries().size(), RecentAnswers::CAPACITY);
    EXPECT_EQ(recent.entries().front().text, "25");
    EXPECT_EQ(recent.entries().back().text, "6");
    // The same pair again moves to the front.
    recent.add({"10", "translation", "answer 10"});
    EXPECT_EQ(recent.entries().size(), RecentAnswers::CAPACITY);
    EXPECT_EQ(recent.entries().front().text, "10");
    EXPECT_EQ(recent.entries()[1].text, "25");
}

TEST(RecentAnswersList, WithAFileTheyOutliveTheRunOwnerOnly) {
    testing::TempDir dir;
    const std::filesystem::path file = dir / "state" / "recent_answers.json";
    {
        RecentAnswers recent(file);
        EXPECT_TRUE(recent.entries().empty());
        recent.add({"hello", "translation", "Bonjour"});
        recent.add({"rough \u00e9t\u00e9", "polish", "Polished \u00e9t\u00e9\n"});
    }
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    RecentAnswers next_run(file);
    ASSERT_EQ(next_run.entries().size(), 2u);
    EXPECT_EQ(next_run.entries()[0],
              (RecentAnswer{"rough \u00e9t\u00e9", "polish", "Polished \u00e9t\u00e9\n"}));
    EXPECT_EQ(next_run.entries()[1], (RecentAnswer{"hello", "translation", "Bonjour"}));

    // A file that is not ours to read: the run starts empty and keeps working.
    testing::write_file(file, "not json");
    RecentAnswers broken(file);
    EXPECT_TRUE(broken.entries().empty());
    broken.add({"a", "translation", "b"});
    EXPECT_EQ(RecentAnswers(file).entries().size(), 1u);
}

}  // namespace
}  // namespace dorvella::ui
