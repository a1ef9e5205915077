#pragma once

// The Windows callback channel: a message-mode named pipe (see callback_channel.h).

#include "platform/callback_channel.h"

namespace dorvella::platform {

class NamedPipeCallbackChannel final : public CallbackChannel {
public:
    std::unique_ptr<CallbackServer> make_server(const std::string& name) override;
    Result<void> send(const std::string& name, std::span<const std::uint8_t> message,
                      int wait_ms) override;
};

}  // namespace dorvella::platform
