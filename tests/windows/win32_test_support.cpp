/*
 * Starts and ends child processes, and drives a notepad window, the clipboard and synthetic key
 * events for the Windows tests. Most waiting goes through pump_until(), which keeps this thread's
 * messages flowing while it polls a condition. Notepad builds on ChildProcess for the process and
 * on that polling for its window and focus, and NotepadTest shares one Notepad across a suite
 * through a static pointer. Process handles, the clipboard owner window and scratch folders are
 * released by the destructors of the objects holding them.
 */
#include "win32_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "platform/win32/win32_error.h"

namespace dorvella::testing {

namespace {

// GetModuleFileNameW returns the buffer size when the path does not fit, so only a smaller result
// is complete. A path of 300 characters fills the first 260, the buffer doubles to 520, and the
// second call returns 300.
std::wstring own_executable() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring quoted(const std::wstring& argument) {
    return L"\"" + argument + L"\"";
}

}  // namespace

ChildProcess ChildProcess::helper(const std::vector<std::string>& args) {
    // The flag must come directly after the program path, because main() looks for it as argument
    // 1 and passes on everything from argument 2.
    std::wstring command = quoted(own_executable()) + L" --helper";
    for (const std::string& arg : args) {
        // The helpers take names, numbers and plain words: nothing that needs escaping.
        EXPECT_EQ(arg.find('"'), std::string::npos) << arg;
        command += L" " + quoted(platform::win32::to_wide(arg));
    }
    return start(command);
}

ChildProcess ChildProcess::start(const std::wstring& command_line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line buffer, so it gets a modifiable copy.
    std::wstring command = command_line;
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        ADD_FAILURE() << "CreateProcessW failed with " << GetLastError() << " for "
                      << platform::win32::to_utf8(command_line);
        return ChildProcess(nullptr, 0);
    }
    // Only the process handle is kept; the returned object owns it and closes it.
    CloseHandle(info.hThread);
    return ChildProcess(info.hProcess, info.dwProcessId);
}

// Taking the handle out of the source leaves it null, so only one of the two destructors
// terminates and closes the process.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(std::exchange(other.process_, nullptr)), pid_(other.pid_) {}

ChildProcess::~ChildProcess() {
    if (process_ != nullptr) {
        // A zero timeout only asks whether the process is still running.
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_, 1);
            // TerminateProcess returns before the process has ended, so this gives it up to five
            // seconds to be gone.
            WaitForSingleObject(process_, 5000);
        }
        CloseHandle(process_);
    }
}

