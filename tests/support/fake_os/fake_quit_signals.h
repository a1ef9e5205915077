#pragma once

// QuitSignals for tests: a real pipe whose read end the program watches, and deliver() to play
// a signal arriving. Records installs and uninstalls; install() can be made to fail.

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <vector>

#include "platform/quit_signals.h"

namespace dorvella::testing {

class FakeQuitSignals final : public platform::QuitSignals {
public:
    FakeQuitSignals() {
        if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
            fds_[0] = fds_[1] = -1;
        }
    }
    ~FakeQuitSignals() override {
        for (int fd : fds_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    FakeQuitSignals(const FakeQuitSignals&) = delete;
    FakeQuitSignals& operator=(const FakeQuitSignals&) = delete;

    platform::Result<int> install() override {
        std::lock_guard lock(mutex_);
        ++installs_;
        if (install_error) {
            return *install_error;
        }
        installed_ = true;
        return fds_[0];
    }
    std::vector<int> take() override {
        std::lock_guard lock(mutex_);
        std::vector<int> received;
        unsigned char buffer[64];
        for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;) {
            received.insert(received.end(), buffer, buffer + n);
        }
        return received;
    }
    void uninstall() override {
        std::lock_guard lock(mutex_);
        ++uninstalls_;
        installed_ = false;
    }

    // --- scripting ---
    std::optional<platform::OsError> install_error;
    // A signal arrives (QUIT_SIGNAL_TERM, QUIT_SIGNAL_INT); only while installed, like the OS.
    bool deliver(int signal_number) {
        std::lock_guard lock(mutex_);
        if (!installed_) {
            return false;
        }
        const auto byte = static_cast<unsigned char>(signal_number);
        return ::write(fds_[1], &byte, 1) == 1;
    }

    // --- inspection ---
    bool installed() const {
        std::lock_guard lock(mutex_);
        return installed_;
    }
    int installs() const {
        std::lock_guard lock(mutex_);
        return installs_;
    }
    int uninstalls() const {
        std::lock_guard lock(mutex_);
        return uninstalls_;
    }

private:
    mutable std::mutex mutex_;
    int fds_[2] = {-1, -1};
    bool installed_ = false;
    int installs_ = 0;
    int uninstalls_ = 0;
};

}  // namespace dorvella::testing
