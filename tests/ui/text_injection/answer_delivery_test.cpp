// The answer's delivery over the real system integration service, with the OS, the clipboard
// and the waits faked: which window an answer goes to, once, and what is left on the
// clipboard when the user has moved on.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "fake_injection.h"
#include "fake_os.h"
#include "platform/error_codes.h"
#include "platform_integration/system_integration_service.h"
#include "ui/windows/floating_window/answer_delivery.h"

namespace dorvella::ui {
namespace {

using testing::FakeClipboard;
using testing::FakeInputSynthesis;
using testing::FakeOs;
using testing::FakeWaiter;
using testing::FakeWindow;
using testing::Timeline;

constexpr platform::WindowId EDITOR = 0x501;
constexpr platform::WindowId OTHER = 0x777;
constexpr platform::WindowId OWN = 0x100;  // the floating window
constexpr platform::WindowId TASKBAR = 0x10010;
constexpr platform::WindowId TERMINAL = 0x888;

// The text a batch types: its Unicode key-downs.
std::string typed_text(const FakeInputSynthesis::Batch& batch) {
    std::u16string units;
    for (const platform::KeyEvent& event : batch.events) {
        if ((event.flags & platform::KEY_EVENT_UNICODE) != 0 &&
            (event.flags & platform::KEY_EVENT_KEYUP) == 0) {
            units += static_cast<char16_t>(event.scan);
        }
    }
    return QString::fromStdU16String(units).toStdString();
}

// The service over fakes, and the delivery over it, as the program builds them. Each batch of
// keys is recorded with the window that was in front when it was sent.
class AnswerDeliveryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "answer_delivery_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) {
            new QCoreApplication(argc, argv);  // lives as long as the process
        }
    }

    AnswerDeliveryTest() {
        const auto own_pid = static_cast<std::uint32_t>(QCoreApplication::applicationPid());
        fakes_.windows->add(FakeWindow{EDITOR, "Editor", true, "Editor", 42, true, {}});
        fakes_.windows->add(FakeWindow{OTHER, "Other", true, "Other", 43, true, {}});
        fakes_.windows->add(FakeWindow{OWN, "Dorvella", true, "Floating", own_pid, true, {}});
        fakes_.windows->add(FakeWindow{TASKBAR, "", true, "Shell_TrayWnd", 7, true, {}});
        fakes_.windows->add(FakeWindow{TERMINAL, "Terminal", true, "XTerm", 44, true, {}});
        fakes_.windows->foreground_window = EDITOR;
        fakes_.input->on_input = [this](const FakeInputSynthesis::Batch&, std::size_t) {
            keys_went_to_.push_back(fakes_.windows->foreground_window);
        };
        service_ = std::make_unique<SystemIntegrationService>(SystemIntegrationBackends{
            fakes_.windows, fakes_.input, clipboard_, waiter_, nullptr, fakes_.selection});
        delivery_ = std::make_unique<AnswerDelivery>(service_.get(), clipboard_);
        QObject::connect(
            delivery_.get(), &AnswerDelivery::user_moved_on,
            [this](const QString& message) { told_.push_back(message.toStdString()); });
    }

    // Delivers `answer` and waits until the delivery has typed (or given up).
    void deliver(const char* answer) {
        const std::size_t before = fakes_.input->batches.size();
        const std::size_t told = told_.size();
        delivery_->deliver(QString::fromUtf8(answer));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return fakes_.input->batches.size() > before || told_.size() > told; }, 5000));
    }

    FakeOs fakes_;
    Timeline timeline_;
    std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>(timeline_);
    std::shared_ptr<FakeWaiter> waiter_ = std::make_shared<FakeWaiter>(timeline_);
    std::unique_ptr<SystemIntegrationService> service_;
    std::unique_ptr<AnswerDelivery> delivery_;
    std::vector<platform::WindowId> keys_went_to_;
    std::vector<std::string> told_;
};

TEST_F(AnswerDeliveryTest, ACapturedWindowServesOneEnter) {
    EXPECT_EQ(delivery_->capture_target(), "Editor");
    fakes_.windows->foreground_window = OWN;  // the floating window is shown

    deliver("first");
    // A second Enter without a new capture goes to the window in front now, which the user
    // chose; the old target is not brought back.
    fakes_.windows->foreground_window = OTHER;
    deliver("second");

    EXPECT_EQ(keys_went_to_, (std::vector<platform::WindowId>{EDITOR, OTHER}));
    EXPECT_TRUE(told_.empty());
}

