// An answer for a Wayland window on a desktop without a virtual keyboard (GNOME, KDE Plasma):
// the delivery over the real system integration service, typing through the desktop's
// RemoteDesktop portal, here a portal of the tests' own (portal_peer, which speaks the
// portal's documented interface and records what it is asked and sent) on a private session
// bus. The session's own typing is a fake that, like the Wayland session's, cannot type there.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake_injection.h"
#include "fake_os.h"
#include "platform/error_codes.h"
#include "platform_integration/system_integration_service.h"
#include "services/system/portal_keyboard.h"
#include "session_bus.h"
#include "temp_dir/temp_dir.h"
#include "ui/windows/floating_window/answer_delivery.h"
#include "utils/utf8.h"

namespace dorvella::ui {
namespace {

using testing::FakeClipboard;
using testing::FakeOs;
using testing::FakeWindow;
using testing::Timeline;

constexpr platform::WindowId EDITOR = 0x501;

// The bus of the whole test program: Qt opens the session bus once, on first use.
testing::SessionBus& bus() {
    static testing::SessionBus* shared = new testing::SessionBus();
    return *shared;
}

// What the portal was sent: the text its keysyms type (each pressed and then released, in
// order), or a description of the first key that breaks that.
std::string typed_text(const std::vector<std::string>& lines) {
    std::u32string text;
    long pressed = -1;
    for (const std::string& line : lines) {
        if (!line.starts_with("key\t")) {
            continue;
        }
        const std::size_t tab = line.find('\t', 4);
        const long keysym = std::stol(line.substr(4, tab - 4), nullptr, 16);
        const bool down = line.substr(tab + 1) == "1";
        if (down) {
            if (pressed != -1) {
                return "pressed before release: " + line;
            }
            pressed = keysym;
            continue;
        }
        if (keysym != pressed) {
            return "released a key not pressed: " + line;
        }
        pressed = -1;
        if (keysym == 0xff0d) {
            text += U'\n';
        } else if (keysym >= 0x01000000) {
            text += static_cast<char32_t>(keysym - 0x01000000);
        } else {
            text += static_cast<char32_t>(keysym);
        }
    }
    std::string utf8;
    for (const char32_t c : text) {
        utf8::append(utf8, c);
    }
    return utf8;
}

class PortalTyping : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus().address().empty()) << bus().failure();
        fakes_.windows->add(FakeWindow{EDITOR, "Editor", true, "Editor", 42, true, {}});
        fakes_.windows->foreground_window = EDITOR;
        keyboard_ =
            std::make_shared<PortalKeyboard>(fakes_.input, std::make_shared<EventLoopWaiter>());
        service_ = std::make_unique<SystemIntegrationService>(
            SystemIntegrationBackends{fakes_.windows, keyboard_, clipboard_,
                                      std::make_shared<EventLoopWaiter>(), nullptr, nullptr});
        delivery_ = std::make_unique<AnswerDelivery>(service_.get(), clipboard_);
        QObject::connect(
            delivery_.get(), &AnswerDelivery::user_moved_on,
            [this](const QString& message) { told_.push_back(message.toStdString()); });
        clipboard_->text = "the user's own";
    }
    void TearDown() override {
        if (peer_.state() != QProcess::NotRunning) {
            peer_.kill();
            peer_.waitForFinished(5000);
        }
    }

    void start_peer(const char* mode) {
        peer_.start(PORTAL_PEER_EXE, {mode, QString::fromStdString(record().string())});
        ASSERT_TRUE(peer_.waitForReadyRead(10000)) << peer_.readAllStandardError().toStdString();
        ASSERT_EQ(peer_.readLine().trimmed(), "READY");
    }
    std::filesystem::path record() const { return temp_.path() / "portal.txt"; }
    std::vector<std::string> recorded() const {
        std::ifstream in(record());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    std::vector<std::string> requests() const {
        std::vector<std::string> asked;
        for (const std::string& line : recorded()) {
            if (!line.starts_with("key\t")) {
                asked.push_back(line);
            }
        }
        return asked;
    }

    // Delivers `answer` to a Wayland window the session cannot type into, and waits until the
    // portal has it all (or the user was told to paste).
    void deliver(const std::string& answer) {
        fakes_.input->answers.push_back(platform::OsError{platform::ERROR_CODE_NOT_SUPPORTED,
                                                          "zwp_virtual_keyboard_v1", "none"});
        const std::size_t told = told_.size();
        const std::string before = typed_text(recorded());
        delivery_->deliver(QString::fromStdString(answer));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return typed_text(recorded()) == before + answer || told_.size() > told; },
            10000))
            << typed_text(recorded());
    }

    testing::TempDir temp_;
    QProcess peer_;
    FakeOs fakes_;
    Timeline timeline_;
    std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>(timeline_);
    std::shared_ptr<PortalKeyboard> keyboard_;
    std::unique_ptr<SystemIntegrationService> service_;
    std::unique_ptr<AnswerDelivery> delivery_;
    std::vector<std::string> told_;
};

