#pragma once

// The start-up check of the endpoint settings: the AI gateway URL and the login front-end URL.
// It reports placeholder values, unencrypted transport, internal addresses and unusual ports.
// Errors stop the start-up; warnings are only logged (category SECURITY).

#include <string>
#include <vector>

#include "config/settings_reader.h"
#include "utils/logging.h"

namespace dorvella {

struct ValidationIssue {
    std::string severity;  // "ERROR" or "WARNING"
    std::string message;

    bool operator==(const ValidationIssue&) const = default;
};

class ConfigValidator {
public:
    ConfigValidator();

    // The issues of the two URL settings and of the AI_GATEWAY_URL environment variable (which
    // gets the gateway setting's checks when set), in the order found.
    std::vector<ValidationIssue> validate_config_manager(
        const SettingsReader& config_manager) const;

    // Logs each issue ("Configuration Error: …" / "Configuration Warning: …"), or
    // "Configuration validation passed" when there is none. True when no issue is an error.
    bool log_validation_results(const std::vector<ValidationIssue>& issues) const;

private:
    Logger& logger_;
};

// Runs the check over the settings and logs the findings. True when no error was found.
bool validate_startup_config(const SettingsReader& config_manager);

}  // namespace dorvella
