#pragma once

// Typing past the desktop's input method. Synthesised keys reach the focused window's input
// method like the user's own, and one that composes (Pinyin) turns an answer's Latin letters
// into candidates and its punctuation into full-width forms, whatever keysyms carry them. So
// while a batch is typed the input method's composing is switched off through its own
// interface, and switched on again when the keyboard is restored (the target has read the
// keys by then), only if it was on: the input method is left as the user left it.
//
// The input method's calls run on a thread of their own while `pause` keeps the caller's
// event loop serving (empty: the caller waits).

#include <chrono>
#include <functional>
#include <memory>

#include "platform/input_synthesis.h"
#include "platform/posix/input_method_switch.h"

namespace dorvella::platform {

class InputMethodPassingSynthesis final : public InputSynthesis {
public:
    using Pause = std::function<void(std::chrono::milliseconds)>;

    InputMethodPassingSynthesis(std::shared_ptr<InputSynthesis> inner,
                                std::shared_ptr<InputMethodSwitch> input_method, Pause pause = {});
    // Switches composing back on if typing switched it off.
    ~InputMethodPassingSynthesis() override;

    // The backend that types (X11's).
    InputSynthesis& inner() { return *inner_; }

    TypingReach reach() override { return inner_->reach(); }
    Result<std::size_t> send_input(std::span<const KeyEvent> events) override;
    // A single key (a paste chord's): input methods pass modified keys, so nothing is switched.
    void keybd_event(std::uint16_t virtual_key, std::uint16_t scan, std::uint32_t flags) override {
        inner_->keybd_event(virtual_key, scan, flags);
    }
    unsigned map_virtual_key(unsigned virtual_key) override {
        return inner_->map_virtual_key(virtual_key);
    }
    bool types_in_one_batch(std::span<const KeyEvent> events) override {
        return inner_->types_in_one_batch(events);
    }
    bool available() override { return inner_->available(); }
    void restore_keyboard() override;

private:
    template <typename Call>
    auto off_thread(Call call);

    std::shared_ptr<InputSynthesis> inner_;
    std::shared_ptr<InputMethodSwitch> input_method_;
    Pause pause_;
    bool switched_off_ = false;  // composing was on and typing switched it off
    bool asking_ = false;        // waiting for the input method's answer
};

}  // namespace dorvella::platform
