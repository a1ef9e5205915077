#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "platform/error_codes.h"
#include "platform/file_trust.h"
#include "platform/win32/file_trust_win32.h"
#include "platform/win32/win32_error.h"

namespace dorvella::platform {

namespace {

// The SID of the user this process runs as, in a buffer that keeps it alive.
std::vector<BYTE> current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD size = 0;
    // This first call has no buffer and is expected to fail; it is made only to learn the size. A
    // size still at 0 means even that did not work.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        CloseHandle(token);
        return {};
    }
    CloseHandle(token);
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    // User.Sid points into the token buffer, which dies with this function, so the SID itself is
    // copied into a vector of its own.
    const DWORD length = GetLengthSid(user->User.Sid);
    std::vector<BYTE> sid(length);
    CopySid(length, sid.data(), user->User.Sid);
    return sid;
}

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type) {
    return IsWellKnownSid(sid, type) != FALSE;
}

// Access rights that let a holder change a file or what a folder holds.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                     FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE |
                                     WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Those of them that let a holder rename or remove entries of a folder that are not the
// holder's own, or take the folder over. A folder whose others hold only the rest (adding
// files and folders: FILE_WRITE_DATA, FILE_APPEND_DATA on a folder) is like a sticky folder.
constexpr ACCESS_MASK kRenameRights =
    FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// NT SERVICE\TrustedInstaller, which owns the system's folders.
bool is_trusted_installer(PSID sid) {
    PSID installer = nullptr;
    if (!ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
                                &installer)) {
        return false;
    }
    const bool same = EqualSid(sid, installer) != FALSE;
    LocalFree(installer);
    return same;
}

bool is_system_owner(PSID sid) {
    return sid != nullptr &&
           (is_well_known(sid, WinLocalSystemSid) ||
            is_well_known(sid, WinBuiltinAdministratorsSid) || is_trusted_installer(sid));
}

// Whether the DACL grants anyone but the user, SYSTEM and the Administrators any of `rights`.
// A missing DACL grants everyone everything.
bool writable_by_others(PACL dacl, PSID user, ACCESS_MASK rights = kWriteRights) {
    if (dacl == nullptr) {
        return true;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        if (!GetAce(dacl, i, &raw)) {
            continue;
        }
        const auto* header = static_cast<const ACE_HEADER*>(raw);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
        PSID sid = const_cast<DWORD*>(&ace->SidStart);
        if ((ace->Mask & rights) == 0) {
            continue;
        }
        if (EqualSid(sid, user) || is_well_known(sid, WinLocalSystemSid) ||
            is_well_known(sid, WinBuiltinAdministratorsSid) ||
            is_well_known(sid, WinCreatorOwnerSid)) {
            continue;
        }
        return true;
    }
    return false;
}

}  // namespace

namespace {

FileOwnership ownership_from(DWORD attributes, PSID owner, PACL dacl, PSID user) {
    FileOwnership ownership;
    ownership.is_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    ownership.owned_by_user = owner != nullptr && EqualSid(owner, user) != FALSE;
    ownership.owned_by_system = is_system_owner(owner);
    ownership.writable_by_others = writable_by_others(dacl, user);
    ownership.others_only_add = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                !writable_by_others(dacl, user, kRenameRights);
    return ownership;
}

}  // namespace

Result<FileOwnership> file_ownership(const std::filesystem::path& path) {
    const std::wstring wide = path.wstring();
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return OsError{ERROR_CODE_FILE_NOT_FOUND, "GetFileAttributes",
                           win32::system_message(ERROR_FILE_NOT_FOUND)};
        }
        return win32::last_error("GetFileAttributes", error);
    }
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = GetNamedSecurityInfoW(
        wide.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &owner, nullptr, &dacl, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) {
        return win32::last_error("GetNamedSecurityInfo", status);
    }
    std::unique_ptr<void, decltype(&LocalFree)> held(descriptor, &LocalFree);
    std::vector<BYTE> user = current_user_sid();
    if (user.empty()) {
        return win32::last_error("GetTokenInformation", GetLastError());
    }
    return ownership_from(attributes, owner, dacl, user.data());
}

Result<FileOwnership> handle_ownership(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
        return win32::last_error("GetFileInformationByHandle", GetLastError());
    }
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = GetSecurityInfo(handle, SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         &owner, nullptr, &dacl, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) {
        return win32::last_error("GetSecurityInfo", status);
    }
    std::unique_ptr<void, decltype(&LocalFree)> held(descriptor, &LocalFree);
    std::vector<BYTE> user = current_user_sid();
    if (user.empty()) {
        return win32::last_error("GetTokenInformation", GetLastError());
    }
    return ownership_from(info.dwFileAttributes, owner, dacl, user.data());
}

}  // namespace dorvella::platform
