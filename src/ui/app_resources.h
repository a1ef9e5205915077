#pragma once

// What the program carries inside itself (Qt resources compiled in from resources/dorvella.qrc):
// its icon, the interface's icons and the annotated example settings. Nothing looks for these
// files on disk.

#include <QByteArray>
#include <QIcon>

namespace dorvella::ui {

inline constexpr const char* ICON_RESOURCE = ":/icons/icon.png";
inline constexpr const char* EXAMPLE_SETTINGS_RESOURCE = ":/config/settings.example.toml";

// The program's icon, for every window, dialog and the tray. Main thread; read once.
QIcon app_icon();

// The interface's icons, drawn the same on every system whatever its fonts (no emoji glyphs):
// PNGs at 1x and 2x of the size each is shown at (resources/icons/ui, rendered from its SVGs by
// scripts/render_icons.sh), so they stay sharp at 200 % scaling.
enum class UiIcon {
    KEY,         // 48 px: the credentials dialog
    MICROPHONE,  // 18 px: dictation, idle
    HOURGLASS,   // 18 px: dictation, transcribing
    WARNING,     // 18 px: dictation failed
    GEAR,        // 16 px: settings
    GLOBE,       // 16 px: the agents: translation
    SPARKLES,    //        polish
    PENCIL,      //        correction, grammar
    NOTE,        //        summary
    CHAT,        //        chat
    CAMERA,      //        text from an image
};
// Main thread; each read once.
QIcon ui_icon(UiIcon which);

// The annotated example settings, as shipped.
QByteArray example_settings();

}  // namespace dorvella::ui
