#pragma once

// The Windows reading of file ownership on an open handle, for checks that must concern the
// very file or folder opened (not whatever a path names a moment later).

#include <windows.h>

#include "platform/file_trust.h"

namespace dorvella::platform {

// The facts about the file or folder `handle` is open on (it needs READ_CONTROL).
[[nodiscard]] Result<FileOwnership> handle_ownership(HANDLE handle);

}  // namespace dorvella::platform
