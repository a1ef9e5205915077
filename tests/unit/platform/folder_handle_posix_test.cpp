/*
 * Checks reading and replacing files through a FolderHandle, which stays with the folder it was
 * opened on even when another folder takes over its path. Opening checks the folder itself, while
 * read_file and replace_file check the named file at each use, so a good folder can still hold a
 * file that is refused. The fixture makes a private settings folder inside a temporary one, and
 * the tests plant files, links and modes there before they call the handle.
 */
#include "platform/folder_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/error_codes.h"
#include "temp_dir/temp_dir.h"

namespace dorvella::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The size limit passed to read_file. The "too large" case writes one byte more, 1025, and its
// expected message spells out 1024, so a new value here needs a new text there.
constexpr std::size_t MAX = 1024;

class FolderHandleTest : public ::testing::Test {
protected:
    // The mode is set explicitly because that of a new folder depends on the umask, and open()
    // refuses a folder that group or others can write to.
    void SetUp() override {
        fs::create_directory(folder());
        ::chmod(folder().c_str(), 0700);
    }
    // One level below the temporary folder, so that tests can put links, targets and the renamed
    // folder beside it.
    fs::path folder() const { return dir.path() / "settings"; }

    testing::TempDir dir;
};

TEST_F(FolderHandleTest, ReadsThroughTheHandleAfterTheFolderWasSwapped) {
    write_file(folder() / "settings.toml", "mine = 1\n");
    ::chmod((folder() / "settings.toml").c_str(), 0600);
    Result<FolderHandle> handle = FolderHandle::open(folder());
    ASSERT_TRUE(handle) << handle.error().message;

    // The handle must be open before this swap. Afterwards the old path leads to a different
    // folder with a file of the same name, so the content tells whether a lookup went through the
    // handle or through the path.
    fs::rename(folder(), dir.path() / "moved");
    fs::create_directory(folder());
    write_file(folder() / "settings.toml", "theirs = 1\n");
    EXPECT_EQ(handle->read_file("settings.toml", MAX), std::string("mine = 1\n"));

    // Writing follows the handle too: the new content lands in the moved folder, and the file now
    // at the old path stays as it was.
    ASSERT_TRUE(handle->replace_file("settings.toml", "mine = 2\n"));
    EXPECT_EQ(read_file(dir.path() / "moved" / "settings.toml"), "mine = 2\n");
    EXPECT_EQ(read_file(folder() / "settings.toml"), "theirs = 1\n");
}

// What may be read: a regular file of the user's own that nobody else may write to.
TEST_F(FolderHandleTest, RefusesFilesThatAreNotTheUsersOwn) {
    // A code of 0 means that the read succeeds. A null message on a failing case means that only
    // the code is compared.
    struct Case {
        const char* name;
        // Creates the entry under test at a path that is free when it is called. The lambdas
        // capture nothing, which lets them convert to a plain function pointer.
        void (*plant)(const fs::path& file);
        int code;
        const char* message;  // the end of the error's message
    };
    const Case cases[] = {
        {"a plain file 0600",
         [](const fs::path& f) {
             write_file(f, "a = 1\n");
             ::chmod(f.c_str(), 0600);
         },
         0, nullptr},
        {"a plain file 0644",
         [](const fs::path& f) {
             write_file(f, "a = 1\n");
             ::chmod(f.c_str(), 0644);
         },
         0, nullptr},
        {"missing", [](const fs::path&) {}, ERROR_CODE_FILE_NOT_FOUND, nullptr},
        {"group may write",
         [](const fs::path& f) {
             write_file(f, "a = 1\n");
             ::chmod(f.c_str(), 0660);
         },
         ERROR_CODE_ACCESS_DENIED, "is not used: group or other users can write to it"},
        {"a link to a file of the user's own",
         [](const fs::path& f) {
             // The target belongs to the user and lies outside the settings folder, so being a
             // link is the only ground for refusal.
             write_file(f.parent_path().parent_path() / "real.toml", "a = 1\n");
             fs::create_symlink(f.parent_path().parent_path() / "real.toml", f);
         },
         ERROR_CODE_ACCESS_DENIED, "is not used: it is a symbolic link"},
        {"a FIFO", [](const fs::path& f) { ::mkfifo(f.c_str(), 0600); }, ERROR_CODE_ACCESS_DENIED,
         "is not used: it is not a regular file"},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); }, ERROR_CODE_ACCESS_DENIED,
         "is not used: it is not a regular file"},
        {"too large", [](const fs::path& f) { write_file(f, std::string(MAX + 1, 'x')); },
         ERROR_CODE_INVALID_DATA, "bytes, at most 1024)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder() / "settings.toml";
        // The previous case may have left a file, a link, a FIFO or a folder. remove_all handles
        // each of these but does not follow a link, so the link's target is removed separately.
        fs::remove_all(file);
        fs::remove(dir.path() / "real.toml");
        c.plant(file);
        Result<FolderHandle> handle = FolderHandle::open(folder());
        ASSERT_TRUE(handle);
        // Nothing writes to the FIFO, so an ordinary blocking open for reading would hang in that
        // case instead of returning an error.
        Result<std::string> read = handle->read_file("settings.toml", MAX);
        if (c.code == 0) {
            EXPECT_EQ(read, std::string("a = 1\n"));
            continue;
        }
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code, c.code) << read.error().message;
        if (c.message != nullptr) {
            EXPECT_TRUE(read.error().message.ends_with(c.message)) << read.error().message;
        }
    }
}

