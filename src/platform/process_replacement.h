#pragma once

// Running another program in this process's place: a small launcher hands the rest of its life
// to the real program, which then answers for the exit code.
//
//   Linux:   execv(): the program replaces this process image and keeps its process id, its
//            parent and its signal dispositions; descriptors opened close-on-exec are closed.
//            On success the call never returns.
//   Windows: CreateProcessW() of the program with the arguments quoted for CommandLineToArgvW,
//            then a wait for it to end; the result is its exit code, which the launcher returns
//            as its own.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace dorvella::platform {

class ProcessReplacement {
public:
    virtual ~ProcessReplacement() = default;

    // Runs `program` with the arguments `args` (without the program itself; the program's path
    // is passed as its first argument). The exit code to end this process with when the
    // program ran to its end here (Windows); an error when it could not be started.
    virtual Result<int> replace_with(const std::filesystem::path& program,
                                     const std::vector<std::string>& args) = 0;
};

}  // namespace dorvella::platform
