/*
 * Turns Windows object names into file-name stems and picks the folder for them.
 */
#include "platform/posix/runtime_names.h"

#include <algorithm>

#include "platform/paths.h"

namespace dorvella::platform {

std::string runtime_stem(const std::string& object_name) {
    auto slash = object_name.find_last_of('\\');
    std::string stem = slash == std::string::npos ? object_name : object_name.substr(slash + 1);
    std::replace(stem.begin(), stem.end(), '/', '_');
    // Used alone, these would name no file, the folder itself or its parent; "Global\" becomes "_"
    // and ".." becomes "_..".
    if (stem.empty() || stem == "." || stem == "..") {
        stem = "_" + stem;
    }
    return stem;
}

Result<std::filesystem::path> runtime_folder(const std::optional<std::filesystem::path>& folder) {
    if (folder) {
        return *folder;
    }
    return user_runtime_dir();
}

}  // namespace dorvella::platform
