// The Windows program as a user runs it, under Wine: the program folder as built (its DLLs and
// plugins beside the programs), a settings file for a chat server on 127.0.0.1.
//
//   first start      no key yet: the credentials dialog; "Login" opens the browser, which
//                    completes the login through the zondrel: URL the program registered, handed
//                    over to the running program over the named pipe; then "Dorvella Tool
//                    started";
//   the hotkey       pressed with SendInput over notepad, shows the floating window; text typed
//                    into it reaches the chat server with the login's key;
//   a second start   (the user went back to notepad) brings the window forward and exits 0;
//   Enter            types the answer into notepad (read back with WM_GETTEXT);
//   the tray         its menu opens the settings dialog, and its "Exit" ends the program:
//                    "Application shutdown complete";
//   WM_CLOSE         to the program's hidden window ends it too (a second test).
//
// The run script (run_under_wine.sh --program) gives the program folder, a fake browser on the
// Linux side and its log, in DORVELLA_PROGRAM_DIR, DORVELLA_BROWSER_LOG and DORVELLA_LOGIN_KEY.
// With DORVELLA_SCREENSHOT_DIR set, the screen is saved there as BMP files along the way.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "local_chat_server.h"
#include "platform/input_synthesis.h"
#include "platform/win32/input_synthesis_win32.h"
#include "platform/win32/quit_signals_win32.h"
#include "platform/win32/top_level_windows_win32.h"
#include "platform/win32/win32_error.h"
#include "program_test_support.h"
#include "temp_dir/temp_dir.h"
#include "win32_test_support.h"

namespace dorvella::testing {
namespace {

namespace fs = std::filesystem;

const std::wstring WINDOW_TITLE = L"Dorvella Tool";
const std::wstring DIALOG_TITLE = L"API Credentials Required";
const std::wstring SETTINGS_TITLE = L"Dorvella - Settings";
const std::u16string TYPED = u"Hello wine";

int count(const std::string& text, const std::string& needle) {
    int found = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++found;
    }
    return found;
}

std::string utf8(std::u16string_view text) {
    return platform::win32::to_utf8(std::wstring(text.begin(), text.end()));
}

// A mouse click with `button` (MOUSEEVENTF_RIGHTDOWN or MOUSEEVENTF_LEFTDOWN) at a point of the
// screen.
void click_at(POINT point, DWORD button_down) {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    INPUT inputs[3] = {};
    for (INPUT& input : inputs) {
        input.type = INPUT_MOUSE;
    }
    inputs[0].mi.dx = static_cast<LONG>(point.x * 65535 / (width - 1));
    inputs[0].mi.dy = static_cast<LONG>(point.y * 65535 / (height - 1));
    inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    inputs[1].mi.dwFlags = button_down;
    inputs[2].mi.dwFlags = button_down << 1;  // the matching button-up flag
    SendInput(1, &inputs[0], sizeof(INPUT));
    pump_for(100);
    SendInput(2, &inputs[1], sizeof(INPUT));
}

class ProgramRun : public NotepadTest {
protected:
    void SetUp() override {
        NotepadTest::SetUp();
        program_ = fs::path(environment(L"DORVELLA_PROGRAM_DIR"));
        browser_log_ = fs::path(environment(L"DORVELLA_BROWSER_LOG"));
        login_key_ = platform::win32::to_utf8(environment(L"DORVELLA_LOGIN_KEY"));
        ASSERT_TRUE(fs::exists(program_ / "dorvella.exe")) << "DORVELLA_PROGRAM_DIR: " << program_;
        ASSERT_FALSE(login_key_.empty()) << "DORVELLA_LOGIN_KEY is not set";
        ASSERT_TRUE(chat_.listening());
        log_start_ = logs().size();
    }

    std::wstring exe() const { return L"\"" + (program_ / "dorvella.exe").wstring() + L"\""; }

    // Every log file of the program: its own folder's log/ (a portable folder) and the user's
    // log folder.
    std::string logs() const {
        std::string text;
        const std::wstring local = environment(L"LOCALAPPDATA");
        for (const fs::path& dir :
             {program_ / "log",
              local.empty() ? fs::path() : fs::path(local) / "Dorvella" / "log"}) {
            std::error_code ec;
            if (dir.empty() || !fs::is_directory(dir, ec)) {
                continue;
            }
            for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
                if (entry.is_regular_file(ec)) {
                    text += read_file(entry.path());
                }
            }
        }
        return text;
    }

    // What the program logged since this test began (the log files outlive a test).
    std::string new_logs() const {
        const std::string all = logs();
        return all.size() > log_start_ ? all.substr(log_start_) : std::string();
    }

