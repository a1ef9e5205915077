/*
 * Turns ownership facts about a path into a refusal text, where an empty optional means accepted.
 * A strict rule judges the path itself and a looser one the folders above it; neither touches the
 * disk, so the two path-taking functions fetch the facts first. Neither of those covers the
 * other's check.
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
        // Only absence is excused; any other lookup failure refuses the path, even with
        // missing_ok.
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

std::optional<std::string> parent_distrust_reason(const FileOwnership& ownership) {
    if (!ownership.owned_by_user && !ownership.owned_by_system) {
        return "it belongs to another user";
    }
    if (ownership.writable_by_others && !ownership.others_only_add) {
        return "group or other users can rename what it holds";
    }
    return std::nullopt;
}

std::optional<std::string> untrusted_parents_because(const std::filesystem::path& path) {
    std::error_code ec;
    // The last parts of the path need not exist yet for this to succeed.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
    if (ec) {
        return path.string() + " cannot be resolved: " + ec.message();
    }
    // For /srv/app/conf this checks /srv/app, /srv, then /, but not conf itself.
    for (std::filesystem::path dir = resolved.parent_path(); !dir.empty();
         dir = dir.parent_path()) {
        Result<FileOwnership> ownership = file_ownership(dir);
        if (!ownership) {
            return dir.string() + " (above " + path.string() +
                   ") cannot be checked: " + to_string(ownership.error());
        }
        if (auto reason = parent_distrust_reason(*ownership)) {
            return dir.string() + " (above " + path.string() + ") is not safe: " + *reason;
        }
        // The root's parent_path() is the root again, so without this break the loop would never
        // end.
        if (dir == dir.root_path()) {
            break;
        }
    }
    return std::nullopt;
}

}  // namespace dorvella::platform