TEST_F(AnswerDeliveryTest, WhenTheUserMovedOnTheAnswerWaitsOnTheClipboardAndNothingIsPasted) {
    clipboard_->text = "user's text";
    EXPECT_EQ(delivery_->capture_target(), "Editor");
    fakes_.windows->foreground_window = OTHER;

    QSignalSpy notices(delivery_.get(), &AnswerDelivery::left_on_clipboard);
    deliver("answer");

    EXPECT_EQ(told_, std::vector<std::string>{ANSWER_ON_CLIPBOARD_MESSAGE});
    EXPECT_EQ(clipboard_->text, "answer");
    EXPECT_TRUE(clipboard_->secret);  // kept out of clipboard histories
    // No paste keys either, and the floating window does not come back over the other one.
    QTest::qWait(50);
    EXPECT_TRUE(keys_went_to_.empty());
    EXPECT_EQ(notices.count(), 0);
    EXPECT_EQ(fakes_.windows->foreground_window, OTHER);
}

// GNOME or KDE Plasma on Wayland: no program may type into the window in front. The answer
// waits on the clipboard, the user is told to paste it, and nothing else is tried.
TEST_F(AnswerDeliveryTest, WhereNothingCanBeTypedTheUserIsToldToPaste) {
    EXPECT_EQ(delivery_->capture_target(), "Editor");
    fakes_.windows->foreground_window = OWN;
    fakes_.input->answers.push_back(
        platform::OsError{platform::ERROR_CODE_NOT_SUPPORTED, "zwp_virtual_keyboard_v1", "no"});

    QSignalSpy notices(delivery_.get(), &AnswerDelivery::left_on_clipboard);
    delivery_->deliver(QStringLiteral("answer"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told_.empty(); }, 5000));

    EXPECT_EQ(told_, std::vector<std::string>{PASTE_IT_MESSAGE});
    EXPECT_EQ(clipboard_->text, "answer");
    EXPECT_TRUE(clipboard_->secret);  // kept out of clipboard histories
    // No paste keys after the failed typing: they could not arrive either.
    QTest::qWait(50);
    EXPECT_EQ(fakes_.input->batches.size(), 1U);
    EXPECT_EQ(notices.count(), 0);
}

TEST_F(AnswerDeliveryTest, ACaptureWhileTheProgramsOwnWindowIsInFrontKeepsTheTarget) {
    EXPECT_EQ(delivery_->capture_target(), "Editor");
    fakes_.windows->foreground_window = OWN;
    // The hotkey pressed again over the shown window.
    EXPECT_EQ(delivery_->capture_target(), "Editor");

    deliver("answer");

    EXPECT_EQ(keys_went_to_, std::vector<platform::WindowId>{EDITOR});
}

// On Windows a click on the tray icon gives the taskbar the focus: the tray's show captures
// no target then (not the taskbar, and not an earlier window either), and the answer goes to
// the window in front once the floating window hides.
TEST_F(AnswerDeliveryTest, TheTaskbarIsNeverATarget) {
    EXPECT_EQ(delivery_->capture_target(), "Editor");
    fakes_.windows->foreground_window = TASKBAR;
    EXPECT_EQ(delivery_->capture_target(), std::nullopt);

    fakes_.windows->foreground_window = OTHER;
    deliver("answer");

    EXPECT_EQ(keys_went_to_, std::vector<platform::WindowId>{OTHER});
}

