#pragma once

// The Linux callback channel: SOCK_SEQPACKET Unix sockets (see callback_channel.h).

#include <filesystem>
#include <optional>

#include "platform/callback_channel.h"

namespace dorvella::platform {

class UnixCallbackChannel final : public CallbackChannel {
public:
    // The sockets live in `folder` when one is given (for example a folder that several users
    // can reach), else in the per-user runtime folder.
    explicit UnixCallbackChannel(std::optional<std::filesystem::path> folder = std::nullopt)
        : folder_(std::move(folder)) {}

    std::unique_ptr<CallbackServer> make_server(const std::string& name) override;
    Result<void> send(const std::string& name, std::span<const std::uint8_t> message,
                      int wait_ms) override;

private:
    std::optional<std::filesystem::path> folder_;
};

}  // namespace dorvella::platform
