// A user's whole session with the real program, as a person plays it on an Xvfb desktop with
// icewm: the program started with settings that point at a local chat server; the hotkey in
// an xterm that writes what it receives to a file; typing, the answer, another agent chosen
// with the keyboard, Enter typing the answer into the xterm; Escape, the tray's "Show Floating
// Window" and the hotkey again; a login through the account page of the settings, a fake
// browser and a second `dorvella --url-callback` process; a new hotkey applied in the
// settings; the same writing again under a Cyrillic keyboard layout into a Qt text box; and
// the quit from the tray menu. Every wait is for something the desktop, the files or the chat
// server shows, with a generous limit. The pictures it takes along the way (artifacts/app)
// are those of the README and docs/user-guide/.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_fixture.h"

namespace dorvella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::AppDesktop;
using testing::CHORD_DELAY_MS;
using testing::CONFIG_KEY;
using testing::count;
using testing::eventually;
using testing::LOGIN_KEY;
using testing::read_file;
using testing::ScreenRect;
using testing::SETTINGS_TITLE;
using testing::WINDOW_TITLE;
using testing::write_file;
using testing::xdotool;

// The built-in agents in the order of the window's selector, with prompts of the test's own
// (so that a request shows which agent made it) and the answers the chat server gives them.
struct Agent {
    std::string key;
    std::string prompt;
    std::string answer_prefix;
};
const Agent AGENTS[] = {
    {"translation", "Translate the user's text into English.", "Translated: "},
    {"polish", "Polish the user's text.", "Polished: "},
    {"correction", "Correct the user's text.", "Corrected: "},
};

// What the user types in each round, key by key (xdotool's `key`, so that every character is
// a real key of the keyboard; its `type` would remap a spare key for a moment for a character
// the layout lacks, and a program that reads the new mapping late gets nothing), and the text
// that gives.
const QStringList HELLO_KEYS = {"h",          "e", "l", "l", "o",     "space", "w",
                                "odiaeresis", "r", "l", "d", "space", "U4E16", "U754C"};
const std::string HELLO = "hello w\u00f6rld \u4e16\u754c";  // "hello wörld 世界"
// The keys of ö, 世 and 界 on the test's keyboard.
const std::vector<std::string> EXTRA_KEYSYMS = {"odiaeresis", "U4E16", "U754C"};
const QStringList PRIVET_KEYS = {"Cyrillic_pe", "Cyrillic_er", "Cyrillic_i", "Cyrillic_ve",
                                 "Cyrillic_ie", "Cyrillic_te", "space",      "Cyrillic_em",
                                 "Cyrillic_i",  "Cyrillic_er"};
const std::string PRIVET =
    "\u043f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440";  // "привет мир"

// Keys that move the agent selector one item down and bring the focus back to the input box:
// from the input box, Shift+Tab three times reaches the selector (over the voice and the clear
// button), Down selects the next agent, Tab three times returns.
const QStringList NEXT_AGENT_KEYS = {"shift+Tab", "shift+Tab", "shift+Tab", "Down",
                                     "Tab",       "Tab",       "Tab"};

const auto LIMIT = 20s;  // for anything the program does in reply to the user

// The window's pictures for the documentation are taken in the first round only.
struct Round {
    const char* name;
    QString hotkey;  // the xdotool key chord that is the hotkey in this layout
    QStringList typing;
    std::string typed;
    std::size_t agent = 0;  // the selected agent when the round starts
    std::string key;        // the gateway key every request carries
    bool pictures = false;
};

class UserSession : public AppDesktop {
protected:
    void SetUp() override {
        AppDesktop::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The xterm and the text box take UTF-8 from the keyboard, on the X display.
        if (const char* locale = std::getenv("LC_ALL")) {
            previous_locale_ = locale;
        }
        ::setenv("LC_ALL", "C.UTF-8", 1);
        ::unsetenv("QT_QPA_PLATFORM");
        chat_.set_handler([this](const testing::RecordedRequest& request) {
            const auto body = request.json();
            std::string prompt;
            std::string text;
            if (body.is_object() && body.contains("messages") && body["messages"].size() == 2) {
                prompt = body["messages"][0].value("content", "");
                text = body["messages"][1].value("content", "");
            }
            std::lock_guard lock(mutex_);
            arrivals_.push_back(Clock::now());
            arrived_.notify_all();
            for (const Agent& agent : AGENTS) {
                if (agent.prompt == prompt) {
                    auto reply = testing::ChatReply::text(agent.answer_prefix + text);
                    // Long enough to see the window wait for its answer, 184 high.
                    return std::exchange(delay_next_, false) ? reply.after(1500ms) : reply;
                }
            }
            return testing::ChatReply::http_error(400, "unknown prompt");
        });
    }

