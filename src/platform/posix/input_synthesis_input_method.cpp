#include "platform/posix/input_synthesis_input_method.h"

#include <future>
#include <thread>
#include <utility>

#include "platform/error_codes.h"

namespace dorvella::platform {

namespace {

constexpr std::chrono::milliseconds kPoll{5};

// Whether the batch types text (Unicode key events). Chords of virtual keys (the paste keys,
// Ctrl+V or Shift+Insert) pass every input method as they are.
bool types_text(std::span<const KeyEvent> events) {
    for (const KeyEvent& event : events) {
        if ((event.flags & KEY_EVENT_UNICODE) != 0) {
            return true;
        }
    }
    return false;
}

// What asking the input methods before a batch found.
struct Ask {
    std::shared_ptr<InputMethodSwitch> switched_off;  // composing, now switched off
    bool composes = false;                            // composing, and still on
};

}  // namespace

InputMethodPassingSynthesis::InputMethodPassingSynthesis(
    std::shared_ptr<InputSynthesis> inner,
    std::vector<std::shared_ptr<InputMethodSwitch>> input_methods, Pause pause)
    : inner_(std::move(inner)),
      input_methods_(std::move(input_methods)),
      pause_(std::move(pause)) {}

InputMethodPassingSynthesis::~InputMethodPassingSynthesis() {
    if (switched_off_) {
        switched_off_->set_active(true);
    }
}

template <typename Call>
auto InputMethodPassingSynthesis::off_thread(Call call) {
    if (!pause_) {
        return call();
    }
    auto answer = std::async(std::launch::async, std::move(call));
    asking_ = true;
    while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        pause_(kPoll);
    }
    asking_ = false;
    return answer.get();
}

Result<std::size_t> InputMethodPassingSynthesis::send_input(std::span<const KeyEvent> events) {
    if (asking_) {
        // Called from the event loop served while the input method answers: the backend's
        // own rule for a nested batch applies.
        return inner_->send_input(events);
    }
    if (!switched_off_ && types_text(events)) {
        // Off only when it was on: one that is not composing, or not there, is left alone.
        const Ask ask = off_thread([input_methods = input_methods_] {
            for (const std::shared_ptr<InputMethodSwitch>& input_method : input_methods) {
                if (!input_method->active().value_or(false)) {
                    continue;
                }
                if (input_method->set_active(false)) {
                    return Ask{input_method, false};
                }
                return Ask{nullptr, true};
            }
            return Ask{};
        });
        if (ask.composes) {
            return OsError{ERROR_CODE_INVALID_STATE, "InputMethodSwitch",
                           "An input method composes the keys of the window in front"};
        }
        switched_off_ = ask.switched_off;
    }
    return inner_->send_input(events);
}

void InputMethodPassingSynthesis::restore_keyboard() {
    inner_->restore_keyboard();
    if (switched_off_ && !asking_) {
        off_thread([input_method = switched_off_] { return input_method->set_active(true); });
        switched_off_.reset();
    }
}

}  // namespace dorvella::platform