TEST_F(PortalTyping, TheAnswerIsTypedThroughThePortalAfterOneQuestion) {
    start_peer("grant");
    const std::string first = "Grüße, 世界 😀\nok";
    deliver(first);
    EXPECT_EQ(typed_text(recorded()), first);
    // The keyboard alone was asked for, and the user was asked once.
    EXPECT_EQ(requests(), (std::vector<std::string>{"select\t1\t", "start"}));

    deliver("again");
    EXPECT_EQ(typed_text(recorded()), first + "again");
    EXPECT_EQ(requests(), (std::vector<std::string>{"select\t1\t", "start"}));
    EXPECT_TRUE(told_.empty());
    EXPECT_EQ(clipboard_->text, "the user's own");
    EXPECT_TRUE(keyboard_->offered());
}

// The desktop closes the session (the user stopped it): the next answer makes a new one with
// the restore token the first start gave, so the desktop need not ask again.
TEST_F(PortalTyping, AClosedSessionIsMadeAgainWithTheRestoreToken) {
    start_peer("grant");
    deliver("one");
    peer_.write("close\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests().size() == 3; }, 5000));
    QTest::qWait(100);  // the Closed signal reaches the program
    deliver("two");
    EXPECT_EQ(typed_text(recorded()), "onetwo");
    EXPECT_EQ(requests(), (std::vector<std::string>{"select\t1\t", "start", "closed",
                                                    "select\t1\tpeer-token-1", "start"}));
}

// The user says no: the answer waits on the clipboard and the user is told to paste it; the
// next answer does the same without asking again.
TEST_F(PortalTyping, ARefusalLeavesTheAnswerOnTheClipboard) {
    start_peer("refuse");
    deliver("answer");
    EXPECT_EQ(told_, std::vector<std::string>{PASTE_IT_MESSAGE});
    EXPECT_EQ(clipboard_->text, "answer");
    EXPECT_TRUE(clipboard_->secret);

    deliver("second");
    EXPECT_EQ(told_, (std::vector<std::string>{PASTE_IT_MESSAGE, PASTE_IT_MESSAGE}));
    EXPECT_EQ(clipboard_->text, "second");
    EXPECT_EQ(requests(), (std::vector<std::string>{"select\t1\t", "start"}));
    EXPECT_EQ(typed_text(recorded()), "");
    // The Hotkeys page then says typing is by clipboard.
    EXPECT_FALSE(keyboard_->offered());
}

TEST_F(PortalTyping, WithoutAPortalTheAnswerIsLeftOnTheClipboard) {
    deliver("answer");
    EXPECT_EQ(told_, std::vector<std::string>{PASTE_IT_MESSAGE});
    EXPECT_EQ(clipboard_->text, "answer");
    EXPECT_FALSE(keyboard_->offered());
}

}  // namespace
}  // namespace dorvella::ui

int main(int argc, char** argv) {
    // Before Qt opens the session bus: the test's own.
    const std::string address = dorvella::ui::bus().address();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
