#pragma once

// A real input method with Pinyin for a desktop test, on the current $DISPLAY and a private
// session bus of its own: fcitx5 (FcitxSession) or IBus (IbusSession). While it lives, the
// test process's environment makes clients started from the test (GTK, Qt) use it. Its state
// is asked and set through the input method's own command-line client, as the user's hotkey
// or panel would set it.

#include <memory>
#include <optional>
#include <string>

namespace dorvella::testing {

enum class InputMethodKind { FCITX5, IBUS };

class InputMethodSession {
public:
    virtual ~InputMethodSession() = default;

    virtual bool ready() const = 0;
    virtual const std::string& failure() const = 0;
    // The private session bus the test's clients use.
    virtual const std::string& bus_address() const = 0;
    // Whether the focused window's keys are composed by Pinyin; nothing when the input
    // method's client got no answer.
    virtual std::optional<bool> composing() = 0;
    // Pinyin on, or a plain keyboard, for the focused window.
    virtual bool set_composing(bool on) = 0;
    // The last lines the input method wrote.
    virtual std::string log_tail() = 0;
};

// "fcitx5", "ibus".
const char* to_string(InputMethodKind kind);

std::unique_ptr<InputMethodSession> start_input_method(InputMethodKind kind);

}  // namespace dorvella::testing
