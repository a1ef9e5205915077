#pragma once

// An InputSynthesis for tests: records every event it is given, with the batch it came in and
// the path (SendInput or keybd_event), and answers as scripted.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/input_synthesis.h"

namespace dorvella::testing {

class FakeInputSynthesis final : public platform::InputSynthesis {
public:
    struct Batch {
        std::vector<platform::KeyEvent> events;
        bool keybd_event = false;  // one keybd_event call rather than a SendInput batch
    };

    platform::Result<std::size_t> send_input(std::span<const platform::KeyEvent> events) override;
    void keybd_event(std::uint16_t virtual_key, std::uint16_t scan, std::uint32_t flags) override;
    unsigned map_virtual_key(unsigned virtual_key) override;
    bool types_in_one_batch(std::span<const platform::KeyEvent>) override { return one_batch; }
    bool available() override { return available_; }
    void restore_keyboard() override { ++restores; }

    // Every call in order.
    std::vector<Batch> batches;
    int restores = 0;

    // Answers of the next send_input calls, in order: how many events were inserted (nothing:
    // all of them) or an error. Once used up, every event is inserted.
    std::deque<platform::Result<std::size_t>> answers;
    // Called at each send_input or keybd_event with the number of its events the system took,
    // e.g. to let a fake target react.
    std::function<void(const Batch&, std::size_t inserted)> on_input;

    // MapVirtualKeyW's table: the PC scan codes of Ctrl, A, C and V; others 0.
    std::map<unsigned, unsigned> scan_codes = {
        {0x11, 0x1D}, {0x41, 0x1E}, {0x43, 0x2E}, {0x56, 0x2F}};
    bool available_ = true;
    // What types_in_one_batch answers (false: a layout that lacks too many of the characters).
    bool one_batch = true;
};

}  // namespace dorvella::testing