    bool logged(const std::string& line, DWORD timeout_ms = 60000) const {
        return pump_until([&] { return new_logs().find(line) != std::string::npos; }, timeout_ms);
    }

    void write_settings(const std::string& extra) const {
        write_file(program_ / "settings.toml",
                   "[ai_services]\nai_gateway_url = \"" + chat_.base_url() + "/v1\"\n" + extra +
                       "[auth]\nfrontend_url = \"" + chat_.base_url() + "\"\n" +
                       "[hotkeys]\nshow_floating_window = \"ctrl+alt+o\"\n");
    }

    // Opens the tray icon's menu with a right click on the icon. Wine shows the icons in a window
    // of its own when the desktop has no notification area; the icon is its first. Nothing when
    // there is no such window.
    bool open_tray_menu() {
        const HWND tray = FindWindowW(L"__winex11_standalone_tray", nullptr);
        if (tray == nullptr) {
            return false;
        }
        ShowWindow(tray, SW_SHOWNA);
        RECT rect{};
        GetWindowRect(tray, &rect);
        const int icon = rect.bottom - rect.top;  // the icons are square, side by side
        click_at(POINT{rect.left + icon / 2, rect.top + icon / 2}, MOUSEEVENTF_RIGHTDOWN);
        return true;
    }

    bool foreground_is(HWND window, DWORD timeout_ms = 10000) {
        return pump_until([&] { return GetForegroundWindow() == window; }, timeout_ms);
    }

    // Keys held down for a moment before they are released, as a person presses a chord: the
    // hotkey's check sees the modifiers still down.
    void press_chord(std::initializer_list<std::uint16_t> keys) {
        const std::vector<std::uint16_t> list(keys);
        const auto events = chord_events(input_, list);
        const std::size_t half = events.size() / 2;
        ASSERT_TRUE(input_.send_input(std::span(events).first(half)));
        pump_for(200);
        ASSERT_TRUE(input_.send_input(std::span(events).subspan(half)));
    }

    std::size_t log_start_ = 0;
    fs::path program_;
    fs::path browser_log_;
    std::string login_key_;
    LocalChatServer chat_;
    platform::Win32InputSynthesis input_;
};

