/*
 * Declares a low-level keyboard hook, of which one can be installed at a time, and a reader of the
 * momentary state of given keys.
 */
#pragma once

// The Windows keyboard hook and key state (see keyboard_hook.h).

#include "platform/keyboard_hook.h"

namespace dorvella::platform {

class Win32KeyboardHook final : public KeyboardHook {
public:
    // Removes a hook that is still installed and drops its callbacks.
    ~Win32KeyboardHook() override;

    Result<HookHandle> install(HookCallbacks callbacks) override;
    Result<void> uninstall(HookHandle handle) override;
    bool alive(HookHandle handle) override;
    void set_combinations(const std::vector<KeyCombination>& combinations) override;
    // Hook events arrive through a Windows callback, so there is no descriptor to poll.
    int event_descriptor() override { return -1; }
    void serve_events() override {}

private:
    // 0 while no hook is installed.
    HookHandle handle_ = 0;
};

class Win32KeyState final : public KeyState {
public:
    void read(std::span<const int> vk_codes, std::span<bool> down) override;
};

}  // namespace dorvella::platform
