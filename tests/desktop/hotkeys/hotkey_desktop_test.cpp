// The global hotkey on a real X server (Xvfb) with a window manager (icewm): the X11 keyboard
// hook and key state under the hotkey manager, driven by xdotool, with an xterm that has the
// focus and writes every byte it receives to a file.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <memory>
#include <thread>

#include "config/config_manager.h"
#include "desktop_session.h"
#include "fake_data_protection.h"
#include "fake_window_services.h"
#include "log_capture.h"
#include "platform/os.h"
#include "services/system/keystrand_hotkey_manager.h"
#include "temp_dir/temp_dir.h"
#include "ui/windows/floating_window/answer_delivery.h"
#include "ui/windows/floating_window/modular_floating_window.h"

// Xlib's macros (None, Bool, Status) clash with Qt and GoogleTest: included last.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace dorvella {
namespace {

using namespace std::chrono_literals;

template <typename Predicate>
bool spin_until(Predicate done, std::chrono::milliseconds timeout = 5000ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeout.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(2ms);
    }
    return done();
}

void spin_for(std::chrono::milliseconds duration) {
    spin_until([] { return false; }, duration);
}

// Runs xdotool with `args` while the event loop keeps serving the hook.
void xdotool(const QStringList& args) {
    QProcess process;
    process.start("xdotool", args);
    ASSERT_TRUE(process.waitForStarted(5000)) << process.errorString().toStdString();
    ASSERT_TRUE(spin_until([&] { return process.state() == QProcess::NotRunning; }))
        << "xdotool did not finish";
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

class RecordingWindow : public IHotkeyWindow {
public:
    void capture_window_context() override { calls.push_back("capture"); }
    void show_at_cursor(bool clear_content) override {
        calls.push_back(clear_content ? "show cleared" : "show kept");
        if (on_show) {
            on_show();
        }
    }
    void toggle_dictation() override { calls.push_back("dictation"); }
    void show_for_agent(const std::string& agent_key) override {
        calls.push_back("agent " + agent_key);
    }
    std::vector<std::string> calls;
    std::function<void()> on_show;
};

const std::vector<std::string> SHOWN = {"capture", "show cleared"};

// xdotool releases the modifiers half this delay after the key. The action runs only while
// the hotkey's modifiers are still held when the event loop gets to it, so on a busy machine
// xdotool's default (6 ms) can drop the press, as a person never would.
const QString CHORD_DELAY_MS = "200";

class HotkeyDesktop : public testing::DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        typed_path = dir / "typed";
        testing::write_file(typed_path, "");
        // Raw mode: every byte the terminal receives reaches the file at once.
        auto xterm = desktop().start_xterm(
            "Hotkey target", {"-xrm", "XTerm*metaSendsEscape: true", "-e", "sh", "-c",
                              "stty raw -echo; exec cat > '" + typed_path.string() + "'"});
        ASSERT_TRUE(xterm);
        ASSERT_TRUE(testing::eventually([&] { return desktop().active_window() == *xterm; }))
            << "the xterm never got the focus";
        os = std::make_unique<platform::Os>(platform::system_os());
    }

    void TearDown() override {
        KeystrandHotkeyManager::release_instance();
        os.reset();  // closes the X connection while the server still runs
        DesktopTest::TearDown();
    }

    KeystrandHotkeyManager& start(const std::string& hotkeys) {
        testing::write_file(dir / "settings.toml", "[hotkeys]\n" + hotkeys);
        config = std::make_unique<ConfigManager>(dir.path(),
                                                 std::make_shared<testing::FakeDataProtection>());
        auto& manager = KeystrandHotkeyManager::instance(config.get(), &window, os->keyboard_hook,
                                                         os->key_state);
        QObject::connect(&manager, &KeystrandHotkeyManager::hotkey_triggered,
                         [this](const QString& text) { triggered.push_back(text.toStdString()); });
        QObject::connect(&manager, &KeystrandHotkeyManager::hotkey_unavailable,
                         [this](const QString& text, const QString& reason) {
                             unavailable.push_back(text.toStdString());
                             reasons.push_back(reason.toStdString());
                         });
        EXPECT_TRUE(manager.enable());
        EXPECT_TRUE(manager.register_hotkeys());
        return manager;
    }

    // Types a marker into the focused window and waits for it: everything the terminal got
    // before the marker is then in the file. The marker is a key of the current layout
    // (xdotool would otherwise remap a spare key for it for a moment, and a terminal that
    // reads the new mapping late gets nothing): "#" by default, a digit under a layout
    // without "#".
    std::string typed_before_marker(const QString& key = "numbersign", char marker = '#') {
        xdotool({"key", key});
        std::string text;
        bool seen = spin_until([&] {
            text = testing::read_file(typed_path);
            return text.find(marker) != std::string::npos;
        });
        EXPECT_TRUE(seen) << "the marker never reached the xterm; got '" << text << "'";
        return text.substr(0, text.find(marker));
    }

    // The state of the lock modifiers as the server has it.
    unsigned int pointer_modifiers() {
        Window root = 0;
        Window child = 0;
        int x = 0;
        int y = 0;
        int wx = 0;
        int wy = 0;
        unsigned int mask = 0;
        XQueryPointer(desktop().display(), DefaultRootWindow(desktop().display()), &root, &child,
                      &x, &y, &wx, &wy, &mask);
        return mask;
    }

    testing::TempDir dir;
    std::filesystem::path typed_path;
    std::unique_ptr<platform::Os> os;
    std::unique_ptr<ConfigManager> config;
    RecordingWindow window;
    std::vector<std::string> triggered;
    std::vector<std::string> unavailable;
    std::vector<std::string> reasons;
};