    void TearDown() override {
        AppDesktop::TearDown();
        if (previous_locale_) {
            ::setenv("LC_ALL", previous_locale_->c_str(), 1);
        } else {
            ::unsetenv("LC_ALL");
        }
    }

    std::string settings_file() const {
        std::string agents;
        for (const Agent& agent : AGENTS) {
            agents += "[agents." + agent.key + "]\nprompt = \"" + agent.prompt + "\"\n";
        }
        return settings(true, agents);
    }

    Display* display() { return desktop().display(); }
    std::optional<ScreenRect> window() { return testing::window_rect(display(), WINDOW_TITLE); }
    bool window_shown() { return window().has_value(); }
    bool window_height_is(int height) {
        return eventually(
            [&] {
                auto rect = window();
                return rect && rect->height == height;
            },
            LIMIT);
    }
    bool window_hidden() {
        return eventually([&] { return !window_shown(); }, LIMIT);
    }
    // The floating window is shown and has the keyboard focus.
    bool window_focused() {
        return eventually(
            [&] {
                auto id = desktop().wait_for_window(WINDOW_TITLE, 0ms);
                return window_shown() && id && desktop().active_window() == *id;
            },
            LIMIT);
    }

    void press(const QString& chord) {
        ASSERT_EQ(xdotool({"key", "--delay", CHORD_DELAY_MS, chord}), 0) << chord.toStdString();
    }
    void keys(const QStringList& sequence) {
        for (const QString& key : sequence) {
            ASSERT_EQ(xdotool({"key", "--delay", "100", key}), 0) << key.toStdString();
        }
    }
    void type(const QString& text) {
        ASSERT_EQ(xdotool({"type", "--delay", "60", text}), 0) << text.toStdString();
    }

    // The system prompt, the user's text and the Authorization header of request `index`.
    struct Sent {
        std::string prompt;
        std::string text;
        std::string authorization;
    };
    Sent sent(std::size_t index) const {
        const auto request = chat_.requests().at(index);
        const auto body = request.json();
        return {body["messages"][0].value("content", ""), body["messages"][1].value("content", ""),
                request.header("Authorization").value_or("")};
    }
    bool requests_reach(std::size_t total) const { return chat_.wait_for_requests(total, LIMIT); }
    // When request `index` reached the server's handler (which runs just after the server
    // has recorded it).
    Clock::time_point arrival(std::size_t index) {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(arrived_.wait_for(lock, LIMIT, [&] { return arrivals_.size() > index; }));
        return arrivals_.size() > index ? arrivals_[index] : Clock::time_point{};
    }
    void delay_next_answer() {
        std::lock_guard lock(mutex_);
        delay_next_ = true;
    }

    // Opens the tray menu and picks an entry with the keyboard (Down from the top, Up from the
    // bottom): the menu's entries are "Show Floating Window", "Recent Answers", "Switch Model",
    // "Settings...", "About" (disabled, skipped) and "Exit".
    void tray_menu(const QStringList& moves, const std::string& picture = "") {
        const auto menu = open_tray_menu();
        ASSERT_TRUE(menu) << "the tray menu did not open";
        if (!picture.empty()) {
            // The menu with the notification area below it.
            const int bottom = 768;
            screenshot(picture, ScreenRect{menu->x - 24, menu->y - 8, menu->width + 48,
                                           bottom - (menu->y - 8)});
        }
        keys(moves);
        keys({"Return"});
        ASSERT_TRUE(eventually(
            [&] { return !testing::popup_rect(display(), testing::TRAY_ICON).has_value(); }, LIMIT))
            << "the tray menu stayed open";
    }

