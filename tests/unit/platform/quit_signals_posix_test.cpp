/*
 * Sends real signals to the test process and checks that they come out as numbers from take()
 * instead of ending it. install() redirects SIGTERM and SIGINT to a pipe whose read end can be
 * polled, and uninstall() closes the pipe and puts the old handlers back.
 */
#include "platform/posix/quit_signals_posix.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <filesystem>

namespace dorvella::platform {
namespace {

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A time-out of zero makes poll() answer at once, so an empty pipe gives false instead of
    // blocking.
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// How many descriptors the process has open.
std::size_t open_descriptors() {
    // The iterator's own descriptor is counted too, but equally in both counts that are compared.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

void (*handler_of(int signal_number))(int) {
    // Passing no new action makes sigaction() a pure query.
    struct sigaction current {};
    ::sigaction(signal_number, nullptr, &current);
    return current.sa_handler;
}

TEST(QuitSignalsPosix, SignalsArriveOnTheDescriptorAndTheOldHandlersComeBack) {
    const std::size_t descriptors_before = open_descriptors();
    SelfPipeQuitSignals quit_signals;
    Result<int> fd = quit_signals.install();
    ASSERT_TRUE(fd.ok());
    EXPECT_EQ(quit_signals.install(), *fd);  // a second install answers the same descriptor
    EXPECT_FALSE(readable(*fd));
    EXPECT_TRUE(quit_signals.take().empty());

    // The process survives both: the handler only writes to the pipe.
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_TRUE(readable(*fd));
    // take() returns the signals in the order of arrival and empties the pipe, as the next check
    // shows.
    EXPECT_EQ(quit_signals.take(), (std::vector<int>{QUIT_SIGNAL_TERM, QUIT_SIGNAL_INT}));
    EXPECT_FALSE(readable(*fd));

    quit_signals.uninstall();
    EXPECT_EQ(open_descriptors(), descriptors_before) << "both ends of the pipe are closed";
    EXPECT_EQ(handler_of(SIGTERM), SIG_DFL);
    EXPECT_EQ(handler_of(SIGINT), SIG_DFL);
    EXPECT_TRUE(quit_signals.take().empty());

    // Installs again after an uninstall.
    Result<int> again = quit_signals.install();
    ASSERT_TRUE(again.ok());
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(quit_signals.take(), (std::vector<int>{QUIT_SIGNAL_TERM}));
    quit_signals.uninstall();
}

}  // namespace
}  // namespace dorvella::platform
