// Atomic replacement on Windows: a file that another handle has open for reading, and the
// clean-up of temporary files that interrupted saves left behind.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/atomic_file.h"
#include "temp_dir/temp_dir.h"
#include "win32_test_support.h"

namespace dorvella::testing {
namespace {

namespace fs = std::filesystem;

// Wine's ReplaceFileW, when it fails, leaves a backup of its own ("rf" + hex + ".tmp") in the
// folder; Windows leaves nothing. Those are not counted under Wine.
bool wine_replace_leftover(const std::string& name) {
    return running_under_wine() && name.size() > 6 && name.starts_with("rf") &&
           name.ends_with(".tmp");
}

std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (wine_replace_leftover(name)) {
            note_wine_difference("a failed ReplaceFileW left " + name + " in the folder");
            continue;
        }
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Reads the whole file through an open handle, from its start.
std::string read_handle(HANDLE file) {
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    std::string content(4096, '\0');
    DWORD read = 0;
    ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &read, nullptr);
    content.resize(read);
    return content;
}

TEST(AtomicFileWin32, ReplacesAFileOpenForReadingElsewhere) {
    struct Case {
        const char* reader;
        DWORD share;
        bool replaced;
    };
    // A reader that lets others delete (rename over) the file does not stand in the way; one
    // that does not (the C runtime's fopen, most editors) makes the save fail, and then the
    // file keeps its old content and no temporary file is left.
    const Case cases[] = {
        {"reader sharing read, write and delete",
         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
        {"reader sharing read and write", FILE_SHARE_READ | FILE_SHARE_WRITE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reader);
        ScratchDir dir;
        const fs::path settings = dir.path() / "settings.toml";
        write_file(settings, "old = 1\n");
        HANDLE reader = CreateFileW(settings.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();

        auto written = platform::write_file_atomically(settings, "new = 2\n");

        EXPECT_EQ(static_cast<bool>(written), c.replaced)
            << (written ? "" : platform::to_string(written.error()));
        EXPECT_EQ(read_file(settings), c.replaced ? "new = 2\n" : "old = 1\n");
        // The reader goes on reading what it opened.
        EXPECT_EQ(read_handle(reader), "old = 1\n");
        CloseHandle(reader);
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"settings.toml"});
    }
}

TEST(AtomicFileWin32, CreatesANewFileAndReplacesAnUnopenedOne) {
    ScratchDir dir;
    const fs::path settings = dir.path() / "settings.toml";
    ASSERT_TRUE(platform::write_file_atomically(settings, "first\n"));
    EXPECT_EQ(read_file(settings), "first\n");
    ASSERT_TRUE(platform::write_file_atomically(settings, "second\r\n"));
    EXPECT_EQ(read_file(settings), "second\r\n");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"settings.toml"});
}

TEST(AtomicFileWin32, RemovesStaleTemporaryFilesButNotOneInUse) {
    ScratchDir dir;
    const fs::path settings = dir.path() / "settings.toml";
    write_file(settings, "kept\n");
    write_file(dir.path() / ".settings.toml.tmp-4242-0", "stale");
    write_file(dir.path() / ".settings.toml.tmp-4242-1", "in use");
    write_file(dir.path() / ".settings.toml.tmp-x-1", "not ours");
    write_file(dir.path() / ".other.toml.tmp-4242-0", "another file's");
    // A save in progress holds its temporary file open without sharing delete.
    HANDLE in_use = CreateFileW((dir.path() / ".settings.toml.tmp-4242-1").c_str(), GENERIC_WRITE,
                                0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(in_use, INVALID_HANDLE_VALUE) << GetLastError();

    EXPECT_EQ(platform::remove_stale_temporary_files(settings), 1u);
    CloseHandle(in_use);
    EXPECT_EQ(folder_entries(dir.path()),
              (std::vector<std::string>{".other.toml.tmp-4242-0", ".settings.toml.tmp-4242-1",
                                        ".settings.toml.tmp-x-1", "settings.toml"}));
}

}  // namespace
}  // namespace dorvella::testing
