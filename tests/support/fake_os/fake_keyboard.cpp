/*
 * Plays the system's side of a keyboard hook and of the key state, so that a test decides what the
 * code using them sees. install() stores the callbacks, send() runs the stored procedure and hands
 * back its verdict, and uninstall() drops the callbacks again. Scripted errors, combinations held
 * elsewhere and the lost flag bend these answers. State is read and written under a mutex, but
 * callbacks run after it is released, so they may call back into the fake.
 */
#include "fake_keyboard.h"

#include <utility>

#include "platform/error_codes.h"

namespace dorvella::testing {

using platform::HookVerdict;
using platform::KeyboardEvent;
using platform::OsError;
using platform::UnavailableCombination;

platform::Result<platform::HookHandle> FakeKeyboardHook::install(
    platform::HookCallbacks callbacks) {
    std::vector<UnavailableCombination> unavailable;
    platform::HookHandle handle = 0;
    // Copied now because callbacks is moved into callbacks_ below, while the report goes out only
    // after the lock is released; under mutex_ it would deadlock as soon as the callback asked the
    // fake anything.
    std::function<void(const std::vector<UnavailableCombination>&)> on_unavailable =
        callbacks.unavailable;
    {
        std::lock_guard lock(mutex_);
        ++install_calls_;
        if (install_error_) {
            return *install_error_;
        }
        if (callbacks_) {
            return OsError{platform::ERROR_CODE_ALREADY_EXISTS, "SetWindowsHookExW",
                           "A keyboard hook is already installed."};
        }
        callbacks_ = std::move(callbacks);
        // Handles are not reused: the first install gets 0x1000, the next successful one 0x1001,
        // so a handle from before a reinstall no longer passes alive() or uninstall().
        handle = handle_ = next_handle_++;
        lost_ = false;
        unavailable = last_unavailable_ = unavailable_locked();
    }
    if (on_unavailable) {
        on_unavailable(unavailable);
    }
    return handle;
}

platform::Result<void> FakeKeyboardHook::uninstall(platform::HookHandle handle) {
    std::lock_guard lock(mutex_);
    ++uninstall_calls_;
    // A scripted failure leaves callbacks_ in place, so the hook keeps receiving events.
    if (uninstall_error_) {
        return *uninstall_error_;
    }
    if (!callbacks_ || handle != handle_) {
        return OsError{1404, "UnhookWindowsHookEx", "Invalid hook handle."};
    }
    callbacks_.reset();
    handle_ = 0;
    return {};
}

bool FakeKeyboardHook::alive(platform::HookHandle handle) {
    std::lock_guard lock(mutex_);
    return callbacks_ && handle == handle_ && !lost_;
}

void FakeKeyboardHook::set_combinations(const std::vector<platform::KeyCombination>& combinations) {
    std::optional<platform::HookCallbacks> callbacks;
    std::vector<UnavailableCombination> unavailable;
    {
        std::lock_guard lock(mutex_);
        // Stored even with no hook installed; the next successful install() then checks this set
        // against held_elsewhere_.
        combinations_ = combinations;
        if (!callbacks_) {
            return;
        }
        callbacks = callbacks_;
        unavailable = last_unavailable_ = unavailable_locked();
    }
    report(*callbacks, unavailable);
}

void FakeKeyboardHook::fail_installs(std::optional<OsError> error) {
    std::lock_guard lock(mutex_);
    install_error_ = std::move(error);
}

void FakeKeyboardHook::fail_uninstalls(std::optional<OsError> error) {
    std::lock_guard lock(mutex_);
    uninstall_error_ = std::move(error);
}

// Changes the stored set alone; last_unavailable_ keeps its old list until the next install() or
// set_combinations() computes it again.
void FakeKeyboardHook::hold_elsewhere(std::set<platform::KeyCombination> combinations) {
    std::lock_guard lock(mutex_);
    held_elsewhere_ = std::move(combinations);
}

// callbacks_ stays, so installed() remains true while alive() is false, and install() is refused
// until uninstall() has run; a new install clears the flag.
void FakeKeyboardHook::lose() {
    std::lock_guard lock(mutex_);
    lost_ = true;
}

HookVerdict FakeKeyboardHook::send(KeyboardEvent event) {
    std::optional<platform::HookCallbacks> callbacks;
    {
        std::lock_guard lock(mutex_);
        if (!callbacks_ || lost_) {
            return HookVerdict::PASS_ON;
        }
        // The copy keeps the procedure valid if another thread, or the procedure itself,
        // uninstalls the hook during the call.
        callbacks = callbacks_;
    }
    return callbacks->procedure ? callbacks->procedure(event) : HookVerdict::PASS_ON;
}

HookVerdict FakeKeyboardHook::press(int vk_code) {
    return send({.message = platform::HOOK_MESSAGE_KEY_DOWN,
                 .vk_code = static_cast<std::uint32_t>(vk_code)});
}

HookVerdict FakeKeyboardHook::release(int vk_code) {
    return send(
        {.message = platform::HOOK_MESSAGE_KEY_UP, .vk_code = static_cast<std::uint32_t>(vk_code)});
}

bool FakeKeyboardHook::installed() const {
    std::lock_guard lock(mutex_);
    return callbacks_.has_value();
}

int FakeKeyboardHook::install_calls() const {
    std::lock_guard lock(mutex_);
    return install_calls_;
}

int FakeKeyboardHook::uninstall_calls() const {
    std::lock_guard lock(mutex_);
    return uninstall_calls_;
}

std::vector<platform::KeyCombination> FakeKeyboardHook::combinations() const {
    std::lock_guard lock(mutex_);
    return combinations_;
}

std::vector<UnavailableCombination> FakeKeyboardHook::last_unavailable() const {
    std::lock_guard lock(mutex_);
    return last_unavailable_;
}

// The caller must hold mutex_, as this takes no lock. Results follow the order of combinations_,
// repeats included.
std::vector<UnavailableCombination> FakeKeyboardHook::unavailable_locked() const {
    std::vector<UnavailableCombination> unavailable;
    for (const platform::KeyCombination& combination : combinations_) {
        if (held_elsewhere_.contains(combination)) {
            unavailable.push_back({combination,
                                   {platform::ERROR_CODE_ACCESS_DENIED, "XGrabKey",
                                    "Another application holds this key combination."}});
        }
    }
    return unavailable;
}

void FakeKeyboardHook::report(const platform::HookCallbacks& callbacks,
                              const std::vector<UnavailableCombination>& unavailable) {
    if (callbacks.unavailable) {
        callbacks.unavailable(unavailable);
    }
}

void FakeKeyState::read(std::span<const int> vk_codes, std::span<bool> down) {
    std::lock_guard lock(mutex_);
    ++reads_;
    // Stops at the shorter span: with three codes and room for two answers, the third code is
    // ignored; surplus entries of down keep their values.
    for (std::size_t i = 0; i < vk_codes.size() && i < down.size(); ++i) {
        down[i] = down_.contains(vk_codes[i]);
    }
}

void FakeKeyState::hold(std::initializer_list<int> vk_codes) {
    std::lock_guard lock(mutex_);
    down_.insert(vk_codes.begin(), vk_codes.end());
}

void FakeKeyState::lift(std::initializer_list<int> vk_codes) {
    std::lock_guard lock(mutex_);
    for (int vk : vk_codes) {
        down_.erase(vk);
    }
}

void FakeKeyState::lift_all() {
    std::lock_guard lock(mutex_);
    down_.clear();
}

int FakeKeyState::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

}  // namespace dorvella::testing
