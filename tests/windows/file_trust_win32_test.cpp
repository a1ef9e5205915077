// File ownership on Windows: what the user creates is the user's own and writable by nobody
// else; a folder that grants Everyone write access is not trusted.

#include <gtest/gtest.h>

#include <windows.h>
// After windows.h:
#include <aclapi.h>

#include <filesystem>
#include <fstream>

#include "platform/error_codes.h"
#include "platform/file_trust.h"
#include "win32_test_support.h"

namespace dorvella::platform {
namespace {

namespace fs = std::filesystem;

// Adds an ACE that lets Everyone write to `path`.
bool grant_everyone_write(const fs::path& path) {
    // The new ACE is merged into the DACL the file already has, so the entries that were there,
    // such as the owner's, stay beside the one for Everyone. NO_INHERITANCE keeps it on this one
    // object.
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_WRITE | GENERIC_READ;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    // A mutable array, because ptstrName is a non-const pointer and a wide string literal does not
    // convert to one.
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
    // old_dacl points into the memory of descriptor, so descriptor may be freed only after this
    // merge. new_dacl is a separate LocalAlloc block with its own LocalFree.
    const bool made = SetEntriesInAclW(1, &access, old_dacl, &new_dacl) == ERROR_SUCCESS;
    bool set = false;
    if (made) {
        set = SetNamedSecurityInfoW(const_cast<wchar_t*>(wide.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, new_dacl,
                                    nullptr) == ERROR_SUCCESS;
        LocalFree(new_dacl);
    }
    LocalFree(descriptor);
    return set;
}

TEST(FileTrustWin32, TheUsersOwnFilesAreTrustedAndOthersWriteAccessIsNot) {
    testing::ScratchDir dir;
    const fs::path file = dir.path() / "settings.toml";
    // The temporary stream closes at the end of the statement, so the file is complete and no
    // longer open when its ownership is read.
    std::ofstream(file) << "x = 1\n";

    Result<FileOwnership> own = file_ownership(file);
    ASSERT_TRUE(own) << to_string(own.error());
    EXPECT_FALSE(own->is_link);
    // Only Wine with a foreign owner skips the three ownership checks; on Windows the same result
    // fails the test. The checks after the grant run in both cases.
    if (testing::running_under_wine() && !own->owned_by_user) {
        testing::note_wine_difference("file owners are not the user's SID");
    } else {
        EXPECT_TRUE(own->owned_by_user);
        EXPECT_FALSE(own->writable_by_others);
        EXPECT_EQ(untrusted_because(file, false), std::nullopt);
    }

    ASSERT_TRUE(grant_everyone_write(file));
    Result<FileOwnership> shared = file_ownership(file);
    ASSERT_TRUE(shared) << to_string(shared.error());
    EXPECT_TRUE(shared->writable_by_others);
    // untrusted_because gives a reason or nullopt, so with the same arguments the added ACE alone
    // turns "no reason" into some reason.
    EXPECT_NE(untrusted_because(file, false), std::nullopt);

    Result<FileOwnership> missing = file_ownership(dir.path() / "missing.toml");
    // A missing file has to come back as an error, not as a FileOwnership whose flags are all
    // false.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ERROR_CODE_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace dorvella::platform
