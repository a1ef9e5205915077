/*
 * Turns the ownership facts of a path into a reason for refusing it, or nothing when it passes;
 * the first check that fails supplies the reason.
 */
#include "platform/file_trust.h"

#include "platform/error_codes.h"

namespace dorvella::platform {

std::optional<std::string> distrust_reason(const FileOwnership& ownership) {
    if (ownership.is_link) {
        return "it is a symbolic link";
    }
    if (!ownership.owned_by_user) {
        return "it belongs to another user";
    }
    if (ownership.writable_by_others) {
        return "group or other users can write to it";
    }
    return std::nullopt;
}

std::optional<std::string> untrusted_because(const std::filesystem::path& path, bool missing_ok) {
    Result<FileOwnership> ownership = file_ownership(path);
    if (!ownership) {
        // Only absence is excused here: any other failure to read the facts is reported as a
        // refusal, even with missing_ok set.
        if (missing_ok && ownership.error().code == ERROR_CODE_FILE_NOT_FOUND) {
            return std::nullopt;
        }
        return path.string() + " cannot be checked: " + to_string(ownership.error());
    }
    if (auto reason = distrust_reason(*ownership)) {
        return path.string() + " is not used: " + *reason;
    }
    return std::nullopt;
}

}  // namespace dorvella::platform
