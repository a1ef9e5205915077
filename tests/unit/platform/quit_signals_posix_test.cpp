#include "platform/posix/quit_signals_posix.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <filesystem>

namespace dorvella::platform {
namespace {

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// How many descriptors the process has open.
std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

void (*handler_of(int signal_number))(int) {
    struct sigaction current {};
    ::sigaction(signal_number, nullptr, &current);
    return current.sa_handler;
}

TEST(QuitSignalsPosix, SignalsArriveOnTheDescriptorAndTheOldHandlersComeBack) {
    const std::size_t descriptors_before = open_descriptors();
    SelfPipeQuitSignals signals;
    Result<int> fd = signals.install();
    ASSERT_TRUE(fd.ok());
    EXPECT_EQ(signals.install(), *fd);  // a second install answers the same descriptor
    EXPECT_FALSE(readable(*fd));
    EXPECT_TRUE(signals.take().empty());

    // The process survives both: the handler only writes to the pipe.
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_TRUE(readable(*fd));
    EXPECT_EQ(signals.take(), (std::vector<int>{QUIT_SIGNAL_TERM, QUIT_SIGNAL_INT}));
    EXPECT_FALSE(readable(*fd));

    signals.uninstall();
    EXPECT_EQ(open_descriptors(), descriptors_before) << "both ends of the pipe are closed";
    EXPECT_EQ(handler_of(SIGTERM), SIG_DFL);
    EXPECT_EQ(handler_of(SIGINT), SIG_DFL);
    EXPECT_TRUE(signals.take().empty());

    // Installs again after an uninstall.
    Result<int> again = signals.install();
    ASSERT_TRUE(again.ok());
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(signals.take(), (std::vector<int>{QUIT_SIGNAL_TERM}));
    signals.uninstall();
}

}  // namespace
}  // namespace dorvella::platform
