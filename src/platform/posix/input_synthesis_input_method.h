#pragma once

// Typing past the desktop's input method. Synthesised keys reach the focused window's input
// method like the user's own, and one that composes (Pinyin) turns an answer's Latin letters
// into candidates and its punctuation into full-width forms, whatever keysyms carry them. So
// while a batch is typed the input method's composing is switched off through its own
// interface, and switched on again when the keyboard is restored (the target has read the
// keys by then), only if it was on: the input method is left as the user left it. One that
// composes and cannot be switched off (IBus, which declines; an fcitx5 that did not answer
// the switch) gets no keys: the batch is refused (ERROR_CODE_INVALID_STATE) and the caller
// pastes instead, which passes every input method unchanged. Only batches that type text
// (Unicode key events) are concerned: chords of virtual keys (the paste keys) pass input
// methods as they are.
//
// The input method's calls run on a thread of their own while `pause` keeps the caller's
// event loop serving (empty: the caller waits).

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/input_synthesis.h"
#include "platform/posix/input_method_switch.h"

namespace dorvella::platform {

class InputMethodPassingSynthesis final : public InputSynthesis {
public:
    using Pause = std::function<void(std::chrono::milliseconds)>;

    // `input_methods`: those the session may run (fcitx5, IBus), asked in order.
    InputMethodPassingSynthesis(std::shared_ptr<InputSynthesis> inner,
                                std::vector<std::shared_ptr<InputMethodSwitch>> input_methods,
                                Pause pause = {});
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
    std::vector<std::shared_ptr<InputMethodSwitch>> input_methods_;
    Pause pause_;
    // The input method whose composing was on and that typing switched off.
    std::shared_ptr<InputMethodSwitch> switched_off_;
    bool asking_ = false;  // waiting for the input method's answer
};

}  // namespace dorvella::platform
