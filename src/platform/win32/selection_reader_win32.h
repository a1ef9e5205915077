#pragma once

// The selection of the application in front on Windows: not read by this backend yet, so the
// caller copies it through the clipboard (see platform/selection_reader.h).

#include "platform/selection_reader.h"

namespace dorvella::platform {

class Win32SelectionReader final : public SelectionReader {
public:
    Result<std::optional<std::string>> read(WindowId foreground,
                                            std::chrono::milliseconds timeout) override;
};

}  // namespace dorvella::platform