std::optional<DWORD> ChildProcess::wait(DWORD timeout_ms) {
    // A process that never started gives nothing at once, without waiting.
    if (process_ == nullptr || WaitForSingleObject(process_, timeout_ms) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

long run_helper(const std::vector<std::string>& args, DWORD timeout_ms) {
    ChildProcess child = ChildProcess::helper(args);
    std::optional<DWORD> code = child.wait(timeout_ms);
    if (!code) {
        ADD_FAILURE() << "helper " << (args.empty() ? "" : args.front()) << " did not end within "
                      << timeout_ms << " ms";
        return -1;
    }
    return static_cast<long>(*code);
}

bool pump_until(const std::function<bool()>& done, DWORD timeout_ms) {
    // The 64-bit tick count does not wrap in practice, so the deadline can be compared directly.
    const ULONGLONG until = GetTickCount64() + timeout_ms;
    for (;;) {
        MSG message;
        // The queue is emptied before the condition is tested, so a condition set by a message
        // handler is seen in the same round. Even with a timeout of 0, one round of messages and
        // one test take place.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done()) {
            return true;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= until) {
            return false;
        }
        // Wakes early when a message arrives, and otherwise after at most 20 ms, since a condition
        // about another process may change without any message here. With 5 ms left it waits only
        // 5; the check above keeps the subtraction from going below zero.
        MsgWaitForMultipleObjects(0, nullptr, FALSE,
                                  static_cast<DWORD>(std::min<ULONGLONG>(20, until - now)),
                                  QS_ALLINPUT);
    }
}

void pump_for(DWORD ms) {
    pump_until([] { return false; }, ms);
}

bool running_under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void note_wine_difference(const std::string& what) {
    std::printf("[   WINE   ] %s\n", what.c_str());
    std::fflush(stdout);
    ::testing::Test::RecordProperty("wine_difference", what);
}

bool wait_for_pipe(const std::string& name, DWORD timeout_ms) {
    const std::wstring wide = platform::win32::to_wide(name);
    // WaitNamedPipeW fails at once with ERROR_FILE_NOT_FOUND while no instance exists.
    return pump_until(
        [&] { return WaitNamedPipeW(wide.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND; },
        timeout_ms);
}

std::string unique_name(const std::string& prefix) {
    // Process ids repeat from one fresh Wine prefix to the next, and the log folder beside the
    // executable outlives the run: a random part keeps names apart across runs too.
    static const unsigned run = std::random_device{}();
    // Separates names made within one run: with prefix "P", process id 42 and random part 7, the
    // first calls give "P42_7_0" and "P42_7_1".
    static std::atomic<unsigned> counter{0};
    return prefix + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(run) + "_" +
           std::to_string(counter++);
}

// --- Notepad ------------------------------------------------------------------------------

namespace {

struct WindowSearch {
    DWORD pid = 0;
    HWND found = nullptr;
};

// Called by EnumWindows for each top-level window; picks the first visible one of the process that
// has no owner, which passes over owned windows such as dialogs. Returning FALSE stops the
// enumeration.
BOOL CALLBACK find_main_window(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == search->pid && IsWindowVisible(window) && GetWindow(window, GW_OWNER) == nullptr) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

// If the process does not start or no window appears within 20 seconds, the handles stay null and
// ready() reports false.
Notepad::Notepad() : process_(ChildProcess::start(L"notepad.exe")) {
    if (!process_.started()) {
        return;
    }
    // An idle process need not have a visible window yet, hence the polling that follows.
    WaitForInputIdle(process_.handle(), 10000);
    WindowSearch search{process_.pid(), nullptr};
    pump_until(
        [&] {
            // The result of EnumWindows is not used, because it is also FALSE when the callback
            // stops at a match; the found handle tells instead.
            EnumWindows(find_main_window, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        },
        20000);
    window_ = search.found;
    if (window_ != nullptr) {
        edit_ = FindWindowExW(window_, nullptr, L"Edit", nullptr);
    }
}

platform::WindowId Notepad::id() const {
    return static_cast<platform::WindowId>(reinterpret_cast<std::uintptr_t>(window_));
}

std::wstring Notepad::text() const {
    // The length leaves out the terminating null, while WM_GETTEXT expects a size that includes
    // it. For "abc" that is 3, a buffer of 4, and 3 copied. The reported length may exceed the
    // real one, so the string is cut to what was copied.
    const LRESULT length = SendMessageW(edit_, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT copied = SendMessageW(edit_, WM_GETTEXT, static_cast<WPARAM>(text.size()),
                                        reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(copied));
    return text;
}

void Notepad::clear() {
    SendMessageW(edit_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
}

bool Notepad::bring_to_front(platform::TopLevelWindows& windows) {
    if (!windows.bring_to_front(id())) {
        return false;
    }
    // Focus can settle after the request has returned, and keys sent before then would miss the
    // edit control. GetGUIThreadInfo is used because GetFocus only sees the calling thread's own
    // queue.
    return pump_until(
        [&] {
            GUITHREADINFO gui{};
            gui.cbSize = sizeof(gui);
            return GetForegroundWindow() == window_ &&
                   GetGUIThreadInfo(GetWindowThreadProcessId(window_, nullptr), &gui) &&
                   gui.hwndFocus == edit_;
        },
        5000);
}

// --- NotepadTest --------------------------------------------------------------------------

Notepad* NotepadTest::notepad_ = nullptr;

void NotepadTest::SetUpTestSuite() {
    notepad_ = new Notepad();
}

void NotepadTest::TearDownTestSuite() {
    // Deleting the object ends notepad through the ChildProcess destructor, so no prompt about
    // unsaved text can hold it up.
    delete notepad_;
    notepad_ = nullptr;
}

void NotepadTest::SetUp() {
    // A fatal failure here makes GoogleTest skip the test body, so tests can use notepad() without
    // checking it.
    ASSERT_TRUE(notepad_->ready()) << "notepad.exe did not show its window";
    notepad_->clear();
    ASSERT_TRUE(notepad_->bring_to_front(windows_)) << "notepad did not come to the front";
}

// --- ClipboardText ------------------------------------------------------------------------

ClipboardText::ClipboardText() {
    // A message-only window is never shown or enumerated. A real owner is needed because
    // SetClipboardData fails after EmptyClipboard when the clipboard was opened with a null
    // window.
    owner_ = CreateWindowExW(0, L"STATIC", L"clipboard owner", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
}

ClipboardText::~ClipboardText() {
    if (owner_ != nullptr) {
        DestroyWindow(owner_);
    }
}

// After true, the caller must call CloseClipboard, or other programs stay locked out.
bool ClipboardText::open() {
    // Another process (the paste target) may hold the clipboard for a moment.
    return pump_until([&] { return OpenClipboard(owner_) != 0; }, 2000);
}

std::optional<std::wstring> ClipboardText::read() {
    if (!open()) {
        return std::nullopt;
    }
    std::optional<std::wstring> text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
            // The data handle belongs to the clipboard, so the text is copied while it is locked
            // and the clipboard open, and the handle is not freed.
            text = std::wstring(chars);
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

bool ClipboardText::write(const std::wstring& text) {
    if (!open()) {
        return false;
    }
    bool written = false;
    if (EmptyClipboard()) {
        // Includes the terminating null that CF_UNICODETEXT requires: "abc" takes 4 units, 8
        // bytes.
        const SIZE_T size = (text.size() + 1) * sizeof(wchar_t);
        if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size)) {
            std::memcpy(GlobalLock(memory), text.c_str(), size);
            GlobalUnlock(memory);
            written = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
            // On success the system owns the memory and it must not be freed here; on failure it
            // is still ours.
            if (!written) {
                GlobalFree(memory);
            }
        }
    }
    CloseClipboard();
    return written;
}

// --- ScratchDir ---------------------------------------------------------------------------

ScratchDir::ScratchDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ =
            std::filesystem::temp_directory_path() / ("dorvella-wine-" + std::to_string(random()));
        // Gives false when the folder already exists, so another random name is tried and a folder
        // left by someone else is not taken over.
        if (std::filesystem::create_directory(path_)) {
            return;
        }
    }
    ADD_FAILURE() << "cannot create a scratch folder";
}

ScratchDir::~ScratchDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// --- Key events ---------------------------------------------------------------------------

std::vector<platform::KeyEvent> unicode_typing_events(std::u16string_view text) {
    std::vector<platform::KeyEvent> events;
    for (char16_t unit : text) {
        // The virtual key is 0 and the code unit travels in the scan code field: "a" gives 0x61
        // down, then 0x61 up.
        events.push_back({0, static_cast<std::uint16_t>(unit), platform::KEY_EVENT_UNICODE});
        events.push_back({0, static_cast<std::uint16_t>(unit),
                          platform::KEY_EVENT_UNICODE | platform::KEY_EVENT_KEYUP});
    }
    return events;
}

std::vector<platform::KeyEvent> chord_events(platform::InputSynthesis& input,
                                             std::span<const std::uint16_t> keys) {
    std::vector<platform::KeyEvent> events;
    for (std::uint16_t key : keys) {
        events.push_back({key, static_cast<std::uint16_t>(input.map_virtual_key(key)), 0});
    }
    // For Ctrl and V the result is Ctrl down, V down, V up, Ctrl up, so Ctrl is held for the whole
    // V press.
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        events.push_back({*it, static_cast<std::uint16_t>(input.map_virtual_key(*it)),
                          platform::KEY_EVENT_KEYUP});
    }
    return events;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    // The span does not own the bytes, so the string must outlive it and stay unchanged.
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace dorvella::testing
