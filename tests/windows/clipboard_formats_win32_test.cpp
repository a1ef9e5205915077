// Every clipboard format the user had, saved and put back whole: the round trip over the kinds
// of data applications put there (Unicode text, HTML, a private format with a zero byte inside,
// a DIB image, an enhanced metafile, several at once, and nothing at all), after another
// program replaced the clipboard in between, as a paste does.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/error_codes.h"
#include "platform/win32/clipboard_formats_win32.h"
#include "win32_test_support.h"

namespace dorvella::testing {
namespace {

// One format as an application puts it on the clipboard and as the user's applications read
// it back (memory formats by their bytes, an enhanced metafile by its records).
struct Format {
    UINT id;
    std::string bytes;
};

class ClipboardFormatsWin32 : public ::testing::Test {
protected:
    ClipboardFormatsWin32()
        : owner_(CreateWindowExW(0, L"STATIC", L"another application", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, GetModuleHandleW(nullptr), nullptr)) {}
    ~ClipboardFormatsWin32() override { DestroyWindow(owner_); }

    bool open() {
        return pump_until([&] { return OpenClipboard(owner_) != 0; }, 2000);
    }

    // Puts `formats` on the clipboard as another application would.
    void put(const std::vector<Format>& formats) {
        ASSERT_TRUE(open());
        ASSERT_TRUE(EmptyClipboard());
        for (const Format& format : formats) {
            if (format.id == CF_ENHMETAFILE) {
                HENHMETAFILE metafile =
                    SetEnhMetaFileBits(static_cast<UINT>(format.bytes.size()),
                                       reinterpret_cast<const BYTE*>(format.bytes.data()));
                ASSERT_NE(metafile, nullptr);
                ASSERT_NE(SetClipboardData(format.id, metafile), nullptr);
                continue;
            }
            HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, format.bytes.size());
            std::memcpy(GlobalLock(memory), format.bytes.data(), format.bytes.size());
            GlobalUnlock(memory);
            ASSERT_NE(SetClipboardData(format.id, memory), nullptr);
        }
        CloseClipboard();
    }

    // What a reader finds in `id` (nothing when the clipboard has no such format), cut to the
    // length expected, since the system may round a memory block up.
    std::optional<std::string> read(UINT id, std::size_t length) {
        if (!open()) {
            ADD_FAILURE() << "the clipboard stayed open";
            return std::nullopt;
        }
        std::optional<std::string> bytes;
        if (HANDLE data = GetClipboardData(id)) {
            if (id == CF_ENHMETAFILE) {
                const auto metafile = static_cast<HENHMETAFILE>(data);
                std::string records(GetEnhMetaFileBits(metafile, 0, nullptr), '\0');
                GetEnhMetaFileBits(metafile, static_cast<UINT>(records.size()),
                                   reinterpret_cast<BYTE*>(records.data()));
                bytes = records;
            } else if (const auto* memory = static_cast<const char*>(GlobalLock(data))) {
                bytes = std::string(memory, std::min<std::size_t>(GlobalSize(data), length));
                GlobalUnlock(data);
            }
        }
        CloseClipboard();
        return bytes;
    }

    static std::string utf16(const std::wstring& text) {
        return std::string(reinterpret_cast<const char*>(text.c_str()),
                           (text.size() + 1) * sizeof(wchar_t));
    }

    // A 2 x 1 32-bit DIB: the header's 40 bytes, then a red and a blue pixel.
    static std::string dib() {
        std::string bytes(40, '\0');
        const std::int32_t header[] = {40, 2, 1};
        std::memcpy(bytes.data(), header, sizeof header);
        const std::uint16_t planes_and_depth[] = {1, 32};
        std::memcpy(bytes.data() + 12, planes_and_depth, sizeof planes_and_depth);
        return bytes + std::string("\x00\x00\xFF\xFF\xFF\x00\x00\xFF", 8);
    }

