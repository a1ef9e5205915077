/*
 * Looks up a single switch by parsing settings.toml directly, without a settings store; whatever
 * fails on the way, from a missing file to a thrown exception, gives false.
 */
#include "app/window_system.h"

#include <fstream>
#include <sstream>

#include "app/config_directory.h"
#include "config/dotted_keys.h"
#include "config/toml_codec.h"
#include "utils/logging.h"

namespace dorvella {

bool wayland_native_requested(const std::optional<std::filesystem::path>& executable) {
    try {
        const ConfigDirectory chosen =
            choose_config_directory(executable, setup_logger("main", LogCategory::SYSTEM));
        std::ifstream in(chosen.dir / "settings.toml", std::ios::binary);
        if (!in) {
            return false;
        }
        std::ostringstream text;
        text << in.rdbuf();
        const toml_codec::ParseResult parsed = toml_codec::parse(text.str(), "settings.toml");
        if (!parsed.table) {
            return false;  // the program's start reports the file's fault
        }
        // The key is dotted, so the value is sought as wayland_native inside the ui table; null
        // means it is not set.
        const Value* value = find_at(*parsed.table, WAYLAND_NATIVE_KEY);
        return value != nullptr && value->to_bool(false);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace dorvella