TEST_F(HotkeyDesktop, TheHotkeyShowsTheWindowAndItsKeyNeverReachesTheFocusedApplication) {
    start("show_floating_window = \"win+alt+o\"\n");
    xdotool({"key", "--delay", CHORD_DELAY_MS, "super+alt+o"});
    ASSERT_TRUE(spin_until([&] { return window.calls == SHOWN; }))
        << "the window was not shown: " << window.calls.size() << " calls";
    EXPECT_EQ(triggered, std::vector<std::string>{"win+alt+o"});
    EXPECT_EQ(typed_before_marker(), "") << "the swallowed key reached the xterm";
}

TEST_F(HotkeyDesktop, AnExtraModifierDoesNotMatchAndTheKeyReachesTheFocusedApplication) {
    start("show_floating_window = \"win+alt+o\"\n");
    xdotool({"key", "--delay", CHORD_DELAY_MS, "super+alt+shift+o"});
    // Alt sends an escape first in this xterm; Super is not passed on by it.
    EXPECT_EQ(typed_before_marker(), "\x1bO");
    spin_for(50ms);
    EXPECT_TRUE(window.calls.empty());
    EXPECT_TRUE(triggered.empty());
}

TEST_F(HotkeyDesktop, TheHotkeyWorksWithTheLockKeysOn) {
    start("show_floating_window = \"win+alt+o\"\n");
    struct Step {
        const char* toggle;
        unsigned int mask;
    } steps[] = {{"Num_Lock", Mod2Mask}, {"Caps_Lock", LockMask}, {"Num_Lock", Mod2Mask}};
    int expected_shows = 0;
    for (const Step& step : steps) {
        unsigned int before = pointer_modifiers() & step.mask;
        xdotool({"key", step.toggle});
        ASSERT_TRUE(testing::eventually([&] { return (pointer_modifiers() & step.mask) != before; },
                                        2000ms))
            << step.toggle << " did not toggle";
        xdotool({"key", "--delay", CHORD_DELAY_MS, "super+alt+o"});
        ++expected_shows;
        EXPECT_TRUE(spin_until([&] { return window.calls.size() == 2u * expected_shows; }))
            << "with " << step.toggle << " toggled (modifier mask now " << pointer_modifiers()
            << ")";
    }
    EXPECT_EQ(typed_before_marker(), "");
}

