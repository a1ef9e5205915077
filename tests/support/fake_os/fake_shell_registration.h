#pragma once

// A ShellRegistration for tests: records every call and answers as told.
//
//     testing::FakeOs fakes;
//     fakes.shell->register_answer = platform::OsError{5, "RegCreateKeyExW", "Access is denied."};
//     ... start the program ...
//     EXPECT_EQ(fakes.shell->url_schemes(), (std::vector<FakeShellRegistration::UrlScheme>{...}));

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell_registration.h"

namespace dorvella::testing {

class FakeShellRegistration final : public platform::ShellRegistration {
public:
    struct UrlScheme {
        std::string scheme;
        std::string executable;
        bool operator==(const UrlScheme&) const = default;
    };
    struct Autostart {
        bool enabled = false;
        std::string executable;
        bool operator==(const Autostart&) const = default;
    };

    platform::Result<void> register_url_scheme(const std::string& scheme,
                                               const std::string& executable) override {
        std::lock_guard lock(mutex_);
        url_schemes_.push_back({scheme, executable});
        if (register_answer) {
            return *register_answer;
        }
        return {};
    }

    platform::Result<void> set_autostart(bool enabled, const std::string& executable) override {
        std::lock_guard lock(mutex_);
        autostarts_.push_back({enabled, executable});
        if (autostart_answer) {
            return *autostart_answer;
        }
        autostart_ = enabled;
        return {};
    }

    platform::Result<bool> autostart_enabled() override {
        std::lock_guard lock(mutex_);
        if (autostart_query_answer) {
            return *autostart_query_answer;
        }
        return autostart_;
    }

    // --- scripting (set before the calls) ---
    // When set, register_url_scheme / set_autostart / autostart_enabled fail with this error
    // (a failed set_autostart leaves the state as it was).
    std::optional<platform::OsError> register_answer;
    std::optional<platform::OsError> autostart_answer;
    std::optional<platform::OsError> autostart_query_answer;

    // --- inspection ---
    std::vector<UrlScheme> url_schemes() const {
        std::lock_guard lock(mutex_);
        return url_schemes_;
    }
    std::vector<Autostart> autostarts() const {
        std::lock_guard lock(mutex_);
        return autostarts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<UrlScheme> url_schemes_;
    std::vector<Autostart> autostarts_;
    bool autostart_ = false;
};

}  // namespace dorvella::testing
