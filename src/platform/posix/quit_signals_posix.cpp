/*
 * Turns SIGTERM and SIGINT into bytes on a non-blocking pipe, so that ordinary code can fetch them
 * outside the signal handler. install() creates the pipe and puts on_signal in place, which writes
 * the signal's number; take() drains those numbers, and uninstall() restores the former handlers
 * and closes the pipe. Pipe and saved handlers belong to the process rather than to one object, so
 * these three methods work on them under install_mutex.
 */
#include "platform/posix/quit_signals_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/posix/posix_error.h"
#include "platform/posix/unique_fd.h"

namespace dorvella::platform {

namespace {

static_assert(QUIT_SIGNAL_INT == SIGINT && QUIT_SIGNAL_TERM == SIGTERM);

constexpr int SIGNALS[] = {SIGTERM, SIGINT};

// The write end's number, for the handler: a plain atomic int is async-signal-safe to read.
std::atomic<int> write_end{-1};
// Both ends of the pipe and the handlers that were in place before; guarded by install_mutex.
std::mutex install_mutex;
UniqueFd read_end;
UniqueFd write_owner;
struct sigaction previous[2];

void on_signal(int signal_number) {
    // The write below may change errno under the code the signal interrupted, so it is put back at
    // the end.
    const int saved_errno = errno;
    const int fd = write_end.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal_number);
        // A full pipe already holds unread requests: dropping this one loses nothing.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

}  // namespace

SelfPipeQuitSignals::~SelfPipeQuitSignals() {
    uninstall();
}

Result<int> SelfPipeQuitSignals::install() {
    std::lock_guard lock(install_mutex);
    // Running sigaction a second time would save on_signal itself as the previous handler; an
    // existing pipe is shared instead.
    if (read_end) {
        installed_ = true;
        return read_end.get();
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return posix_error("pipe2", errno);
    }
    UniqueFd reader(fds[0]);
    UniqueFd writer(fds[1]);
    // Published before the first sigaction, so a signal arriving straight after it already finds
    // the pipe.
    write_end.store(writer.get());

    struct sigaction action {};
    action.sa_handler = on_signal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(SIGNALS); ++i) {
        if (::sigaction(SIGNALS[i], &action, &previous[i]) != 0) {
            // Kept because the rollback's own sigaction calls may overwrite errno.
            const int err = errno;
            for (std::size_t j = 0; j < i; ++j) {
                ::sigaction(SIGNALS[j], &previous[j], nullptr);
            }
            write_end.store(-1);
            return posix_error("sigaction", err);
        }
    }
    write_owner = std::move(writer);
    read_end = std::move(reader);
    installed_ = true;
    return read_end.get();
}

std::vector<int> SelfPipeQuitSignals::take() {
    std::lock_guard lock(install_mutex);
    std::vector<int> received;
    if (!read_end) {
        return received;
    }
    unsigned char buffer[64];
    for (;;) {
        const ssize_t n =
            retry_on_eintr([&] { return ::read(read_end.get(), buffer, sizeof buffer); });
        // An empty pipe gives -1 with EAGAIN rather than blocking, which ends the drain.
        if (n <= 0) {
            break;
        }
        received.insert(received.end(), buffer, buffer + n);
    }
    return received;
}

void SelfPipeQuitSignals::uninstall() {
    std::lock_guard lock(install_mutex);
    if (!installed_ || !read_end) {
        return;
    }
    installed_ = false;
    // Handlers go back before the descriptor is withdrawn and closed, so later signals do not
    // enter on_signal during the teardown.
    for (std::size_t i = 0; i < std::size(SIGNALS); ++i) {
        ::sigaction(SIGNALS[i], &previous[i], nullptr);
    }
    write_end.store(-1);
    write_owner.reset();
    read_end.reset();
}

}  // namespace dorvella::platform
