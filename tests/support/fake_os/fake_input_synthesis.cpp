/*
 * Stores each call as a batch, then picks the answer, then runs on_input, so a callback already
 * finds its own batch recorded.
 */
#include "fake_input_synthesis.h"

namespace dorvella::testing {

platform::Result<std::size_t> FakeInputSynthesis::send_input(
    std::span<const platform::KeyEvent> events) {
    batches.push_back(Batch{{events.begin(), events.end()}, false});
    // Without a scripted answer the whole batch counts as inserted; a scripted one is used up by
    // this call.
    platform::Result<std::size_t> answer = events.size();
    if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
    }
    if (on_input) {
        // An error answer reaches the callback as 0 inserted events.
        on_input(batches.back(), answer.value_or(0));
    }
    return answer;
}

void FakeInputSynthesis::keybd_event(std::uint16_t virtual_key, std::uint16_t scan,
                                     std::uint32_t flags) {
    batches.push_back(Batch{{platform::KeyEvent{virtual_key, scan, flags}}, true});
    if (on_input) {
        on_input(batches.back(), 1);
    }
}

unsigned FakeInputSynthesis::map_virtual_key(unsigned virtual_key) {
    auto found = scan_codes.find(virtual_key);
    return found == scan_codes.end() ? 0 : found->second;
}

}  // namespace dorvella::testing
