#pragma once

// The Windows process replacement: CreateProcessW() and a wait for the program's exit code
// (see process_replacement.h).

#include <string>

#include "platform/process_replacement.h"

namespace dorvella::platform {

class CreateProcessReplacement final : public ProcessReplacement {
public:
    Result<int> replace_with(const std::filesystem::path& program,
                             const std::vector<std::string>& args) override;
};

namespace win32 {

// `arg` written so that CommandLineToArgvW (and the C runtime) read it back unchanged: as it
// is when it has no white space or quotes, else in quotes, with backslashes doubled where they
// precede a quote.
std::wstring quote_argument(const std::wstring& arg);

}  // namespace win32

}  // namespace dorvella::platform
