// The settings folder held by its handle on Windows: files are read and replaced through the
// held folder, which cannot be renamed away while it is held; the folders above a settings
// folder may let others add entries but not rename them.

#include <gtest/gtest.h>

#include <windows.h>
// After windows.h:
#include <aclapi.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/error_codes.h"
#include "platform/file_trust.h"
#include "platform/folder_handle.h"
#include "win32_test_support.h"

namespace dorvella::platform {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Grants Everyone `rights` on `path` (a folder), not inherited.
bool grant_everyone(const fs::path& path, DWORD rights) {
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = rights;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    wchar_t everyone[] = L"EVERYONE";
    access.Trustee.ptstrName = everyone;
    PACL old_dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring wide = path.wstring();
    if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &old_dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    PACL new_dacl = nullptr;
    bool set = false;
    if (SetEntriesInAclW(1, &access, old_dacl, &new_dacl) == ERROR_SUCCESS) {
        set = SetNamedSecurityInfoW(const_cast<wchar_t*>(wide.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, new_dacl,
                                    nullptr) == ERROR_SUCCESS;
        LocalFree(new_dacl);
    }
    LocalFree(descriptor);
    return set;
}

TEST(FolderHandleWin32, ReadsAndReplacesThroughTheHeldFolderWhichCannotBeRenamed) {
    testing::ScratchDir dir;
    const fs::path folder = dir.path() / "settings";
    fs::create_directory(folder);
    std::ofstream(folder / "settings.toml", std::ios::binary) << "mine = 1\n";

    Result<FolderHandle> handle = FolderHandle::open(folder);
    if (!handle && testing::running_under_wine() &&
        handle.error().code == ERROR_CODE_ACCESS_DENIED) {
        testing::note_wine_difference("folder owners are not the user's SID: " +
                                      handle.error().message);
        return;
    }
    ASSERT_TRUE(handle) << to_string(handle.error());
    EXPECT_EQ(handle->read_file("settings.toml", 1024), std::string("mine = 1\n"));
    ASSERT_TRUE(handle->replace_file("settings.toml", "mine = 2\n"));
    EXPECT_EQ(read_all(folder / "settings.toml"), "mine = 2\n");

    // Held without delete sharing: the folder cannot be renamed away meanwhile.
    const BOOL moved = MoveFileExW(folder.c_str(), (dir.path() / "gone").c_str(), 0);
    if (moved && testing::running_under_wine()) {
        testing::note_wine_difference("a held folder can be renamed");
        MoveFileExW((dir.path() / "gone").c_str(), folder.c_str(), 0);
    } else {
        EXPECT_FALSE(moved);
        EXPECT_TRUE(fs::exists(folder / "settings.toml"));
    }

    Result<std::string> missing = handle->read_file("missing.toml", 1024);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ERROR_CODE_FILE_NOT_FOUND);

    std::ofstream(folder / "big.toml", std::ios::binary) << std::string(2000, 'x');
    Result<std::string> big = handle->read_file("big.toml", 1024);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().code, ERROR_CODE_INVALID_DATA);

    fs::create_directory(folder / "dir.toml");
    Result<std::string> not_a_file = handle->read_file("dir.toml", 1024);
    ASSERT_FALSE(not_a_file);
    EXPECT_EQ(not_a_file.error().code, ERROR_CODE_ACCESS_DENIED);
}

TEST(FolderHandleWin32, AFolderOrFileOthersMayWriteToIsRefused) {
    testing::ScratchDir dir;
    const fs::path folder = dir.path() / "settings";
    fs::create_directory(folder);
    std::ofstream(folder / "settings.toml", std::ios::binary) << "a = 1\n";
    Result<FolderHandle> handle = FolderHandle::open(folder);
    if (!handle && testing::running_under_wine()) {
        testing::note_wine_difference("folder owners are not the user's SID");
        return;
    }
    ASSERT_TRUE(handle) << to_string(handle.error());
    ASSERT_TRUE(grant_everyone(folder / "settings.toml", GENERIC_WRITE | GENERIC_READ));
    Result<std::string> shared_file = handle->read_file("settings.toml", 1024);
    ASSERT_FALSE(shared_file);
    EXPECT_EQ(shared_file.error().code, ERROR_CODE_ACCESS_DENIED);
    EXPECT_NE(shared_file.error().message.find("is not used: group or other users can write"),
              std::string::npos)
        << shared_file.error().message;

    ASSERT_TRUE(grant_everyone(folder, GENERIC_WRITE | GENERIC_READ));
    Result<FolderHandle> shared_folder = FolderHandle::open(folder);
    ASSERT_FALSE(shared_folder);
    EXPECT_EQ(shared_folder.error().code, ERROR_CODE_ACCESS_DENIED);
}

// The Windows counterpart of the sticky bit: others may add entries to a folder above, but
// with delete-child (or full) rights they could rename the settings folder away.
TEST(FolderHandleWin32, FoldersAboveMayLetOthersAddButNotRename) {
    testing::ScratchDir dir;
    const fs::path above = dir.path() / "shared";
    const fs::path folder = above / "settings";
    fs::create_directories(folder);

    Result<FileOwnership> own = file_ownership(above);
    ASSERT_TRUE(own) << to_string(own.error());
    if (testing::running_under_wine() && !own->owned_by_user) {
        testing::note_wine_difference("folder owners are not the user's SID");
    } else {
        EXPECT_EQ(parent_distrust_reason(*own), std::nullopt);
    }

    ASSERT_TRUE(grant_everyone(above, FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE |
                                          FILE_LIST_DIRECTORY | SYNCHRONIZE));
    Result<FileOwnership> add_only = file_ownership(above);
    ASSERT_TRUE(add_only) << to_string(add_only.error());
    EXPECT_TRUE(add_only->writable_by_others);
    if (testing::running_under_wine() && !add_only->others_only_add) {
        // Wine stores this grant as Everyone: 0x1301ff (with delete and delete-child).
        testing::note_wine_difference("an add-only grant is stored with wider rights");
    } else {
        EXPECT_TRUE(add_only->others_only_add);
        EXPECT_EQ(untrusted_parents_because(folder), std::nullopt);
    }

    ASSERT_TRUE(grant_everyone(above, FILE_DELETE_CHILD));
    Result<FileOwnership> may_rename = file_ownership(above);
    ASSERT_TRUE(may_rename) << to_string(may_rename.error());
    EXPECT_FALSE(may_rename->others_only_add);
    EXPECT_EQ(parent_distrust_reason(*may_rename).value_or(""),
              "group or other users can rename what it holds");
    const auto reason = untrusted_parents_because(folder);
    ASSERT_TRUE(reason.has_value());
    EXPECT_NE(reason->find("is not safe: group or other users can rename what it holds"),
              std::string::npos)
        << *reason;
}

}  // namespace
}  // namespace dorvella::platform
