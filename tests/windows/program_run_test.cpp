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
//   WM_CLOSE         to the program's hidden window ends it too (a second test);
//   a selection      in notepad, taken by an agent's hotkey (copied, since Wine has no UI
//                    Automation client), replaced by Enter, the user's clipboard (text, a private
//                    format, an image) the same afterwards; with nothing selected the clipboard
//                    is not touched (a third test).
//
// The run script (run_under_wine.sh --program) gives the program folder, a fake browser on the
// Linux side and its log, in DORVELLA_PROGRAM_DIR, DORVELLA_BROWSER_LOG and DORVELLA_LOGIN_KEY.
// With DORVELLA_SCREENSHOT_DIR set, the screen is saved there as BMP files along the way.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// The clipboard as another application leaves it: a text, a format of its own and an image,
// each read back as the user's applications would read them.
class UsersClipboard {
public:
    static constexpr const wchar_t* OWN_FORMAT = L"Dorvella Test Private Format";

    UsersClipboard()
        : owner_(CreateWindowExW(0, L"STATIC", L"user's clipboard", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, GetModuleHandleW(nullptr), nullptr)),
          own_format_(RegisterClipboardFormatW(OWN_FORMAT)) {}
    ~UsersClipboard() { DestroyWindow(owner_); }
    UsersClipboard(const UsersClipboard&) = delete;
    UsersClipboard& operator=(const UsersClipboard&) = delete;

    struct Content {
        std::optional<std::wstring> text;
        std::optional<std::string> own;  // the bytes of the private format
        // The image's width, height and pixels (0xRRGGBB, top row first).
        std::optional<std::vector<std::uint32_t>> image;
        friend bool operator==(const Content&, const Content&) = default;
    };

    // The text, four bytes of the private format (a zero among them), and a 2 x 2 image.
    static Content users() {
        return Content{L"what the user copied \u2713", std::string("ab\0d", 4),
                       std::vector<std::uint32_t>{2, 2, 0xFF0000, 0x00FF00, 0x0000FF, 0x808080}};
    }

    bool put(const Content& content) {
        if (!pump_until([&] { return OpenClipboard(owner_) != 0; }, 2000)) {
            return false;
        }
        bool ok = EmptyClipboard() != 0;
        if (content.text) {
            ok = ok && set(CF_UNICODETEXT, content.text->c_str(),
                           (content.text->size() + 1) * sizeof(wchar_t));
        }
        if (content.own) {
            ok = ok && set(own_format_, content.own->data(), content.own->size());
        }
        if (content.image) {
            // A 32-bit bottom-up DIB, as a paint program puts one.
            const auto& image = *content.image;
            BITMAPINFOHEADER header{};
            header.biSize = sizeof(header);
            header.biWidth = static_cast<LONG>(image[0]);
            header.biHeight = static_cast<LONG>(image[1]);
            header.biPlanes = 1;
            header.biBitCount = 32;
            header.biCompression = BI_RGB;
            std::string dib(reinterpret_cast<const char*>(&header), sizeof(header));
            for (LONG row = header.biHeight - 1; row >= 0; --row) {
                for (LONG column = 0; column < header.biWidth; ++column) {
                    const std::uint32_t rgb = image[2 + row * header.biWidth + column];
                    const std::uint32_t bgra = 0xFF000000u | rgb;  // the same bytes: B, G, R, A
                    dib.append(reinterpret_cast<const char*>(&bgra), 4);
                }
            }
            ok = ok && set(CF_DIB, dib.data(), dib.size());
        }
        CloseClipboard();
        return ok;
    }

    Content read() {
        Content content;
        if (!pump_until([&] { return OpenClipboard(owner_) != 0; }, 2000)) {
            ADD_FAILURE() << "the clipboard stayed open";
            return content;
        }
        if (const auto bytes = get(CF_UNICODETEXT)) {
            content.text = std::wstring(reinterpret_cast<const wchar_t*>(bytes->data()));
        }
        content.own = get(own_format_);
        if (content.own && content.own->size() > 4) {
            content.own->resize(4);  // a global block may be rounded up
        }
        if (const auto dib = get(CF_DIB)) {
            content.image = pixels(*dib);
        }
        CloseClipboard();
        return content;
    }

private:
    bool set(UINT format, const void* data, std::size_t size) {
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
        if (memory == nullptr) {
            return false;
        }
        std::memcpy(GlobalLock(memory), data, size);
        GlobalUnlock(memory);
        if (SetClipboardData(format, memory) == nullptr) {
            GlobalFree(memory);
            return false;
        }
        return true;
    }

