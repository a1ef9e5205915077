#pragma once

// Per-user folders that the OS layer keeps its files in.

#include <filesystem>

#include "platform/result.h"

namespace dorvella::platform {

// The user's application-data folder: %APPDATA% on Windows; $XDG_DATA_HOME, else
// ~/.local/share, on Linux. An error when neither can be determined.
Result<std::filesystem::path> user_data_dir();

// Where an installed program keeps the user's settings: %APPDATA%\Dorvella on Windows;
// $XDG_CONFIG_HOME/dorvella, else ~/.config/dorvella, on Linux. Not created here.
Result<std::filesystem::path> user_settings_dir();

// Where the program keeps what it has learnt between runs (the providers' model lists):
// %LOCALAPPDATA%\Dorvella on Windows; $XDG_STATE_HOME/dorvella, else ~/.local/state/dorvella, on
// Linux. Not created here.
Result<std::filesystem::path> user_state_dir();

// Where an installed program writes the user's logs: %LOCALAPPDATA%\Dorvella\log on Windows;
// $XDG_STATE_HOME/dorvella/log, else ~/.local/state/dorvella/log, on Linux. Not created here.
Result<std::filesystem::path> user_log_dir();

// A private folder (mode 0700, owned by the user, not a symbolic link) for the instance lock
// and the callback socket: $XDG_RUNTIME_DIR/dorvella, else /tmp/dorvella-<uid>, else (when
// that name is taken by another user, a link or a file) dorvella/run under the user's cache
// folder ($XDG_CACHE_HOME or ~/.cache). Created when missing. An error when no such folder can
// be made safe. Not used on Windows.
Result<std::filesystem::path> user_runtime_dir();

}  // namespace dorvella::platform