    void open_settings() {
        tray_menu({"Down", "Down", "Down", "Down"});
        ASSERT_TRUE(desktop().wait_for_window(SETTINGS_TITLE, LIMIT)) << "no settings dialog";
        ASSERT_TRUE(eventually(
            [&] {
                auto id = desktop().wait_for_window(SETTINGS_TITLE, 0ms);
                return id && desktop().active_window() == *id;
            },
            LIMIT))
            << "the settings dialog did not get the focus";
    }
    std::optional<ScreenRect> settings_frame() {
        return testing::frame_rect(display(), SETTINGS_TITLE);
    }

    // Steps 2 to 5 of the session in the application that has the focus: the hotkey shows
    // the empty window beside the cursor, the typed text is processed once by the selected
    // agent, the next agent (chosen with the keyboard) processes it again, and Enter types
    // that agent's answer, without a further request, into the application, whose text
    // `target` reads.
    void write_through_the_window(const Round& round, const std::function<std::string()>& target) {
        SCOPED_TRACE(round.name);
        const std::string before = target();
        const std::size_t first = chat_.request_count();

        ASSERT_EQ(xdotool({"mousemove", "300", "300"}), 0);
        press(round.hotkey);
        ASSERT_TRUE(window_focused()) << "the hotkey did not bring up the window\n"
                                      << output("app.log");
        const auto shown = window();
        ASSERT_TRUE(shown);
        // Beside the cursor (offset 10, -10), 581 wide, empty: the initial height.
        EXPECT_EQ(shown->x, 310);
        EXPECT_EQ(shown->y, 290);
        EXPECT_EQ(shown->width, 581);
        EXPECT_TRUE(window_height_is(120));
        if (round.pictures) {
            screenshot("window_initial", window());
        }

        delay_next_answer();
        ASSERT_EQ(xdotool(QStringList{"key", "--delay", "60"} + round.typing), 0);
        const auto typed_at = Clock::now();
        ASSERT_TRUE(window_height_is(184)) << "the window did not open for input";
        if (round.pictures) {
            screenshot("window_input", window());
        }
        ASSERT_TRUE(requests_reach(first + 1)) << output("app.log");
        const Agent& agent = AGENTS[round.agent];
        Sent request = sent(first);
        EXPECT_EQ(request.prompt, agent.prompt);
        EXPECT_EQ(request.text, round.typed);
        EXPECT_EQ(request.authorization, "Bearer " + round.key);
        // Processing waits for a pause in typing (0.1 s for the input, then 0.8 s); a machine
        // under load only makes it later.
        const auto pause = arrival(first) - typed_at;
        EXPECT_GE(pause, 500ms);
        std::printf("[ %s ] request %lld ms after the last key\n", round.name,
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(pause).count()));
        ASSERT_TRUE(window_height_is(232)) << "no answer shown";
        if (round.pictures) {
            screenshot("window_complete", window());
        }
        EXPECT_EQ(chat_.request_count(), first + 1) << "the text was processed more than once";

        // Another agent, chosen with the keyboard, processes the text again.
        keys(NEXT_AGENT_KEYS);
        ASSERT_TRUE(requests_reach(first + 2)) << "switching the agent processed nothing";
        const Agent& next = AGENTS[round.agent + 1];
        request = sent(first + 1);
        EXPECT_EQ(request.prompt, next.prompt);
        EXPECT_EQ(request.text, round.typed);

        // Enter types the answer to the text and agent on screen (waiting for it when it has not
        // arrived yet) without asking the model again, and hides the window.
        keys({"Return"});
        ASSERT_TRUE(window_hidden()) << "Enter did not hide the window";
        const std::string expected = before + next.answer_prefix + round.typed;
        EXPECT_TRUE(eventually([&] { return target() == expected; }, LIMIT))
            << "the target holds '" << target() << "', expected '" << expected << "'";
        EXPECT_EQ(chat_.request_count(), first + 2) << "Enter asked the model again";
    }

    std::optional<std::string> previous_locale_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Clock::time_point> arrivals_;
    bool delay_next_ = false;
};

