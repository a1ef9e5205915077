#pragma once

// The Linux keyboard hook and key state over the shared X connection (see keyboard_hook.h).

#include <memory>
#include <vector>

#include "platform/keyboard_hook.h"
#include "platform/x11/x_connection.h"

namespace dorvella::platform {

// The keysym of a virtual-key code (letters as their lower-case keysym); 0 (NoSymbol) for a
// code without one.
unsigned long keysym_of_vk(int vk_code);
// The virtual-key code of a keysym; 0 for a keysym without one.
int vk_of_keysym(unsigned long keysym);

class X11KeyboardHook final : public KeyboardHook {
public:
    explicit X11KeyboardHook(std::shared_ptr<XConnection> connection)
        : connection_(std::move(connection)) {}
    ~X11KeyboardHook() override;

    Result<HookHandle> install(HookCallbacks callbacks) override;
    Result<void> uninstall(HookHandle handle) override;
    bool alive(HookHandle handle) override;
    void set_combinations(const std::vector<KeyCombination>& combinations) override;
    int event_descriptor() override;
    void serve_events() override;

private:
    // One passive grab of ours: a keycode and a modifier mask, lock modifiers included.
    struct Grab {
        unsigned int keycode = 0;
        unsigned int mask = 0;
    };

    // Drops every grab of ours, then grabs the wanted combinations afresh with the current
    // layout. Call under the connection's lock with a display.
    std::vector<UnavailableCombination> regrab(Display* display);
    void ungrab_all(Display* display);
    void report(const std::vector<UnavailableCombination>& unavailable);

    std::shared_ptr<XConnection> connection_;
    // Under the connection's lock.
    std::shared_ptr<const HookCallbacks> callbacks_;
    HookHandle handle_ = 0;
    HookHandle next_handle_ = 1;
    std::vector<KeyCombination> wanted_;
    std::vector<Grab> held_;
};

class X11KeyState final : public KeyState {
public:
    explicit X11KeyState(std::shared_ptr<XConnection> connection)
        : connection_(std::move(connection)) {}

    void read(std::span<const int> vk_codes, std::span<bool> down) override;

private:
    std::shared_ptr<XConnection> connection_;
};

}  // namespace dorvella::platform
