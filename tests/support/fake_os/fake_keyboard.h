#pragma once

// Scripted, recording fakes of the keyboard hook and the key state. The test plays the system:
// it presses keys (the installed procedure is called as the OS would call it, and its verdict
// comes back), holds modifier keys down, makes installation fail, makes another application
// hold a combination, and drops an installed hook behind the program's back.
//
//     testing::FakeOs fakes;
//     fakes.key_state->hold({keys::VK_LWIN, keys::VK_RMENU});
//     EXPECT_EQ(fakes.hook->press('O'), platform::HookVerdict::SWALLOW);
//
// Safe to use from several threads; the procedure is called without the fake's lock held.

#include <initializer_list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/keyboard_hook.h"

namespace dorvella::testing {

class FakeKeyboardHook final : public platform::KeyboardHook {
public:
    platform::Result<platform::HookHandle> install(platform::HookCallbacks callbacks) override;
    platform::Result<void> uninstall(platform::HookHandle handle) override;
    bool alive(platform::HookHandle handle) override;
    void set_combinations(const std::vector<platform::KeyCombination>& combinations) override;
    int event_descriptor() override { return -1; }
    void serve_events() override {}

    // --- scripting ---
    // While set, every install() fails with this error.
    void fail_installs(std::optional<platform::OsError> error);
    // While set, every uninstall() fails with this error.
    void fail_uninstalls(std::optional<platform::OsError> error);
    // Another application holds these combinations: they are reported unavailable (access
    // denied) on every grab of the set while installed, and take effect at once.
    void hold_elsewhere(std::set<platform::KeyCombination> combinations);
    // The system drops the installed hook: alive() turns false and no event reaches it.
    void lose();

    // A key event through the installed procedure; PASS_ON when no hook is installed (the
    // event goes on to the application). `message` is WM_KEYDOWN by default.
    platform::HookVerdict send(platform::KeyboardEvent event);
    platform::HookVerdict press(int vk_code);    // WM_KEYDOWN
    platform::HookVerdict release(int vk_code);  // WM_KEYUP

    // --- inspection ---
    bool installed() const;
    int install_calls() const;
    int uninstall_calls() const;
    std::vector<platform::KeyCombination> combinations() const;
    // What the last grab of the set reported unavailable (empty before the first).
    std::vector<platform::UnavailableCombination> last_unavailable() const;

private:
    std::vector<platform::UnavailableCombination> unavailable_locked() const;
    void report(const platform::HookCallbacks& callbacks,
                const std::vector<platform::UnavailableCombination>& unavailable);

    mutable std::mutex mutex_;
    std::optional<platform::HookCallbacks> callbacks_;
    platform::HookHandle handle_ = 0;
    platform::HookHandle next_handle_ = 0x1000;
    bool lost_ = false;
    std::optional<platform::OsError> install_error_;
    std::optional<platform::OsError> uninstall_error_;
    std::set<platform::KeyCombination> held_elsewhere_;
    std::vector<platform::KeyCombination> combinations_;
    std::vector<platform::UnavailableCombination> last_unavailable_;
    int install_calls_ = 0;
    int uninstall_calls_ = 0;
};

// Keys are up until held.
class FakeKeyState final : public platform::KeyState {
public:
    void read(std::span<const int> vk_codes, std::span<bool> down) override;

    void hold(std::initializer_list<int> vk_codes);
    void lift(std::initializer_list<int> vk_codes);
    void lift_all();
    int reads() const;

private:
    mutable std::mutex mutex_;
    std::set<int> down_;
    int reads_ = 0;
};

}  // namespace dorvella::testing
