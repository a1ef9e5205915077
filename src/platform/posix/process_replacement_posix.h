#pragma once

// The Linux process replacement: execv() (see process_replacement.h).

#include "platform/process_replacement.h"

namespace dorvella::platform {

class ExecProcessReplacement final : public ProcessReplacement {
public:
    Result<int> replace_with(const std::filesystem::path& program,
                             const std::vector<std::string>& args) override;
};

}  // namespace dorvella::platform
