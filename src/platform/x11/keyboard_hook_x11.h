#pragma once

// The Linux keyboard hook and key state over the shared X connection (see keyboard_hook.h).

#include <memory>
#include <vector>

#include "platform/keyboard_hook.h"
#include "platform/x11/key_positions_x11.h"
#include "platform/x11/x_connection.h"

namespace dorvella::platform {

// The keysym of a virtual-key code (letters as their lower-case keysym); 0 (NoSymbol) for a
// code without one.
unsigned long keysym_of_vk(int vk_code);
// The virtual-key code of a keysym; 0 for a keysym without one.
int vk_of_keysym(unsigned long keysym);

// The key of a virtual-key code in the current layout: the key that carries its keysym, else,
// for a letter or digit the layout does not have (a Cyrillic layout has no Latin O), the key
// at that letter's or digit's US place. 0 when there is neither.
unsigned int keycode_of_vk(Display* display, const KeyPositions& positions, int vk_code);
// The virtual-key code of a key press: that of its keysym, else, for a key whose keysym has
// none (a Cyrillic letter), the letter or digit of its US place. 0 when there is neither.
int vk_of_key(unsigned long keysym, unsigned int keycode, const KeyPositions& positions);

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
    // Read again with every grab, so it follows the keyboard's mapping.
    KeyPositions positions_;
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
