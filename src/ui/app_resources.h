#pragma once

// What the program carries inside itself (Qt resources compiled in from resources/dorvella.qrc):
// its icon and the annotated example settings. Nothing looks for these files on disk.

#include <QByteArray>
#include <QIcon>

namespace dorvella::ui {

inline constexpr const char* ICON_RESOURCE = ":/icons/icon.png";
inline constexpr const char* EXAMPLE_SETTINGS_RESOURCE = ":/config/settings.example.toml";

// The program's icon, for every window, dialog and the tray.
QIcon app_icon();

// The annotated example settings, as shipped.
QByteArray example_settings();

}  // namespace dorvella::ui