TEST_F(HotkeyDesktop, ACombinationHeldByAnotherClientIsReportedAndTheOthersKeepWorking) {
    Display* other = desktop().display();
    Window root = DefaultRootWindow(other);
    KeyCode o = XKeysymToKeycode(other, XK_o);
    XGrabKey(other, o, Mod4Mask | Mod1Mask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    testing::LogCapture log;
    start("show_floating_window = \"win+alt+o\"\nsecond = \"ctrl+alt+k\"\n");
    EXPECT_EQ(unavailable, std::vector<std::string>{"win+alt+o"});
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_NE(reasons[0].find("Another application already uses win+alt+o"), std::string::npos);
    ASSERT_NE(KeystrandHotkeyManager::existing(), nullptr);
    EXPECT_TRUE(KeystrandHotkeyManager::existing()->is_enabled());

    // The other client gets the press; this program neither sees nor shows anything.
    xdotool({"key", "--delay", CHORD_DELAY_MS, "super+alt+o"});
    EXPECT_TRUE(testing::eventually(
        [&] {
            while (XPending(other)) {
                XEvent event;
                XNextEvent(other, &event);
                if (event.type == KeyPress && event.xkey.keycode == o) {
                    return true;
                }
            }
            return false;
        },
        3000ms))
        << "the other client's grab did not get the press";
    spin_for(100ms);
    EXPECT_TRUE(window.calls.empty());

    xdotool({"key", "--delay", CHORD_DELAY_MS, "ctrl+alt+k"});
    EXPECT_TRUE(spin_until([&] { return triggered == std::vector<std::string>{"ctrl+alt+k"}; }));
    EXPECT_TRUE(
        log.contains("ERROR - Hotkey unavailable: win+alt+o: Another application "
                     "already uses win+alt+o"))
        << log.text();
}

TEST_F(HotkeyDesktop, TheHookIsServedWhileTheWindowWaitsInANestedEventLoop) {
    start("show_floating_window = \"win+alt+o\"\n");
    bool nested_running = false;
    int shows_inside = 0;
    window.on_show = [&] {
        if (nested_running) {
            ++shows_inside;
            return;
        }
        // Like a window that waits for its processing or its injection without blocking.
        QEventLoop nested;
        QTimer::singleShot(5000, &nested, &QEventLoop::quit);
        nested_running = true;
        auto quit_when_done = QObject::connect(
            KeystrandHotkeyManager::existing(), &KeystrandHotkeyManager::hotkey_triggered, &nested,
            [&] { QTimer::singleShot(0, &nested, &QEventLoop::quit); });
        nested.exec();
        QObject::disconnect(quit_when_done);
        nested_running = false;
    };
    QProcess presses;
    presses.start("xdotool", {"key", "--delay", CHORD_DELAY_MS, "super+alt+o", "sleep", "0.3",
                              "key", "--delay", CHORD_DELAY_MS, "super+alt+o"});
    ASSERT_TRUE(presses.waitForStarted(5000));
    EXPECT_TRUE(spin_until([&] { return presses.state() == QProcess::NotRunning; }));
    EXPECT_TRUE(spin_until([&] { return window.calls.size() == 4u; }));
    EXPECT_EQ(shows_inside, 1) << "the second press was not served during the nested loop";
    EXPECT_EQ(typed_before_marker(), "");
}

// The floating window's Enter waits for the model: meanwhile the hook must still be served
// (a press not answered in time stalls every application's keyboard, and Windows drops the
// hook). The hotkey is pressed while a slow model call is in flight.
TEST_F(HotkeyDesktop, TheHookIsServedWhileTheFloatingWindowWaitsForTheModel) {
    testing::FakeAgents agents;
    agents.delay = 3000ms;
    testing::FakeInjection injection;
    ui::AnswerDelivery delivery(&injection, std::make_shared<windows_utils::QtClipboardAccess>());
    ui::FloatingWindowServices services;
    services.agents = &agents;
    services.screens = std::make_unique<testing::FakeScreens>();
    ui::ModularFloatingWindow floating(std::move(services));
    delivery.serve(floating);
    floating.show_at_cursor(true);
    floating.set_text("hello");

    start("show_floating_window = \"win+alt+o\"\n");
    bool in_flight_at_show = false;
    window.on_show = [&] { in_flight_at_show = floating.is_enter_in_flight(); };
    QTest::keyClick(floating.widgets().input, Qt::Key_Return);
    ASSERT_TRUE(floating.is_enter_in_flight());

    xdotool({"key", "--delay", CHORD_DELAY_MS, "super+alt+o"});
    EXPECT_TRUE(spin_until([&] { return window.calls == SHOWN; }));
    EXPECT_TRUE(in_flight_at_show) << "the press was served only after the model answered";
    EXPECT_TRUE(spin_until([&] { return !injection.injected.empty(); }, 10000ms));
    EXPECT_EQ(injection.injected, std::vector<std::string>{"processed:translation:hello"});
    EXPECT_EQ(typed_before_marker(), "");
}

// A layout without Latin letters has no key for "o": the letter is the key at its US place,
// as a Windows virtual-key code is, so the hotkey is grabbed and the press of that key (which
// this layout types as "щ") is seen as Ctrl+Alt+O and swallowed.
TEST_F(HotkeyDesktop, UnderACyrillicLayoutALetterIsTheKeyAtItsUsPlace) {
    QProcess layout;
    layout.start("setxkbmap", {"-display", QString::fromStdString(desktop().display_name()), "ru"});
    ASSERT_TRUE(layout.waitForFinished(10000));
    ASSERT_EQ(layout.exitCode(), 0) << layout.readAllStandardError().toStdString();
    XSync(desktop().display(), False);

    start("show_floating_window = \"ctrl+alt+o\"\n");
    EXPECT_TRUE(unavailable.empty()) << reasons.at(0);
    xdotool({"key", "--delay", CHORD_DELAY_MS, "ctrl+alt+Cyrillic_shcha"});
    ASSERT_TRUE(spin_until([&] { return window.calls == SHOWN; }))
        << "the press at the place of O was not seen";
    EXPECT_EQ(triggered, std::vector<std::string>{"ctrl+alt+o"});
    EXPECT_EQ(typed_before_marker("1", '1'), "") << "the swallowed key reached the xterm";
}

TEST_F(HotkeyDesktop, AKeyboardMappingChangeMovesTheGrabToTheKeysNewKeycode) {
    start("show_floating_window = \"win+alt+o\"\n");
    Display* display = desktop().display();
    KeyCode old_code = XKeysymToKeycode(display, XK_o);
    // A keycode without symbols takes over "o"; the old one loses it.
    const int spare = testing::spare_keycode(display);
    ASSERT_NE(spare, 0) << "no free keycode";
    KeySym o_syms[2] = {XK_o, XK_O};
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(display, spare, 2, o_syms, 1);
    XChangeKeyboardMapping(display, old_code, 2, none, 1);
    XSync(display, False);
    // Until the program has seen the change, xdotool's press would reach the xterm; the
    // program re-grabs as soon as the notification arrives.
    spin_for(300ms);

    xdotool({"key", "--delay", CHORD_DELAY_MS, "super+alt+o"});
    EXPECT_TRUE(spin_until([&] { return window.calls == SHOWN; }))
        << "the press on the new keycode " << spare << " was not seen";
    EXPECT_EQ(typed_before_marker(), "");
}

}  // namespace
}  // namespace dorvella

int main(int argc, char** argv) {
    // The hook talks to the test's X server through its own connection; the floating window of
    // one test needs widgets but no screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
