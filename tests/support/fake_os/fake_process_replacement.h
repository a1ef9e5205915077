#pragma once

// The process replacement as told: it records each program and its arguments and answers with
// `exit_code` (the program ran here and ended) or `error` (it could not be started).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_replacement.h"

namespace dorvella::testing {

struct FakeProcessReplacement final : platform::ProcessReplacement {
    struct Call {
        std::filesystem::path program;
        std::vector<std::string> args;
    };

    int exit_code = 0;
    std::optional<platform::OsError> error;
    std::vector<Call> calls;

    platform::Result<int> replace_with(const std::filesystem::path& program,
                                       const std::vector<std::string>& args) override {
        calls.push_back({program, args});
        if (error) {
            return *error;
        }
        return exit_code;
    }
};

}  // namespace dorvella::testing