    // A metafile of one rectangle, as a drawing or an office program copies one.
    static std::string metafile() {
        HDC dc = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
        Rectangle(dc, 1, 2, 30, 40);
        HENHMETAFILE made = CloseEnhMetaFile(dc);
        std::string records(GetEnhMetaFileBits(made, 0, nullptr), '\0');
        GetEnhMetaFileBits(made, static_cast<UINT>(records.size()),
                           reinterpret_cast<BYTE*>(records.data()));
        DeleteEnhMetaFile(made);
        return records;
    }

    HWND owner_;
    platform::Win32ClipboardFormats formats_{
        [](std::chrono::milliseconds step) { pump_for(static_cast<DWORD>(step.count())); }};
};

TEST_F(ClipboardFormatsWin32, EveryFormatComesBackAsItWas) {
    const UINT html = RegisterClipboardFormatW(L"HTML Format");
    const UINT own = RegisterClipboardFormatW(L"Dorvella Test Private Format");
    const std::vector<std::pair<const char*, std::vector<Format>>> cases = {
        {"Unicode text", {{CF_UNICODETEXT, utf16(L"Gr\u00FC\u00DFe \U0001F600")}}},
        {"HTML beside its text",
         {{CF_UNICODETEXT, utf16(L"bold")}, {html, "Version:0.9\r\nStartHTML:0\r\n<b>bold</b>"}}},
        {"a private format with a zero byte", {{own, std::string("ab\0d", 4)}}},
        {"a DIB image", {{CF_DIB, dib()}}},
        {"an enhanced metafile", {{CF_ENHMETAFILE, metafile()}}},
        {"all of them",
         {{CF_UNICODETEXT, utf16(L"all")},
          {html, "<i>all</i>"},
          {own, std::string("\0\1\2", 3)},
          {CF_DIB, dib()},
          {CF_ENHMETAFILE, metafile()}}},
        {"nothing", {}},
    };
    for (const auto& [name, put_formats] : cases) {
        SCOPED_TRACE(name);
        put(put_formats);
        const auto saved = formats_.save();
        ASSERT_TRUE(saved) << platform::to_string(saved.error());

        // Another program's paste text in between.
        put({{CF_UNICODETEXT, utf16(L"the answer pasted")}});

        ASSERT_TRUE(formats_.restore(*saved));
        for (const Format& format : put_formats) {
            EXPECT_EQ(read(format.id, format.bytes.size()), format.bytes) << "format " << format.id;
        }
        if (put_formats.empty()) {
            EXPECT_EQ(read(CF_UNICODETEXT, 100), std::nullopt) << "the paste's text stayed";
            ASSERT_TRUE(open());
            EXPECT_EQ(CountClipboardFormats(), 0);
            CloseClipboard();
        }
    }
}

// A clipboard another program keeps open is reported, not taken for an empty one, and not
// emptied by a restore.
TEST_F(ClipboardFormatsWin32, AClipboardKeptOpenElsewhereIsAnError) {
    put({{CF_UNICODETEXT, utf16(L"held")}});
    // Another thread holds it open (the clipboard is held per thread) until told to let go.
    HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE let_go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        const bool held = OpenClipboard(nullptr) != 0;
        SetEvent(opened);
        WaitForSingleObject(let_go, 10000);
        if (held) {
            CloseClipboard();
        }
    });
    ASSERT_EQ(WaitForSingleObject(opened, 5000), WAIT_OBJECT_0);
    const auto saved = formats_.save();
    const auto restored = formats_.restore({});
    SetEvent(let_go);
    holder.join();
    CloseHandle(opened);
    CloseHandle(let_go);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, platform::ERROR_CODE_ACCESS_DENIED);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().code, platform::ERROR_CODE_ACCESS_DENIED);
    EXPECT_EQ(read(CF_UNICODETEXT, 10), utf16(L"held"));
}

}  // namespace
}  // namespace dorvella::testing
