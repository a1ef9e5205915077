#pragma once

namespace dorvella {

// Where newly saved secrets go.
enum class SecretLocation {
    CHECKING,         // the keyring has not answered yet
    KEYRING,          // the desktop's keyring
    FILE_NO_KEYRING,  // the settings file: this system or session has no keyring
    FILE_REFUSED,     // the settings file: the keyring refused the last one (locked, cancelled)
};

}  // namespace dorvella
