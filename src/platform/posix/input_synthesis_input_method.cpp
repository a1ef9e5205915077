#include "platform/posix/input_synthesis_input_method.h"

#include <future>
#include <thread>
#include <utility>

namespace dorvella::platform {

namespace {

constexpr std::chrono::milliseconds kPoll{5};

}  // namespace

InputMethodPassingSynthesis::InputMethodPassingSynthesis(
    std::shared_ptr<InputSynthesis> inner, std::shared_ptr<InputMethodSwitch> input_method,
    Pause pause)
    : inner_(std::move(inner)), input_method_(std::move(input_method)), pause_(std::move(pause)) {}

InputMethodPassingSynthesis::~InputMethodPassingSynthesis() {
    if (switched_off_) {
        input_method_->set_active(true);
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
    if (!switched_off_ && !events.empty()) {
        std::shared_ptr<InputMethodSwitch> input_method = input_method_;
        // Off only when it was on: one that is not composing, or not there, is left alone.
        switched_off_ = off_thread([input_method] {
            return input_method->active().value_or(false) && input_method->set_active(false);
        });
    }
    return inner_->send_input(events);
}

void InputMethodPassingSynthesis::restore_keyboard() {
    inner_->restore_keyboard();
    if (switched_off_ && !asking_) {
        std::shared_ptr<InputMethodSwitch> input_method = input_method_;
        off_thread([input_method] { return input_method->set_active(true); });
        switched_off_ = false;
    }
}

}  // namespace dorvella::platform
