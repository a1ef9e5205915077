// The selection of the window in front: UI Automation's TextPattern of notepad's edit control,
// and the clipboard's sequence number, by which the copy path tells a Ctrl+C that copied from
// one that did not (nothing selected).

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/error_codes.h"
#include "platform/win32/input_synthesis_win32.h"
#include "platform/win32/selection_reader_win32.h"
#include "win32_test_support.h"

namespace dorvella::testing {
namespace {

constexpr std::chrono::milliseconds TIMEOUT{2000};

class SelectionReaderWin32 : public NotepadTest {
protected:
    // "alpha beta gamma" with [start, end) selected, as the user selects it.
    void select(int start, int end) {
        SendMessageW(notepad().edit(), WM_SETTEXT, 0,
                     reinterpret_cast<LPARAM>(L"alpha beta gamma"));
        SendMessageW(notepad().edit(), EM_SETSEL, start, end);
        DWORD from = 0;
        DWORD to = 0;
        SendMessageW(notepad().edit(), EM_GETSEL, reinterpret_cast<WPARAM>(&from),
                     reinterpret_cast<LPARAM>(&to));
        ASSERT_EQ(from, static_cast<DWORD>(start));
        ASSERT_EQ(to, static_cast<DWORD>(end));
    }

    void press_ctrl_c() {
        const std::uint16_t keys[] = {platform::VIRTUAL_KEY_CONTROL, platform::VIRTUAL_KEY_C};
        ASSERT_TRUE(input_.send_input(chord_events(input_, keys)));
    }

    platform::Win32SelectionReader reader_{
        [](std::chrono::milliseconds step) { pump_for(static_cast<DWORD>(step.count())); }};
    platform::Win32InputSynthesis input_;
};

TEST_F(SelectionReaderWin32, TheTextPatternGivesExactlyTheSelectedText) {
    select(6, 10);
    auto read = reader_.read(notepad().id(), TIMEOUT);
    if (running_under_wine()) {
        // Wine 8's uiautomationcore has no UI Automation client: CUIAutomation is not
        // registered (and its DllGetClassObject is a stub), so the reader says it cannot read
        // here and the program copies the selection instead.
        note_wine_difference(
            "no UI Automation client in Wine (CoCreateInstance(CUIAutomation) fails): the "
            "TextPattern reading is checked on Windows only; the reader answers not supported");
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code, platform::ERROR_CODE_NOT_SUPPORTED)
            << platform::to_string(read.error());
        // It stays so, answered at once without asking again.
        auto again = reader_.read(notepad().id(), TIMEOUT);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().code, platform::ERROR_CODE_NOT_SUPPORTED);
        return;
    }
    ASSERT_TRUE(read) << platform::to_string(read.error());
    EXPECT_EQ(*read, std::optional<std::string>("beta"));

    // Only the caret: nothing selected.
    select(3, 3);
    read = reader_.read(notepad().id(), TIMEOUT);
    ASSERT_TRUE(read) << platform::to_string(read.error());
    EXPECT_EQ(*read, std::nullopt);

    // Asked about another window than the one in front: nothing taken from notepad.
    select(0, 5);
    const HWND other = CreateWindowExW(0, L"STATIC", L"not in front", WS_OVERLAPPEDWINDOW, 0, 0,
                                       100, 100, nullptr, nullptr, nullptr, nullptr);
    read = reader_.read(reinterpret_cast<platform::WindowId>(other), TIMEOUT);
    DestroyWindow(other);
    ASSERT_TRUE(read) << platform::to_string(read.error());
    EXPECT_EQ(*read, std::nullopt);
}

// The copy path's premise: a Ctrl+C that copies moves the sequence number, reading the
// clipboard does not, and a Ctrl+C with nothing selected leaves the clipboard as it was.
TEST_F(SelectionReaderWin32, TheClipboardSequenceMovesOnlyWhenSomethingWasCopied) {
    ClipboardText clipboard;
    ASSERT_TRUE(clipboard.write(L"what the user had copied"));
    auto before = reader_.clipboard_sequence();
    ASSERT_TRUE(before) << platform::to_string(before.error());
    EXPECT_EQ(clipboard.read(), L"what the user had copied");
    EXPECT_EQ(reader_.clipboard_sequence(), *before) << "reading changed the sequence number";

    select(6, 10);
    press_ctrl_c();
    ASSERT_TRUE(pump_until([&] { return reader_.clipboard_sequence() != *before; }, 5000))
        << "Ctrl+C with a selection did not change the clipboard";
    EXPECT_EQ(clipboard.read(), L"beta");

    const auto copied = reader_.clipboard_sequence();
    ASSERT_TRUE(copied);
    select(3, 3);
    press_ctrl_c();
    pump_for(700);
    EXPECT_EQ(reader_.clipboard_sequence(), *copied) << "Ctrl+C without a selection copied";
    EXPECT_EQ(clipboard.read(), L"beta");
}

}  // namespace
}  // namespace dorvella::testing