// The selection of the application in front: read without the clipboard, and the answer typed
// over it keeps the white space the user selected around the words.
TEST_F(AnswerDeliveryTest, TheAnswerReplacesTheSelectionKeepingTheWhiteSpaceAroundIt) {
    struct Case {
        const char* name;
        std::string selected;
        const char* answer;
        std::string typed;
    };
    const Case cases[] = {
        {"a word", "two", "TWO", "TWO"},
        {"with the spaces around it", "  two ", "TWO", "  TWO "},
        {"a line with its end", "first line\n", "FIRST LINE", "FIRST LINE\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard_->text = "user's text";
        timeline_.steps.clear();
        fakes_.selection->selections[EDITOR] = c.selected;
        fakes_.windows->foreground_window = EDITOR;
        ASSERT_EQ(delivery_->capture_target(), "Editor");
        EXPECT_EQ(delivery_->read_selection(SelectionCopy::ALLOWED),
                  QString::fromStdString(c.selected));
        // Reading it asked the owner; the clipboard was not touched.
        EXPECT_TRUE(timeline_.steps.empty()) << timeline_.steps.front();
        EXPECT_EQ(fakes_.selection->reads.back().first, EDITOR);

        fakes_.windows->foreground_window = OWN;
        fakes_.input->batches.clear();
        deliver(c.answer);
        ASSERT_FALSE(fakes_.input->batches.empty());
        EXPECT_EQ(typed_text(fakes_.input->batches.front()), c.typed);
        EXPECT_EQ(keys_went_to_.back(), EDITOR);
    }
}

TEST_F(AnswerDeliveryTest, ATerminalsSelectionIsAnsweredOnTheClipboardAndNothingIsTyped) {
    clipboard_->text = "user's text";
    fakes_.selection->selections[TERMINAL] = "bravo";
    fakes_.windows->foreground_window = TERMINAL;
    ASSERT_EQ(delivery_->capture_target(), "Terminal");
    EXPECT_EQ(delivery_->read_selection(SelectionCopy::ALLOWED), QStringLiteral("bravo"));
    fakes_.windows->foreground_window = OWN;

    QSignalSpy notices(delivery_.get(), &AnswerDelivery::left_on_clipboard);
    QSignalSpy hides(delivery_.get(), &AnswerDelivery::typing_started);
    delivery_->deliver(QStringLiteral("BRAVO"));
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.front().front().toString(),
              QString::fromUtf8(SELECTION_NOT_REPLACEABLE_NOTICE));
    EXPECT_EQ(hides.count(), 0) << "the window stays and says where the answer is";
    EXPECT_EQ(clipboard_->text, "BRAVO");
    EXPECT_TRUE(clipboard_->secret);  // kept out of clipboard histories
    QTest::qWait(50);
    EXPECT_TRUE(fakes_.input->batches.empty());

    // The next session without a selection types again.
    fakes_.selection->selections.clear();
    fakes_.windows->foreground_window = EDITOR;
    ASSERT_EQ(delivery_->capture_target(), "Editor");
    EXPECT_EQ(delivery_->read_selection(SelectionCopy::ALLOWED), std::nullopt);
    deliver("typed");
    EXPECT_EQ(typed_text(fakes_.input->batches.front()), "typed");
}

TEST_F(AnswerDeliveryTest, NoSelectionIsReadFromAWindowThatIsNotInFrontOrThatFailsToAnswer) {
    fakes_.selection->selections[EDITOR] = "two";
    ASSERT_EQ(delivery_->capture_target(), "Editor");
    // The hotkey pressed over the floating window: the editor is the target still, but not in
    // front, and its selection is not asked for.
    fakes_.windows->foreground_window = OWN;
    ASSERT_EQ(delivery_->capture_target(), "Editor");
    EXPECT_EQ(delivery_->read_selection(SelectionCopy::ALLOWED), std::nullopt);
    fakes_.windows->foreground_window = TASKBAR;
    ASSERT_EQ(delivery_->capture_target(), std::nullopt);
    EXPECT_EQ(delivery_->read_selection(SelectionCopy::ALLOWED), std::nullopt);
    EXPECT_TRUE(fakes_.selection->reads.empty());

    // An owner that does not answer in time: the window opens empty, Enter types as usual.
    fakes_.windows->foreground_window = EDITOR;
    fakes_.selection->error =
        platform::OsError{121, "XConvertSelection", "The selection's owner did not answer"};
    ASSERT_EQ(delivery_->capture_target(), "Editor");
    EXPECT_EQ(delivery_->read_selection(SelectionCopy::ALLOWED), std::nullopt);
    EXPECT_EQ(fakes_.selection->reads.size(), 1u);
    EXPECT_EQ(fakes_.selection->reads.back().second, SystemIntegrationService::SELECTION_TIMEOUT);
    deliver("answer");
    EXPECT_EQ(typed_text(fakes_.input->batches.front()), "answer");
}

}  // namespace
}  // namespace dorvella::ui
