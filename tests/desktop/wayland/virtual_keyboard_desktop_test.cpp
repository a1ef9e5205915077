// The program's virtual keyboard on a real compositor: headless sway, with foot (a
// Wayland-native terminal) in front; what foot receives is written to a file byte for byte.

#include "platform/wayland/virtual_keyboard_wayland.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "fake_input_synthesis.h"
#include "fake_instance_backends.h"
#include "platform/error_codes.h"
#include "platform/wayland/input_synthesis_wayland.h"
#include "wayland_session.h"

namespace dorvella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Opens the file anew on each call, so a polling test sees whatever cat has written since the last
// look. A file that is missing or still empty reads as an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Checks the predicate every 20 ms until the timeout runs out. The call after the loop gives one
// last chance, so a condition that came true during the final sleep still counts.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (predicate()) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return predicate();
}

// Two events, press and release, for each UTF-16 unit, with the key code 0 and the unit itself in
// the second field. A character outside the basic plane is two units and so four events: 😀 is sent
// as 0xD83D down and up, then 0xDE00 down and up.
std::vector<platform::KeyEvent> typed(const std::u16string& text) {
    std::vector<platform::KeyEvent> events;
    for (char16_t unit : text) {
        const auto code = static_cast<std::uint16_t>(unit);
        events.push_back({0, code, platform::KEY_EVENT_UNICODE});
        events.push_back({0, code, platform::KEY_EVENT_UNICODE | platform::KEY_EVENT_KEYUP});
    }
    return events;
}

// What foot should write for a text: the same characters as UTF-8. The text must be well formed,
// since the unit after a high surrogate is taken as its low half.
std::string utf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // Joins a surrogate pair, with ++i stepping over the low half. 0xD83D 0xDE00 gives 0x10000
        // + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < text.size()) {
            c = 0x10000 + ((c - 0xd800) << 10) + (text[++i] - 0xdc00);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes: ü (0xFC) becomes C3 BC.
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            // Three bytes: 你 (0x4F60) becomes E4 BD A0.
            out += static_cast<char>(0xe0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            // Four bytes: 0x1F600 becomes F0 9F 98 80.
            out += static_cast<char>(0xf0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

// GoogleTest builds a new fixture for each test, so each one has its own compositor session,
// terminal and output file.
class VirtualKeyboardDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!session_.ready()) {
            // A session that cannot start fails the test on CI but only skips it elsewhere. Both
            // macros return from SetUp, and the test body does not run.
            if (std::getenv("CI") != nullptr) {
                FAIL() << session_.failure();
            }
            GTEST_SKIP() << session_.failure();
        }
        // The test process joins the session's compositor by its socket's full path.
        const std::string socket = session_.environment().value("XDG_RUNTIME_DIR").toStdString() +
                                   "/" +
                                   session_.environment().value("WAYLAND_DISPLAY").toStdString();
        ::setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
        typed_ = session_.home() / "typed.txt";
        // Raw mode without echo lets control bytes such as 0x01 through untouched and passes each
        // byte on without waiting for a newline. The shell opens the output file only after stty
        // has run, so once the file exists the mode is set.
        session_.start("foot", {"-T", "target", "sh", "-c",
                                QString::fromStdString("stty raw -echo; exec cat > '" +
                                                       typed_.string() + "'")});
        // Keys go to the window that has the focus, so nothing may be typed before foot has it.
        ASSERT_TRUE(eventually([&] { return session_.focused_name() == "target"; }, 20s))
            << session_.log_tail();
        // cat has the terminal once the file exists.
        ASSERT_TRUE(eventually([&] { return fs::exists(typed_); }));
    }

    // Runs after a failed or skipped SetUp too, so the next test does not inherit the socket of a
    // session that has ended.
    void TearDown() override { ::unsetenv("WAYLAND_DISPLAY"); }

    testing::WaylandSession session_;
    fs::path typed_;
};

// One keyboard types all the texts and the file only grows, so each round compares everything
// received so far. A late or repeated byte from an earlier text fails the round as well.
TEST_F(VirtualKeyboardDesktop, TypesAnyCharacterIntoTheFocusedWaylandWindow) {
    platform::wayland::VirtualKeyboard keyboard;
    ASSERT_TRUE(keyboard.available());
    std::string expected;
    for (const std::u16string& text :
         {std::u16string(u"Hello, world"), std::u16string(u" Grüße, naïve façade"),
          std::u16string(u" 你好世界 Привет"), std::u16string(u" 😀🎉 𝄞"),
          std::u16string(u" tab\there")}) {
        auto result = keyboard.type(typed(text));
        ASSERT_TRUE(result.ok()) << platform::to_string(result.error());
        // The result counts events, not characters: "Hello, world" has 12 units and gives 24.
        EXPECT_EQ(*result, text.size() * 2);
        expected += utf8(text);
        EXPECT_TRUE(eventually([&] { return read_file(typed_) == expected; }))
            << "typed: '" << read_file(typed_) << "'\nexpected: '" << expected << "'";
    }
}