TEST_F(UserSession, AWholeSessionFromHotkeyToQuit) {
    // 1. The program starts into the tray.
    write_file(bin() / "settings.toml", settings_file());
    QProcess& app = start("app.log");
    ASSERT_TRUE(logged("app.log", "Dorvella Tool started")) << output("app.log");
    ASSERT_TRUE(eventually([&] {
        return testing::tray_icon_center(display(), testing::TRAY_ICON).has_value();
    })) << "no tray icon";

    // The target: an xterm whose cat writes every byte it receives to a file at once.
    const fs::path out = root() / "out.txt";
    write_file(out, "");
    const auto xterm =
        desktop().start_xterm("target", {"-xrm", "XTerm*metaSendsEscape: true", "-e", "sh", "-c",
                                         "stty raw -echo; exec cat > '" + out.string() + "'"});
    ASSERT_TRUE(xterm);
    ASSERT_TRUE(eventually([&] { return desktop().active_window() == *xterm; }));
    const auto in_xterm = [&] { return read_file(out); };

    // 2 to 5.
    ASSERT_TRUE(testing::bind_keysyms(display(), EXTRA_KEYSYMS));
    write_through_the_window({"xterm", "ctrl+alt+o", HELLO_KEYS, HELLO, 0, CONFIG_KEY, true},
                             in_xterm);
    ASSERT_FALSE(HasFatalFailure()) << output("app.log");
    const std::string answered = in_xterm();

    // 6. Escape keeps the content: the tray shows it again as it was (a key typed now extends
    // the old text), the hotkey shows the window cleared.
    const std::size_t before_six = chat_.request_count();
    press("ctrl+alt+o");
    ASSERT_TRUE(window_focused());
    EXPECT_TRUE(window_height_is(120));
    type("keep this");
    ASSERT_TRUE(requests_reach(before_six + 1));
    EXPECT_EQ(sent(before_six).text, "keep this");
    ASSERT_TRUE(window_height_is(232));
    keys({"Escape"});
    ASSERT_TRUE(window_hidden());
    tray_menu({"Down"}, "tray_menu");
    ASSERT_TRUE(window_focused()) << "the tray did not show the window";
    EXPECT_TRUE(window_height_is(232)) << "the answer is no longer shown";
    type("!");
    ASSERT_TRUE(requests_reach(before_six + 2));
    EXPECT_EQ(sent(before_six + 1).text, "keep this!");
    keys({"Escape"});
    ASSERT_TRUE(window_hidden());
    ASSERT_EQ(xdotool({"mousemove", "300", "300"}), 0);
    press("ctrl+alt+o");
    ASSERT_TRUE(window_focused());
    // Cleared (the request below holds only the new text): a new session starts small and
    // empty, not tall with an empty result area.
    EXPECT_TRUE(window_height_is(120));
    type("new");
    ASSERT_TRUE(requests_reach(before_six + 3));
    EXPECT_EQ(sent(before_six + 2).text, "new");
    keys({"Escape"});
    ASSERT_TRUE(window_hidden());
    EXPECT_EQ(in_xterm(), answered) << "Escape or the tray typed something";

    // 7. Login on the account page of the settings: the fake browser hands the key over
    // through a second `dorvella --url-callback`; the next request carries it.
    open_settings();
    ASSERT_FALSE(HasFatalFailure());
    // Ctrl+Tab: from General to Authentication, the focus on the tabs; Shift+Tab goes back to
    // the page's last control, "Login".
    keys({"ctrl+Tab", "shift+Tab", "space"});
    ASSERT_TRUE(logged("app.log", "Authentication callback processed successfully"))
        << output("app.log");
    EXPECT_EQ(read_file(browser_log()),
              chat_.base_url() + "/login?from=windows&redirect_uri=zondrel://auth/callback\n");
    ASSERT_TRUE(logged("app.log", "AI service updated with new API key"));
    screenshot("settings_authentication", settings_frame());
    keys({"Escape"});
    ASSERT_TRUE(eventually([&] { return !settings_frame().has_value(); }, LIMIT));
    const std::size_t before_seven = chat_.request_count();
    press("ctrl+alt+o");
    ASSERT_TRUE(window_focused());
    type("after login");
    ASSERT_TRUE(requests_reach(before_seven + 1));
    EXPECT_EQ(sent(before_seven).authorization, "Bearer " + LOGIN_KEY);
    // Ctrl+Enter takes the shown answer without typing it and hides the window, which then
    // starts over in its initial state (Escape would keep the complete one).
    ASSERT_TRUE(window_height_is(232)) << "no answer shown";
    keys({"ctrl+Return"});
    ASSERT_TRUE(window_hidden());

    // 8. A new hotkey applied in the settings works at once; the old one is an ordinary key
    // again and reaches the xterm.
    open_settings();
    ASSERT_FALSE(HasFatalFailure());
    // Ctrl+Tab: from Authentication (the focus still on its button) to Hotkeys, where the
    // focus passes to the page's first control, the hotkey's field.
    keys({"ctrl+Tab", "ctrl+a"});
    type("ctrl+alt+y");
    screenshot("settings_hotkeys", settings_frame());
    keys({"Return"});  // OK: apply and close
    ASSERT_TRUE(eventually([&] { return !settings_frame().has_value(); }, LIMIT));
    EXPECT_NE(read_file(bin() / "settings.toml").find("show_floating_window = \"ctrl+alt+y\""),
              std::string::npos)
        << read_file(bin() / "settings.toml");
    press("ctrl+alt+y");
    ASSERT_TRUE(window_focused()) << "the new hotkey did not work\n" << output("app.log");
    keys({"Escape"});
    ASSERT_TRUE(window_hidden());
    ASSERT_EQ(xdotool({"windowactivate", "--sync", QString::number(*xterm)}), 0);
    ASSERT_TRUE(eventually([&] { return desktop().active_window() == *xterm; }, LIMIT));
    press("ctrl+alt+o");
    type("#");  // a marker: what the xterm got before it is there once the marker is
    ASSERT_TRUE(eventually([&] { return in_xterm().ends_with("#"); }, LIMIT)) << in_xterm();
    EXPECT_EQ(in_xterm(), answered + "\x1b\x0f#");
    EXPECT_FALSE(window_shown());

    // 2 to 5 again under a Cyrillic layout, into a Qt text box. The hotkey's Y is the key
    // that this layout types as "н".
    QProcess layout;
    layout.start("setxkbmap", {"-display", QString::fromStdString(desktop().display_name()), "ru"});
    ASSERT_TRUE(layout.waitForFinished(10000));
    ASSERT_EQ(layout.exitCode(), 0) << layout.readAllStandardError().toStdString();
    const fs::path box = root() / "box.txt";
    ASSERT_TRUE(desktop().start_client({TEXT_BOX_EXE, "Text box", box.string()}));
    const auto box_window = desktop().wait_for_window("Text box");
    ASSERT_TRUE(box_window);
    ASSERT_TRUE(eventually([&] { return desktop().active_window() == *box_window; }, LIMIT));
    write_through_the_window(
        {"text box, ru", "ctrl+alt+Cyrillic_en", PRIVET_KEYS, PRIVET, 1, LOGIN_KEY, false},
        [&] { return read_file(box); });
    ASSERT_FALSE(HasFatalFailure()) << output("app.log");

    // 9. Exit from the tray menu, its last entry: one shutdown, no key in any log, and the
    // instance lock and the login socket are free for the next start.
    tray_menu({"Up"});
    ASSERT_TRUE(app.waitForFinished(30000)) << output("app.log");
    EXPECT_EQ(app.exitCode(), 0);
    const std::string text = output("app.log");
    EXPECT_NE(text.find("Exit requested from system tray"), std::string::npos) << text;
    EXPECT_EQ(count(text, "Shutting down Dorvella Tool..."), 1);
    EXPECT_EQ(count(text, "Application shutdown complete"), 1);
    const std::string logs = all_logs();
    EXPECT_FALSE(logs.empty());
    EXPECT_EQ(logs.find(LOGIN_KEY), std::string::npos);
    EXPECT_EQ(logs.find(CONFIG_KEY), std::string::npos);
    const fs::path run = runtime_dir() / "dorvella";
    EXPECT_FALSE(fs::exists(run / "Dorvella_AuthCallback.sock"));
    const int lock = ::open((run / "Dorvella_Mutex.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0) << "the instance lock is still held";
    ::close(lock);
}

}  // namespace
}  // namespace dorvella

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
