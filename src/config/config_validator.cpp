/*
 * Judges the addresses by their text and turns each finding into an entry of one issue list.
 * validate_startup_config drives it: validate_config_manager collects the issues, and
 * log_validation_results writes them out and reduces them to the returned bool. The free check
 * functions append to the same vector, so the order of checks is the order of the log. A
 * placeholder or a parse error ends the checks of that one address only; the remaining sources are
 * still examined, so one run can report several errors.
 */
#include "config/config_validator.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <string_view>

#include "utils/uri.h"

namespace dorvella {

namespace {

constexpr LogCategory SECURITY = LogCategory::SECURITY;

bool is_loopback(const std::string& host) {
    return host == "localhost" || host == "127.0.0.1";
}

// Whether `text` starts with a decimal number from `low` to `high`, written without leading
// zeros, followed by a dot.
bool starts_with_octet_in(std::string_view text, int low, int high) {
    auto dot = text.find('.');
    // At most three characters may precede the dot, which keeps the value below at 999 or less, so
    // the int cannot overflow. A dot at position 0 would mean an empty octet.
    if (dot == std::string_view::npos || dot == 0 || dot > 3) {
        return false;
    }
    std::string_view digits = text.substr(0, dot);
    // A single "0" passes, while "016" is turned down.
    if (digits.size() > 1 && digits[0] == '0') {
        return false;
    }
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return value >= low && value <= high;
}

// Private ranges (10/8, 172.16/12, 192.168/16) and the shared address space (100.64/10),
// judged on the host text alone.
bool is_internal_host(std::string_view host) {
    if (host.empty()) {
        return false;
    }
    if (host.starts_with("10.") || host.starts_with("192.168.")) {
        return true;
    }
    if (host.starts_with("172.")) {
        return starts_with_octet_in(host.substr(4), 16, 31);
    }
    if (host.starts_with("100.")) {
        // A /10 fixes the top two bits of the second octet, which leaves 64 to 127.
        return starts_with_octet_in(host.substr(4), 64, 127);
    }
    return false;
}

constexpr std::array<int, 5> SUSPICIOUS_PORTS = {22, 23, 3389, 5432, 3306};

// `subject` names where the address comes from in the messages: "AI_GATEWAY_URL" for the
// setting, "AI_GATEWAY_URL environment variable" for the variable.
void check_gateway_url(const std::string& url, const std::string& subject,
                       std::vector<ValidationIssue>& issues) {
    if (url.find("example.com") != std::string::npos ||
        url.find("REPLACE_WITH") != std::string::npos) {
        issues.push_back({"ERROR", subject + " contains placeholder value"});
        return;
    }
    UriSplit split = split_uri(url);
    if (!split.parts) {
        issues.push_back({"ERROR", "Invalid " + subject + " format: " + split.error});
        return;
    }
    const UriParts& parts = *split.parts;
    // Loopback is exempt because that traffic does not leave the machine.
    if (parts.scheme == "http" && !is_loopback(parts.host)) {
        issues.push_back(
            {"WARNING", subject + " uses HTTP instead of HTTPS - data transmitted in plaintext"});
    }
    if (is_internal_host(parts.host)) {
        issues.push_back({"WARNING", subject + " uses internal IP address: " + parts.host});
    }
    // The port is read after the host checks, so their warnings are already in the list when a bad
    // port adds its error.
    UriPort port = uri_port(parts);
    if (!port.error.empty()) {
        issues.push_back({"ERROR", "Invalid " + subject + " format: " + port.error});
        return;
    }
    if (port.port) {
        for (int suspicious : SUSPICIOUS_PORTS) {
            if (*port.port == suspicious) {
                issues.push_back(
                    {"WARNING", subject + " uses suspicious port: " + std::to_string(*port.port)});
            }
        }
    }
}

// Stricter on transport than the gateway check: plain HTTP to a remote host is an error here and
// only a warning there.
void check_frontend_url(const std::string& url, std::vector<ValidationIssue>& issues) {
    UriSplit split = split_uri(url);
    if (!split.parts) {
        issues.push_back({"ERROR", "Invalid AUTH_FRONTEND_URL format: " + split.error});
        return;
    }
    if (split.parts->scheme == "http" && !is_loopback(split.parts->host)) {
        issues.push_back({"ERROR", "AUTH_FRONTEND_URL must use HTTPS in production"});
    }
}

// A setting counts as present when it holds something other than an empty text.
bool is_present(const Value& value) {
    if (value.is_null()) {
        return false;
    }
    // A value that is no text, such as a number, counts as present, so that the caller reports the
    // wrong type instead of a missing setting.
    const std::string* text = value.as_string();
    return !text || !text->empty();
}

}  // namespace

ConfigValidator::ConfigValidator() : logger_(setup_logger("config_validator", SECURITY)) {}

std::vector<ValidationIssue> ConfigValidator::validate_config_manager(
    const SettingsReader& config_manager) const {
    std::vector<ValidationIssue> issues;
    // The stored values as they are: a value that is no text is reported, not replaced.
    Value gateway = config_manager.stored(keys::GatewayUrl::name);
    if (!is_present(gateway)) {
        issues.push_back({"ERROR", "ai_services.ai_gateway_url not configured"});
    } else if (const std::string* url = gateway.as_string()) {
        check_gateway_url(*url, "AI_GATEWAY_URL", issues);
    } else {
        issues.push_back({"ERROR", "Invalid AI_GATEWAY_URL format: the setting is not text"});
    }

    // The variable replaces the gateway address of a logged-in user, whose key then goes there:
    // it gets the same checks as the setting.
    if (qEnvironmentVariableIsSet("AI_GATEWAY_URL")) {
        const std::string url = qEnvironmentVariable("AI_GATEWAY_URL").toStdString();
        if (url.empty()) {
            issues.push_back({"WARNING", "AI_GATEWAY_URL environment variable is set but empty"});
        } else {
            check_gateway_url(url, "AI_GATEWAY_URL environment variable", issues);
        }
    }

    Value frontend = config_manager.stored(keys::FrontendUrl::name);
    // An absent front-end URL is accepted without an issue, unlike an absent gateway URL.
    if (is_present(frontend)) {
        if (const std::string* url = frontend.as_string()) {
            check_frontend_url(*url, issues);
        } else {
            issues.push_back(
                {"ERROR", "Invalid AUTH_FRONTEND_URL format: the setting is not text"});
        }
    }
    return issues;
}

bool ConfigValidator::log_validation_results(const std::vector<ValidationIssue>& issues) const {
    bool ok = true;
    for (const ValidationIssue& issue : issues) {
        // Only the exact text "ERROR" makes the result false; any other severity is logged as a
        // warning.
        if (issue.severity == "ERROR") {
            ok = false;
            log_error(logger_, "Configuration Error: " + issue.message, SECURITY);
        } else {
            log_warning(logger_, "Configuration Warning: " + issue.message, SECURITY);
        }
    }
    // With warnings alone the result is true, yet this line is not logged.
    if (issues.empty()) {
        log_info(logger_, "Configuration validation passed", SECURITY);
    }
    return ok;
}

bool validate_startup_config(const SettingsReader& config_manager) {
    ConfigValidator validator;
    return validator.log_validation_results(validator.validate_config_manager(config_manager));
}

}  // namespace dorvella