    static std::optional<std::string> get(UINT format) {
        HANDLE data = GetClipboardData(format);
        if (data == nullptr) {
            return std::nullopt;
        }
        const auto* bytes = static_cast<const char*>(GlobalLock(data));
        if (bytes == nullptr) {
            return std::nullopt;
        }
        std::string copy(bytes, GlobalSize(data));
        GlobalUnlock(data);
        return copy;
    }

    // Width, height and 0xRRGGBB pixels of a 24- or 32-bit DIB, top row first; the header's
    // fields when the depth is another.
    static std::vector<std::uint32_t> pixels(const std::string& dib) {
        BITMAPINFOHEADER header{};
        std::memcpy(&header, dib.data(), std::min(dib.size(), sizeof(header)));
        std::vector<std::uint32_t> result{static_cast<std::uint32_t>(header.biWidth),
                                          static_cast<std::uint32_t>(std::abs(header.biHeight))};
        if (header.biBitCount != 24 && header.biBitCount != 32) {
            result.push_back(0xDEAD0000u | header.biBitCount);
            return result;
        }
        std::size_t offset = header.biSize;
        if (header.biCompression == BI_BITFIELDS && header.biSize == sizeof(BITMAPINFOHEADER)) {
            offset += 12;  // the three masks
        }
        const std::size_t bytes_per_pixel = header.biBitCount / 8;
        const std::size_t stride = (header.biWidth * bytes_per_pixel + 3) / 4 * 4;
        const LONG height = std::abs(header.biHeight);
        for (LONG row = 0; row < height; ++row) {
            const LONG stored = header.biHeight > 0 ? height - 1 - row : row;
            for (LONG column = 0; column < header.biWidth; ++column) {
                const std::size_t at = offset + stored * stride + column * bytes_per_pixel;
                if (at + 3 > dib.size()) {
                    result.push_back(0xBAD00000u);
                    return result;
                }
                const auto b = static_cast<unsigned char>(dib[at]);
                const auto g = static_cast<unsigned char>(dib[at + 1]);
                const auto r = static_cast<unsigned char>(dib[at + 2]);
                result.push_back((std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b);
            }
        }
        return result;
    }

    HWND owner_;
    UINT own_format_;
};

std::string describe(const UsersClipboard::Content& content) {
    std::string text =
        "text: " + (content.text ? platform::win32::to_utf8(*content.text) : std::string("(none)"));
    text += ", own format: " +
            (content.own ? std::to_string(content.own->size()) + " bytes" : std::string("(none)"));
    text += ", image:";
    if (content.image) {
        for (std::uint32_t value : *content.image) {
            char hex[16];
            std::snprintf(hex, sizeof hex, " %X", value);
            text += hex;
        }
    } else {
        text += " (none)";
    }
    return text;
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

    // `extra` goes into [ai_services], `tables` after the other tables.
    void write_settings(const std::string& extra, const std::string& tables = "") const {
        write_file(program_ / "settings.toml",
                   "[ai_services]\nai_gateway_url = \"" + chat_.base_url() + "/v1\"\n" + extra +
                       "[auth]\nfrontend_url = \"" + chat_.base_url() + "\"\n" +
                       "[hotkeys]\nshow_floating_window = \"ctrl+alt+o\"\n" + tables);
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

// The selection workflow on Windows where the application offers no UI Automation text (as
// Wine offers none at all): an agent's hotkey copies the selection of notepad with Ctrl+C,
// opens the window on exactly that text, and Enter types the answer over it. The user's
// clipboard (a text, a private format, an image) is the same afterwards; with nothing selected
// the window opens empty and the clipboard is not touched at all.
TEST_F(ProgramRun, AnAgentsHotkeyTakesTheSelectionOfNotepadAndLeavesTheClipboardAsItWas) {
    write_settings("ai_gateway_api_key = \"cfg-wine-key-0815\"\n",
                   "[agents.polish]\nprompt = \"Polish the text.\"\nhotkey = \"ctrl+alt+p\"\n");
    ChildProcess program = ChildProcess::start(exe());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(logged("Dorvella Tool started")) << new_logs();

    UsersClipboard clipboard;
    const UsersClipboard::Content users = UsersClipboard::users();
    ASSERT_TRUE(clipboard.put(users));
    ASSERT_EQ(clipboard.read(), users) << describe(clipboard.read());

    // --- "beta" selected in the middle of notepad's text ---
    ASSERT_TRUE(notepad().bring_to_front(windows_));
    SendMessageW(notepad().edit(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"alpha beta gamma"));
    SendMessageW(notepad().edit(), EM_SETSEL, 6, 10);
    press_chord({VK_CONTROL, VK_MENU, 'P'});
    const auto completions = [&] {
        std::vector<ChatRequest> found;
        for (const ChatRequest& request : chat_.requests()) {
            if (request.path == "/v1/chat/completions") {
                found.push_back(request);
            }
        }
        return found;
    };
    ASSERT_TRUE(pump_until(
        [&] {
            const std::vector<ChatRequest> requests = completions();
            return !requests.empty() && requests.back().answered;
        },
        30000))
        << new_logs();
    ASSERT_EQ(completions().size(), 1u);
    EXPECT_EQ(completions().back().user_text, "beta");
    HWND window = nullptr;
    ASSERT_TRUE(
        pump_until([&] { return (window = visible_window(WINDOW_TITLE)) != nullptr; }, 20000))
        << describe_windows() << new_logs();
    if (running_under_wine()) {
        // No UI Automation client in Wine: asked first, then copied.
        EXPECT_NE(new_logs().find("The selection cannot be read directly here: (50, "
                                  "'CoCreateInstance'"),
                  std::string::npos)
            << new_logs();
    }
    EXPECT_EQ(clipboard.read(), users) << describe(clipboard.read());
    ASSERT_TRUE(foreground_is(window)) << describe_windows();
    pump_for(1000);  // the answer reaches the window
    screenshot("windows_window_on_selection");

    // --- Enter types the answer over the selection ---
    if (const HWND tray = FindWindowW(L"__winex11_standalone_tray", nullptr); tray != nullptr) {
        note_wine_difference(
            "the tray icon is in Wine's own tray window, which the test hides so that it does "
            "not take the focus when the floating window hides");
        ShowWindow(tray, SW_HIDE);
    }
    press_chord({VK_RETURN});
    const std::wstring replaced =
        L"alpha " + platform::win32::to_wide(LocalChatServer::answer_to("beta")) + L" gamma";
    EXPECT_TRUE(pump_until([&] { return notepad().text() == replaced; }, 15000))
        << "notepad: " << platform::win32::to_utf8(notepad().text()) << "\n"
        << new_logs();
    EXPECT_TRUE(pump_until([&] { return clipboard.read() == users; }, 5000))
        << describe(clipboard.read());

    // --- nothing selected: the window opens empty, the clipboard untouched ---
    ASSERT_TRUE(notepad().bring_to_front(windows_));
    SendMessageW(notepad().edit(), EM_SETSEL, 3, 3);
    const DWORD sequence = GetClipboardSequenceNumber();
    const std::size_t log_before = new_logs().size();
    press_chord({VK_CONTROL, VK_MENU, 'P'});
    ASSERT_TRUE(
        pump_until([&] { return (window = visible_window(WINDOW_TITLE)) != nullptr; }, 20000))
        << describe_windows() << new_logs();
    EXPECT_TRUE(logged(running_under_wine() ? " The clipboard did not change: nothing was copied"
                                            : "No text selected in 'Untitled - Notepad'",
                       10000))
        << new_logs().substr(log_before);
    pump_for(1500);  // time for a request, were one sent
    EXPECT_EQ(completions().size(), 1u) << "a request without a selection";
    EXPECT_EQ(GetClipboardSequenceNumber(), sequence) << "the clipboard was written";
    EXPECT_EQ(clipboard.read(), users) << describe(clipboard.read());

    const HWND hidden = quit_window();
    ASSERT_NE(hidden, nullptr);
    ASSERT_TRUE(PostMessageW(hidden, WM_CLOSE, 0, 0));
    EXPECT_EQ(program.wait(30000), std::optional<DWORD>(0)) << new_logs();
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
