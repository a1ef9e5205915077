/*
 * Declares the quit-signal source whose install() returns a descriptor to wait on and whose take()
 * yields the signal numbers received so far.
 */
#pragma once

// SIGTERM and SIGINT through a self-pipe (see quit_signals.h).

#include "platform/quit_signals.h"

namespace dorvella::platform {

class SelfPipeQuitSignals final : public QuitSignals {
public:
    SelfPipeQuitSignals() = default;
    ~SelfPipeQuitSignals() override;
    SelfPipeQuitSignals(const SelfPipeQuitSignals&) = delete;
    SelfPipeQuitSignals& operator=(const SelfPipeQuitSignals&) = delete;

    Result<int> install() override;
    std::vector<int> take() override;
    void uninstall() override;

private:
    // Kept per object, so destroying an instance that never installed leaves the shared pipe
    // alone.
    bool installed_ = false;
};

}  // namespace dorvella::platform