TEST_F(FolderHandleTest, AFileOfAnotherUserIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a file to another user";
    }
    write_file(folder() / "settings.toml", "a = 1\n");
    // Only the file changes hands. The folder still belongs to root, who runs this, so open()
    // succeeds and the refusal comes from read_file.
    ASSERT_EQ(::chown((folder() / "settings.toml").c_str(), 65534, 65534), 0);
    Result<FolderHandle> handle = FolderHandle::open(folder());
    ASSERT_TRUE(handle);
    Result<std::string> read = handle->read_file("settings.toml", MAX);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, ERROR_CODE_ACCESS_DENIED);
    EXPECT_TRUE(read.error().message.ends_with("is not used: it belongs to another user"))
        << read.error().message;
}

TEST_F(FolderHandleTest, TheFolderItselfMustBeTheUsersOwnAndNotALink) {
    EXPECT_TRUE(FolderHandle::open(folder()));
    Result<FolderHandle> missing = FolderHandle::open(dir.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ERROR_CODE_FILE_NOT_FOUND);

    // The link leads to the very folder that was accepted above, so it is refused for being a link
    // and not for its target.
    fs::create_directory_symlink(folder(), dir.path() / "link");
    Result<FolderHandle> link = FolderHandle::open(dir.path() / "link");
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().code, ERROR_CODE_ACCESS_DENIED);

    ::chmod(folder().c_str(), 0777);
    Result<FolderHandle> open_to_all = FolderHandle::open(folder());
    ASSERT_FALSE(open_to_all);
    EXPECT_EQ(open_to_all.error().code, ERROR_CODE_ACCESS_DENIED);
    EXPECT_TRUE(open_to_all.error().message.ends_with("group or other users can write to it"));
}

TEST_F(FolderHandleTest, ReplacingKeepsTheModeLeavesNoTemporaryFileAndRefusesALink) {
    Result<FolderHandle> handle = FolderHandle::open(folder());
    ASSERT_TRUE(handle);
    ASSERT_TRUE(handle->replace_file("settings.toml", "a = 1\n"));
    struct stat st {};
    ASSERT_EQ(::stat((folder() / "settings.toml").c_str(), &st), 0);
    // A file that did not exist before is created with 0600. The mask drops the file type bits and
    // keeps the permissions and the special bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ::chmod((folder() / "settings.toml").c_str(), 0640);
    ASSERT_TRUE(handle->replace_file("settings.toml", "a = 2\n"));
    ASSERT_EQ(::stat((folder() / "settings.toml").c_str(), &st), 0);
    // 0640 differs from the mode of a new file, so finding it again shows that the mode was
    // carried over from the replaced file.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(folder() / "settings.toml"), "a = 2\n");
    int entries = 0;
    // The iterator also returns hidden names, so a temporary file left behind would raise the
    // count to 2.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);

    // The name has to be free, because create_symlink fails on an existing entry.
    fs::remove(folder() / "settings.toml");
    write_file(dir.path() / "real.toml", "x\n");
    fs::create_symlink(dir.path() / "real.toml", folder() / "settings.toml");
    // Unlike write_file_atomically, which follows a link and writes to its target, replace_file
    // refuses it and leaves both link and target untouched.
    Result<void> through_link = handle->replace_file("settings.toml", "a = 3\n");
    ASSERT_FALSE(through_link);
    EXPECT_EQ(through_link.error().code, ERROR_CODE_ACCESS_DENIED);
    EXPECT_EQ(read_file(dir.path() / "real.toml"), "x\n");
    EXPECT_TRUE(fs::is_symlink(folder() / "settings.toml"));
}

}  // namespace
}  // namespace dorvella::platform
