/*
 * Turns a kind into its name or a started session; a failed start shows through ready(), not as
 * null, and any kind but IBUS means fcitx5.
 */
#include "input_method_session.h"

#include "fcitx_session.h"
#include "ibus_session.h"

namespace dorvella::testing {

const char* to_string(InputMethodKind kind) {
    return kind == InputMethodKind::IBUS ? "ibus" : "fcitx5";
}

std::unique_ptr<InputMethodSession> start_input_method(InputMethodKind kind) {
    if (kind == InputMethodKind::IBUS) {
        return std::make_unique<IbusSession>();
    }
    return std::make_unique<FcitxSession>();
}

}  // namespace dorvella::testing
