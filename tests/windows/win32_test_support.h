#pragma once

// What the Windows tests share: starting this program again as a helper process (a second
// process for the instance lock and the callback pipe), running the message loop while waiting
// for something, Wine's notepad.exe as a target application, the text clipboard and a scratch
// folder.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/input_synthesis.h"
#include "platform/top_level_windows.h"
#include "platform/win32/top_level_windows_win32.h"

namespace dorvella::testing {

// A process started by a test; terminated when still running at destruction.
class ChildProcess {
public:
    // This test program again, with "--helper" followed by `args` (see helper_modes.h).
    static ChildProcess helper(const std::vector<std::string>& args);
    // Any program, by command line ("notepad.exe").
    static ChildProcess start(const std::wstring& command_line);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ~ChildProcess();

    bool started() const { return process_ != nullptr; }
    DWORD pid() const { return pid_; }
    HANDLE handle() const { return process_; }

    // The exit code, or nothing when the process has not ended within `timeout_ms`.
    std::optional<DWORD> wait(DWORD timeout_ms);

private:
    ChildProcess(HANDLE process, DWORD pid) : process_(process), pid_(pid) {}

    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

// Runs a helper to its end and gives its exit code; -1 (and a test failure) when it did not
// end within `timeout_ms`.
long run_helper(const std::vector<std::string>& args, DWORD timeout_ms = 30000);

// Dispatches this thread's messages until `done()` holds or `timeout_ms` has passed; whether
// it holds. The low-level keyboard hook is called through this thread's message loop.
bool pump_until(const std::function<bool()>& done, DWORD timeout_ms);

// Dispatches this thread's messages for `ms` milliseconds.
void pump_for(DWORD ms);

// Whether this program runs under Wine (its ntdll exports wine_get_version).
bool running_under_wine();

// Reports, in the test's output and its XML properties, a place where Wine behaves unlike
// Windows and the test therefore checks less under Wine.
void note_wine_difference(const std::string& what);

// Waits until a server has created the named pipe `name`; whether it did within `timeout_ms`.
bool wait_for_pipe(const std::string& name, DWORD timeout_ms);

// A name no other test run uses: `prefix` + this process id + a random number + a counter.
std::string unique_name(const std::string& prefix);

// Wine's notepad.exe: its main window and its edit control.
class Notepad {
public:
    // Starts notepad and waits for its visible main window; check ready().
    Notepad();

    bool ready() const { return window_ != nullptr && edit_ != nullptr; }
    HWND window() const { return window_; }
    HWND edit() const { return edit_; }
    DWORD pid() const { return process_.pid(); }
    platform::WindowId id() const;

    // The edit control's whole text (WM_GETTEXT).
    std::wstring text() const;
    void clear();

    // Brings the window to the front through `windows` and waits until it is the foreground
    // window with the keyboard focus in its edit control.
    bool bring_to_front(platform::TopLevelWindows& windows);

private:
    ChildProcess process_;
    HWND window_ = nullptr;
    HWND edit_ = nullptr;
};

// Tests that act on one notepad window, shared by every test of the suite (started once, since
// a program start under Wine takes a while). Each test begins with the window empty, in front
// and with the keyboard focus in its edit control.
class NotepadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static Notepad& notepad() { return *notepad_; }

    platform::Win32TopLevelWindows windows_;

private:
    static Notepad* notepad_;
};

// The clipboard's Unicode text, read and written the way a Windows program does: through a
// hidden window of this process as the clipboard owner.
class ClipboardText {
public:
    ClipboardText();
    ~ClipboardText();
    ClipboardText(const ClipboardText&) = delete;
    ClipboardText& operator=(const ClipboardText&) = delete;

    // Nothing when the clipboard holds no text or cannot be opened.
    std::optional<std::wstring> read();
    bool write(const std::wstring& text);

private:
    bool open();
    HWND owner_ = nullptr;
};

// A fresh folder in the Windows temporary folder, removed at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The events that type `text` (UTF-16) as Unicode key input: a key-down and a key-up with
// KEY_EVENT_UNICODE for each code unit, so 2n events for n code units; a character outside
// the Basic Multilingual Plane is its two surrogates.
std::vector<platform::KeyEvent> unicode_typing_events(std::u16string_view text);

// A key chord through virtual keys: every key pressed in order, released in reverse order,
// each with its scan code from `input`.
std::vector<platform::KeyEvent> chord_events(platform::InputSynthesis& input,
                                             std::span<const std::uint16_t> keys);

std::span<const std::uint8_t> bytes_of(const std::string& text);

}  // namespace dorvella::testing
