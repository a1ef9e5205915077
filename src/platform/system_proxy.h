#pragma once

// The proxy the user chose in the OS's own settings, as the OS keeps it.
//
// On Windows that is the WinINet proxy of the current user (Internet Options > Connections > LAN
// settings), kept under HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings as
// ProxyEnable, ProxyServer and ProxyOverride. Linux keeps no such setting for every program: the
// proxy is the environment's (https_proxy, no_proxy), which libcurl reads itself, and this
// facility says so with an ERROR_CODE_NOT_SUPPORTED error.
//
// Values are given as written; what they mean for one address is the caller's to decide.

#include <string>

#include "platform/result.h"

namespace dorvella::platform {

struct UserProxy {
    // ProxyEnable: the user turned the proxy on. False when the value is missing.
    bool enabled = false;
    // ProxyServer: "host:port" for every scheme, or "http=host:port;https=host:port;...".
    std::string servers;
    // ProxyOverride: addresses reached directly, ';'-separated, '*' as a wildcard, "<local>" for
    // names without a dot.
    std::string bypass;

    bool operator==(const UserProxy&) const = default;
};

// Reads the current user's proxy settings; a missing key or value counts as not set.
Result<UserProxy> user_proxy();

}  // namespace dorvella::platform
