#pragma once

// The Linux input synthesis: XTest over the shared X connection (see input_synthesis.h).

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/input_synthesis.h"
#include "platform/x11/x_connection.h"

namespace dorvella::platform {

class X11InputSynthesis final : public InputSynthesis {
public:
    // How long typing stops between two rounds of remapped spare keycodes, so that the target
    // reads the earlier round's events with the mapping they were sent under. Only a batch
    // with more distinct keyless characters than there are spare keycodes has several rounds
    // (types_in_one_batch() tells beforehand).
    // The pause is made through `pause` (a wait that keeps the caller's event loop serving in
    // the program) with the X connection released; a send_input or restore_keyboard called
    // from that event loop while a batch is paused is refused (170, ERROR_BUSY) or skipped.
    static constexpr std::chrono::milliseconds REUSE_PAUSE{40};

    using Pause = std::function<void(std::chrono::milliseconds)>;

    explicit X11InputSynthesis(std::shared_ptr<XConnection> connection, Pause pause = {});
    // Puts back the mapping of the keycodes still borrowed.
    ~X11InputSynthesis() override;

    X11InputSynthesis(const X11InputSynthesis&) = delete;
    X11InputSynthesis& operator=(const X11InputSynthesis&) = delete;

    Result<std::size_t> send_input(std::span<const KeyEvent> events) override;
    void keybd_event(std::uint16_t virtual_key, std::uint16_t scan, std::uint32_t flags) override;
    unsigned map_virtual_key(unsigned virtual_key) override;
    bool types_in_one_batch(std::span<const KeyEvent> events) override;
    bool available() override;
    void restore_keyboard() override;

    // The number of spare keycodes typing can borrow on the current display (0 without one).
    std::size_t spare_keycode_count();

private:
    struct Placement {
        KeyCode code = 0;
        bool shift = false;
    };
    struct Keymap;
    struct Stroke;
    bool has_xtest(Display* display);
    static std::vector<Stroke> strokes_of(std::span<const KeyEvent> events);
    std::optional<Placement> placed(const Keymap& map, KeySym sym) const;
    std::size_t plan_round(const Keymap& map, const std::vector<Stroke>& strokes, std::size_t next,
                           std::map<KeyCode, KeySym>& assignments) const;
    std::vector<KeyCode> free_keycodes(const Keymap& map, const std::set<KeyCode>& in_round) const;
    void remap(Display* display, Keymap& map, const std::map<KeyCode, KeySym>& assignments);
    void stroke(Display* display, Placement placement, bool up);
    void forget_stale_borrowings(const Keymap& map);
    void pause_outside_trap();

    std::shared_ptr<XConnection> connection_;
    Pause pause_;
    std::optional<bool> xtest_;
    std::map<KeyCode, KeySym> borrowed_;         // spare keycodes remapped by this object
    std::map<KeyCode, std::uint64_t> last_use_;  // use counter at a spare keycode's last use
    std::map<KeySym, Placement> pressed_;        // what is held down, to release the same key
    std::uint64_t use_counter_ = 0;
    bool in_batch_ = false;
    // The running batch's error trap, lifted around a pause, and the first X error it caught
    // before it was lifted.
    std::optional<XConnection::ErrorTrap>* batch_trap_ = nullptr;
    int batch_error_ = 0;
};

}  // namespace dorvella::platform
