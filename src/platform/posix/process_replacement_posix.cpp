/*
 * Replaces the running process image through execv, giving the new program its own path as argv[0]
 * and the caller's arguments after it.
 */
#include "platform/posix/process_replacement_posix.h"

#include <unistd.h>

#include <cerrno>

#include "platform/posix/posix_error.h"

namespace dorvella::platform {

Result<int> ExecProcessReplacement::replace_with(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args) {
    std::vector<std::string> strings;
    strings.reserve(args.size() + 1);
    strings.push_back(program.string());
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(strings.size() + 1);
    for (std::string& s : strings) {
        // These pointers refer into strings, which must not change or go away before execv has
        // read them.
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    ::execv(strings.front().c_str(), argv.data());
    // Reached only when execv failed, since success does not return.
    return posix_error("execv", errno);
}

}  // namespace dorvella::platform
