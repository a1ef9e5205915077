#pragma once

// The IBus input method of the desktop session, as far as typing needs it: whether the engine
// that gets the focused window's keys composes them (Pinyin, say, turning Latin letters into
// candidates and punctuation into full-width forms). Asked of ibus-daemon on its own bus (the
// address `ibus address` prints: $IBUS_ADDRESS, else the address file IBus writes for this
// display under the user's configuration folder), through the global engine
// (org.freedesktop.IBus, property GlobalEngine): the XKB engines ("xkb:us::eng") type keys
// as they are, every other engine composes. An IBus that is not running means no input
// method: nothing is started for the question.
//
// IBus is never switched. Its only "off" is another engine, and measured on Xvfb with IBus's
// own panel running, switching to an XKB engine made the panel load that engine's keyboard
// layout: the user's layout was replaced by the engine's, the keycodes typing had remapped
// for characters the layout lacks were reset while keys were being typed (characters lost),
// and switching back creates a new engine, without the mode (Chinese or English) the user had
// left it in. So set_active() declines, and typing pastes instead (a paste passes the engine
// unchanged).
//
// The calls wait for the answer (at most CALL_TIMEOUT each), so callers on a thread with an
// event loop make them on another thread.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/posix/bus_connection_posix.h"
#include "platform/posix/input_method_switch.h"

namespace dorvella::platform {

class IbusInputMethod final : public InputMethodSwitch {
public:
    static constexpr std::chrono::milliseconds CALL_TIMEOUT{500};

    // Whether the global engine composes (any but an XKB engine); nothing when no ibus-daemon
    // answers.
    std::optional<bool> active() override;
    // Declines (false): see above.
    bool set_active(bool) override { return false; }

private:
    std::mutex mutex_;
    BusConnection bus_;  // guarded by mutex_
};

// The address file IBus writes for the display named by `display` ($DISPLAY, or
// $WAYLAND_DISPLAY without one) on the machine `machine_id`, under `config_dir` (the user's
// configuration folder): ibus/bus/<machine id>-<host, "unix" for a local display>-<display
// number>.
std::filesystem::path ibus_address_file(const std::filesystem::path& config_dir,
                                        const std::string& machine_id, const std::string& display);

// The address in an IBus address file's text ("IBUS_ADDRESS=..."); nothing without one.
std::optional<std::string> ibus_address_in(const std::string& file_text);

}  // namespace dorvella::platform
