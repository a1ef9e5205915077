#pragma once

// SelectionReader for tests: the selection each window holds, an error to answer instead, and
// a record of every read (the window asked about and the time-out). The clipboard's sequence
// number is whatever `sequence` answers; without one, the system keeps none (as on X11).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/selection_reader.h"

namespace dorvella::testing {

class FakeSelectionReader final : public platform::SelectionReader {
public:
    platform::Result<std::optional<std::string>> read(platform::WindowId foreground,
                                                      std::chrono::milliseconds timeout) override {
        reads.emplace_back(foreground, timeout);
        if (error) {
            return *error;
        }
        auto found = selections.find(foreground);
        return found == selections.end() ? std::optional<std::string>() : found->second;
    }

    platform::Result<std::uint32_t> clipboard_sequence() override {
        if (!sequence) {
            return platform::OsError{50, "clipboard_sequence", "not kept here"};
        }
        return sequence();
    }

    std::map<platform::WindowId, std::string> selections;
    std::function<platform::Result<std::uint32_t>()> sequence;
    std::optional<platform::OsError> error;
    std::vector<std::pair<platform::WindowId, std::chrono::milliseconds>> reads;
};

}  // namespace dorvella::testing
