#include "platform/atomic_file.h"

#include <system_error>

#include "platform/atomic_file_backend.h"

namespace dorvella::platform {

std::size_t remove_stale_temporary_files(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
    if (ec) {
        target = path;
    }
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) {
        dir = ".";
    }
    std::size_t removed = 0;
    std::filesystem::directory_iterator it(dir, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (atomic_file_backend::is_temporary_name_of(it->path().filename(), target) &&
            atomic_file_backend::remove_stale(it->path())) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace dorvella::platform
