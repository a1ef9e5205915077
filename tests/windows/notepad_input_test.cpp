// Typing into another application: Unicode key input (a character outside the Basic
// Multilingual Plane included) into Wine's notepad, read back with WM_GETTEXT, the same with
// an input method open, and the clipboard sequence of the paste fallback (save, put, paste
// with Ctrl+V, restore) into the same window.

#include <gtest/gtest.h>

#include <windows.h>

#include <imm.h>

#include <cstdint>

#include <string>

#include "platform/input_synthesis.h"
#include "platform/win32/input_synthesis_win32.h"
#include "win32_test_support.h"

namespace dorvella::testing {
namespace {

// WM_IME_CONTROL's commands for the open state (imm.h of mingw-w64 lacks them).
constexpr WPARAM IME_GET_OPEN_STATUS = 0x0005;  // IMC_GETOPENSTATUS
constexpr WPARAM IME_SET_OPEN_STATUS = 0x0006;  // IMC_SETOPENSTATUS

std::wstring wide(std::u16string_view text) {
    return std::wstring(text.begin(), text.end());
}

class NotepadInput : public NotepadTest {
protected:
    platform::Win32InputSynthesis input_;
};

TEST_F(NotepadInput, UnicodeTypingArrivesAsTyped) {
    const std::u16string texts[] = {
        u"plain ASCII, with punctuation!", u"Gr\u00FC\u00DFe, caf\u00E9 \u2014 \u00BD",
        u"\u65E5\u672C\u8A9E \u0416\u0436 \u05E9\u05DC\u05D5\u05DD",
        u"\U0001F600 and \U0001D11E",  // two characters outside the BMP: surrogate pairs
    };
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        notepad().clear();
        const auto events = unicode_typing_events(text);
        ASSERT_EQ(events.size(), 2 * text.size());
        auto sent = input_.send_input(events);
        ASSERT_TRUE(sent) << platform::to_string(sent.error());
        EXPECT_EQ(*sent, events.size());
        pump_until([&] { return notepad().text() == wide(text); }, 5000);
        EXPECT_EQ(notepad().text(), wide(text));
    }
}

// Unicode key input arrives as VK_PACKET, which input methods pass by design: with the target's
// input context open (an IME composing, where one is installed) the answer still arrives
// exactly, and the context is still open afterwards. Notepad's context is opened as another
// program can on Windows, through its default IME window; a window of this process has its
// context opened through IMM32 itself.
TEST_F(NotepadInput, UnicodeTypingPassesAnOpenInputContext) {
    const std::u16string answer = u"OK hello, \u4E16\u754C. A-z?";
    const auto events = unicode_typing_events(answer);

    const HWND ime = ImmGetDefaultIMEWnd(notepad().edit());
    if (ime != nullptr) {
        SendMessageW(ime, WM_IME_CONTROL, IME_SET_OPEN_STATUS, TRUE);
        ASSERT_EQ(SendMessageW(ime, WM_IME_CONTROL, IME_GET_OPEN_STATUS, 0), 1);
        ASSERT_TRUE(input_.send_input(events));
        pump_until([&] { return notepad().text() == wide(answer); }, 5000);
        EXPECT_EQ(notepad().text(), wide(answer));
        EXPECT_EQ(SendMessageW(ime, WM_IME_CONTROL, IME_GET_OPEN_STATUS, 0), 1);
        SendMessageW(ime, WM_IME_CONTROL, IME_SET_OPEN_STATUS, FALSE);
    } else {
        // Windows gives every thread with windows a default IME window.
        ASSERT_TRUE(running_under_wine());
        note_wine_difference(
            "another process's default IME window is not given (ImmGetDefaultIMEWnd is null), "
            "so notepad's input context is not opened; a window of the test's own is");
    }

    const HWND own = CreateWindowExW(0, L"EDIT", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400,
                                     100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(own, nullptr);
    const auto own_text = [own] {
        wchar_t buffer[256] = {};
        SendMessageW(own, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(buffer));
        return std::wstring(buffer);
    };
    ASSERT_TRUE(windows_.bring_to_front(
        static_cast<platform::WindowId>(reinterpret_cast<std::uintptr_t>(own))));
    SetFocus(own);
    ASSERT_TRUE(
        pump_until([&] { return GetForegroundWindow() == own && GetFocus() == own; }, 5000));
    const HIMC context = ImmGetContext(own);
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(ImmSetOpenStatus(context, TRUE));
    // Wine applies the open state once the window's messages are dispatched.
    ASSERT_TRUE(pump_until([&] { return ImmGetOpenStatus(context) != FALSE; }, 5000));

    auto sent = input_.send_input(events);
    ASSERT_TRUE(sent) << platform::to_string(sent.error());
    EXPECT_EQ(*sent, events.size());
    pump_until([&] { return own_text() == wide(answer); }, 5000);
    EXPECT_EQ(own_text(), wide(answer));
    EXPECT_NE(ImmGetOpenStatus(context), FALSE);

    ImmSetOpenStatus(context, FALSE);
    ImmReleaseContext(own, context);
    DestroyWindow(own);
}

TEST_F(NotepadInput, ClipboardPasteIntoTheSameWindowThenRestore) {
    ClipboardText clipboard;
    const std::wstring users = L"what the user had copied";
    ASSERT_TRUE(clipboard.write(users));

    // Typed first, then pasted into the same window.
    ASSERT_TRUE(input_.send_input(unicode_typing_events(u"typed ")));
    ASSERT_TRUE(pump_until([&] { return notepad().text() == L"typed "; }, 5000));

    const std::optional<std::wstring> saved = clipboard.read();
    ASSERT_EQ(saved, users);
    const std::wstring pasted = L"pasted \u2713 \U0001F4CB ";
    ASSERT_TRUE(clipboard.write(pasted));
    ASSERT_EQ(clipboard.read(), pasted);

    // Ctrl+V through SendInput, virtual keys with their scan codes.
    const std::uint16_t ctrl_v[] = {platform::VIRTUAL_KEY_CONTROL, platform::VIRTUAL_KEY_V};
    const auto chord = chord_events(input_, ctrl_v);
    EXPECT_NE(chord[0].scan, 0u);
    auto sent = input_.send_input(chord);
    ASSERT_TRUE(sent) << platform::to_string(sent.error());
    EXPECT_EQ(*sent, 4u);
    pump_until([&] { return notepad().text() == L"typed " + pasted; }, 5000);
    EXPECT_EQ(notepad().text(), L"typed " + pasted);

    // The same chord through keybd_event, the second paste method.
    for (const auto& event : chord) {
        input_.keybd_event(event.virtual_key, event.scan, event.flags);
    }
    pump_until([&] { return notepad().text() == L"typed " + pasted + pasted; }, 5000);
    EXPECT_EQ(notepad().text(), L"typed " + pasted + pasted);

    // Restored: the clipboard holds the user's text again, and the pasted text stays pasted.
    ASSERT_TRUE(clipboard.write(*saved));
    EXPECT_EQ(clipboard.read(), users);
    pump_for(200);
    EXPECT_EQ(notepad().text(), L"typed " + pasted + pasted);
}

}  // namespace
}  // namespace dorvella::testing