// More distinct characters than one keymap holds arrive in order all the same.
TEST_F(VirtualKeyboardDesktop, ManyDistinctCharactersArriveInOrder) {
    // 300 consecutive characters from U+4E00, three UTF-8 bytes each, so 900 bytes in all. As no
    // character repeats, a lost or swapped one changes the file.
    std::u16string text;
    for (char16_t c = 0x4e00; c < 0x4e00 + 300; ++c) {
        text.push_back(c);
    }
    platform::wayland::VirtualKeyboard keyboard;
    auto result = keyboard.type(typed(text));
    ASSERT_TRUE(result.ok()) << platform::to_string(result.error());
    EXPECT_TRUE(eventually([&] { return read_file(typed_) == utf8(text); }))
        << "typed " << read_file(typed_).size() << " bytes of " << utf8(text).size();
}

// The session's typing: a Wayland-native window in front (no X window has the focus) gets the
// virtual keyboard's keys, an X window in front XTest's (here a scripted stand-in).
TEST_F(VirtualKeyboardDesktop, WaylandWindowsGetTheVirtualKeyboardAndXWindowsXTest) {
    // The test keeps its own pointers to the fakes, to change the foreground window and to read
    // the recorded batches while the typing object uses them.
    auto x11 = std::make_shared<testing::FakeInputSynthesis>();
    auto x_windows =
        std::make_shared<testing::FakeTopLevelWindows>(std::vector<testing::FakeWindow>{});
    platform::WaylandInputSynthesis typing(x11, x_windows,
                                           std::make_shared<platform::wayland::VirtualKeyboard>());
    EXPECT_TRUE(typing.reach().wayland_session);
    EXPECT_TRUE(typing.reach().wayland_windows);

    // Zero means that no X window is in front, which sends the keys to the virtual keyboard.
    x_windows->foreground_window = 0;
    auto typed_here = typing.send_input(typed(u"wayland ✓"));
    ASSERT_TRUE(typed_here.ok()) << platform::to_string(typed_here.error());
    EXPECT_TRUE(eventually([&] { return read_file(typed_) == "wayland ✓"; })) << read_file(typed_);
    EXPECT_TRUE(x11->batches.empty());

    // A window id other than zero turns the same object over to the X11 side.
    x_windows->foreground_window = 0x400001;
    ASSERT_TRUE(typing.send_input(typed(u"x11")).ok());
    ASSERT_EQ(x11->batches.size(), 1u);
    EXPECT_EQ(x11->batches[0].events, typed(u"x11"));
    // That something does not happen cannot be polled for: the file already holds the right text,
    // so eventually() would succeed at once. The pause gives stray keys time to show up.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(read_file(typed_), "wayland ✓") << "the X window's keys went to foot";
}

// A chord one event at a time, as keybd_event sends it: Control held across the calls, so
// foot reads Ctrl+A (0x01), then a plain "a".
TEST_F(VirtualKeyboardDesktop, AChordOneEventAtATimeKeepsItsModifier) {
    platform::WaylandInputSynthesis typing(
        std::make_shared<testing::FakeInputSynthesis>(),
        std::make_shared<testing::FakeTopLevelWindows>(std::vector<testing::FakeWindow>{}),
        std::make_shared<platform::wayland::VirtualKeyboard>());
    typing.keybd_event(platform::VIRTUAL_KEY_CONTROL, 0, 0);
    typing.keybd_event(platform::VIRTUAL_KEY_A, 0, 0);
    typing.keybd_event(platform::VIRTUAL_KEY_A, 0, platform::KEY_EVENT_KEYUP);
    typing.keybd_event(platform::VIRTUAL_KEY_CONTROL, 0, platform::KEY_EVENT_KEYUP);
    // Control was released just before, so this press must give a plain letter; a modifier left
    // down would give 0x01 again.
    typing.keybd_event(platform::VIRTUAL_KEY_A, 0, 0);
    typing.keybd_event(platform::VIRTUAL_KEY_A, 0, platform::KEY_EVENT_KEYUP);
    // The two parts are joined at run time because in one literal "\x01a" the letter would count
    // as a hex digit and give the single byte 0x1A. On failure the bytes are printed as numbers,
    // as 0x01 would not be visible.
    EXPECT_TRUE(eventually([&] { return read_file(typed_) == std::string("\x01") + "a"; })) << [&] {
        std::string bytes;
        for (unsigned char c : read_file(typed_)) {
            bytes += std::to_string(c) + " ";
        }
        return "typed: " + bytes;
    }();
}

// Uses no fixture, so it runs on machines without sway too. The socket path leads nowhere, and the
// variable is set before either keyboard is created.
TEST(VirtualKeyboardWithoutCompositor, SaysItIsNotSupported) {
    ::setenv("WAYLAND_DISPLAY", "/nonexistent/wayland-0", 1);
    platform::wayland::VirtualKeyboard keyboard;
    EXPECT_FALSE(keyboard.available());
    auto result = keyboard.type(typed(u"x"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, platform::ERROR_CODE_NOT_SUPPORTED);
    // A session whose compositor offers no virtual keyboard says so.
    platform::WaylandInputSynthesis typing(
        std::make_shared<testing::FakeInputSynthesis>(),
        std::make_shared<testing::FakeTopLevelWindows>(std::vector<testing::FakeWindow>{}),
        std::make_shared<platform::wayland::VirtualKeyboard>());
    // Being in a Wayland session and being able to type into its windows are reported separately:
    // here the first holds and the second does not.
    EXPECT_TRUE(typing.reach().wayland_session);
    EXPECT_FALSE(typing.reach().wayland_windows);
    ::unsetenv("WAYLAND_DISPLAY");
}

}  // namespace
}  // namespace dorvella

// The Qt application object is created before the first test and outlives the last one, so the Qt
// code used by the session has it throughout.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