TEST_F(ProgramRun, LoginHotkeyTypingSecondStartTrayAndExit) {
    write_settings("");

    // --- first start: no key, the login through the browser and the URL scheme ---
    ChildProcess program = ChildProcess::start(exe());
    ASSERT_TRUE(program.started());
    HWND dialog = nullptr;
    ASSERT_TRUE(
        pump_until([&] { return (dialog = visible_window(DIALOG_TITLE)) != nullptr; }, 60000))
        << "no credentials dialog\n"
        << describe_windows();
    if (!foreground_is(dialog, 5000)) {
        note_wine_difference("the credentials dialog was not the foreground window on its own");
        SetForegroundWindow(dialog);
        ASSERT_TRUE(foreground_is(dialog));
    }
    EXPECT_EQ(new_logs().find("Dorvella Tool started"), std::string::npos)
        << "the program started before the login";
    pump_for(500);
    screenshot("windows_credentials_dialog");
    // "Login" has the focus.
    press_chord({VK_SPACE});
    ASSERT_TRUE(logged("Authentication callback processed successfully"))
        << "browser: " << read_file(browser_log_) << "\n"
        << new_logs();
    EXPECT_EQ(read_file(browser_log_), chat_.base_url() +
                                           "/login?from=windows&redirect_uri=zondrel://auth/"
                                           "callback\n");
    ASSERT_TRUE(logged("Dorvella Tool started")) << new_logs();

    // --- the hotkey over notepad, then typing ---
    ASSERT_TRUE(notepad().bring_to_front(windows_));
    press_chord({VK_CONTROL, VK_MENU, 'O'});
    HWND window = nullptr;
    ASSERT_TRUE(
        pump_until([&] { return (window = visible_window(WINDOW_TITLE)) != nullptr; }, 20000))
        << "the hotkey showed no window\n"
        << describe_windows() << new_logs();
    ASSERT_TRUE(foreground_is(window)) << "the floating window did not take the focus";
    pump_for(300);
    ASSERT_TRUE(input_.send_input(unicode_typing_events(TYPED)));
    const std::string typed = utf8(TYPED);
    ASSERT_TRUE(pump_until(
        [&] {
            for (const ChatRequest& request : chat_.requests()) {
                if (request.user_text == typed && request.answered) {
                    return true;
                }
            }
            return false;
        },
        30000))
        << chat_.requests().size() << " requests\n"
        << new_logs();
    const std::vector<ChatRequest> requests = chat_.requests();
    EXPECT_EQ(requests.back().path, "/v1/chat/completions");
    EXPECT_EQ(requests.back().authorization, "Bearer " + login_key_);
    EXPECT_TRUE(requests.back().stream) << "answers are streamed unless the settings say not to";
    pump_for(1000);  // the answer reaches the window
    screenshot("windows_floating_window");

    // --- the user goes back to notepad; a second start brings the window forward and exits ---
    ASSERT_TRUE(notepad().bring_to_front(windows_));
    ChildProcess second = ChildProcess::start(exe());
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait(30000), std::optional<DWORD>(0)) << new_logs();
    EXPECT_TRUE(logged("Activated existing instance window", 10000)) << new_logs();
    EXPECT_FALSE(program.wait(0).has_value()) << "the running program ended";
    ASSERT_TRUE(foreground_is(window)) << describe_windows();

    // --- Enter types the answer into the application the hotkey was pressed in ---
    // Wine shows tray icons in a window of its own when the desktop has no notification area,
    // and that window takes the focus when the floating window hides (on Windows the window
    // below it, notepad here, gets the focus). The test hides Wine's tray window.
    if (const HWND tray = FindWindowW(L"__winex11_standalone_tray", nullptr); tray != nullptr) {
        note_wine_difference(
            "the tray icon is in Wine's own tray window, which the test hides so that it does "
            "not take the focus when the floating window hides");
        ShowWindow(tray, SW_HIDE);
    }
    press_chord({VK_RETURN});
    const std::wstring answer = platform::win32::to_wide(LocalChatServer::answer_to(typed));
    EXPECT_TRUE(pump_until([&] { return notepad().text() == answer; }, 15000))
        << "notepad: " << platform::win32::to_utf8(notepad().text()) << "\n"
        << describe_windows() << new_logs();

    // --- the tray: the settings dialog, then "Exit" ---
    // The menu: Show Floating Window, Recent Answers, Switch Model, Settings..., About
    // (disabled), Exit.
    if (!open_tray_menu()) {
        note_wine_difference("no tray window of Wine's own: the tray is not checked");
        const HWND hidden = quit_window();
        ASSERT_NE(hidden, nullptr);
        ASSERT_TRUE(PostMessageW(hidden, WM_CLOSE, 0, 0));
    } else {
        pump_for(700);
        press_chord({VK_DOWN});
        press_chord({VK_DOWN});
        press_chord({VK_DOWN});
        press_chord({VK_DOWN});
        press_chord({VK_RETURN});
        HWND settings = nullptr;
        ASSERT_TRUE(pump_until(
            [&] { return (settings = visible_window(SETTINGS_TITLE)) != nullptr; }, 20000))
            << "the tray's Settings... showed no dialog\n"
            << describe_windows();
        pump_for(1000);
        screenshot("windows_settings");
        PostMessageW(settings, WM_CLOSE, 0, 0);
        ASSERT_TRUE(pump_until([&] { return visible_window(SETTINGS_TITLE) == nullptr; }, 10000));

        ASSERT_TRUE(open_tray_menu());
        pump_for(700);
        press_chord({VK_UP});  // from no item, Up selects the last: Exit
        press_chord({VK_RETURN});
    }
    EXPECT_EQ(program.wait(30000), std::optional<DWORD>(0)) << new_logs();
    EXPECT_TRUE(logged("Application shutdown complete", 5000)) << new_logs();
    EXPECT_EQ(count(new_logs(), "Application shutdown complete"), 1);

    // No log holds the key.
    const std::string all = logs();
    EXPECT_FALSE(all.empty());
    EXPECT_EQ(all.find(login_key_), std::string::npos);
}

// An installer (or `taskkill` without /F) closes a running program by sending WM_CLOSE to its
// top-level windows; the tray program ends in its orderly way.
TEST_F(ProgramRun, QuitsOnWmCloseOfItsHiddenWindow) {
    write_settings("ai_gateway_api_key = \"cfg-wine-key-0815\"\n");
    ChildProcess program = ChildProcess::start(exe());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(logged("Dorvella Tool started")) << new_logs();
    const HWND hidden = quit_window();
    ASSERT_NE(hidden, nullptr) << describe_windows();
    EXPECT_FALSE(IsWindowVisible(hidden));
    ASSERT_TRUE(PostMessageW(hidden, WM_CLOSE, 0, 0));
    EXPECT_EQ(program.wait(30000), std::optional<DWORD>(0)) << new_logs();
    EXPECT_TRUE(logged("Application shutdown complete", 5000)) << new_logs();
    EXPECT_EQ(new_logs().find("cfg-wine-key-0815"), std::string::npos);
}

}  // namespace
}  // namespace dorvella::testing
