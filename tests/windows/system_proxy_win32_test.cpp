// The user's WinINet proxy as the registry of the test's Wine prefix holds it.

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

#include "platform/system_proxy.h"

namespace dorvella::platform {
namespace {

constexpr const wchar_t* kInternetSettings =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Writes the three values (a missing one is deleted) and puts back what was there before.
class InternetSettings : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, nullptr, 0,
                                  KEY_READ | KEY_WRITE, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
        enable_ = read_dword(L"ProxyEnable");
        server_ = read_text(L"ProxyServer");
        override_ = read_text(L"ProxyOverride");
    }
    void TearDown() override {
        write(std::nullopt, std::nullopt, std::nullopt);
        if (enable_) {
            set_dword(L"ProxyEnable", *enable_);
        }
        if (server_) {
            set_text(L"ProxyServer", *server_);
        }
        if (override_) {
            set_text(L"ProxyOverride", *override_);
        }
        RegCloseKey(key_);
    }

    void write(std::optional<DWORD> enable, std::optional<std::wstring> server,
               std::optional<std::wstring> bypass) {
        RegDeleteValueW(key_, L"ProxyEnable");
        RegDeleteValueW(key_, L"ProxyServer");
        RegDeleteValueW(key_, L"ProxyOverride");
        if (enable) {
            set_dword(L"ProxyEnable", *enable);
        }
        if (server) {
            set_text(L"ProxyServer", *server);
        }
        if (bypass) {
            set_text(L"ProxyOverride", *bypass);
        }
    }

private:
    void set_dword(const wchar_t* name, DWORD value) {
        ASSERT_EQ(RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                 sizeof value),
                  ERROR_SUCCESS);
    }
    void set_text(const wchar_t* name, const std::wstring& value) {
        ASSERT_EQ(
            RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
    }
    std::optional<DWORD> read_dword(const wchar_t* name) const {
        DWORD value = 0;
        DWORD size = sizeof value;
        if (RegGetValueW(key_, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
            ERROR_SUCCESS) {
            return std::nullopt;
        }
        return value;
    }
    std::optional<std::wstring> read_text(const wchar_t* name) const {
        wchar_t buffer[2048] = {};
        DWORD size = sizeof buffer;
        if (RegGetValueW(key_, nullptr, name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
            ERROR_SUCCESS) {
            return std::nullopt;
        }
        return std::wstring(buffer);
    }

    HKEY key_ = nullptr;
    std::optional<DWORD> enable_;
    std::optional<std::wstring> server_;
    std::optional<std::wstring> override_;
};

TEST_F(InternetSettings, TheUsersProxyIsReadAsWritten) {
    write(1, L"http=p1:80;https=p2:8443", L"<local>;*.corp.example");
    Result<UserProxy> read = user_proxy();
    ASSERT_TRUE(read) << to_string(read.error());
    EXPECT_TRUE(read->enabled);
    EXPECT_EQ(read->servers, "http=p1:80;https=p2:8443");
    EXPECT_EQ(read->bypass, "<local>;*.corp.example");

    // Turned off in Internet Options: the address stays, the switch is off.
    write(0, L"proxy.corp.example:3128", std::nullopt);
    read = user_proxy();
    ASSERT_TRUE(read) << to_string(read.error());
    EXPECT_FALSE(read->enabled);
    EXPECT_EQ(read->servers, "proxy.corp.example:3128");
    EXPECT_EQ(read->bypass, "");
}

TEST_F(InternetSettings, MissingValuesCountAsNoProxy) {
    write(std::nullopt, std::nullopt, std::nullopt);
    const Result<UserProxy> read = user_proxy();
    ASSERT_TRUE(read) << to_string(read.error());
    EXPECT_EQ(*read, UserProxy{});
}

TEST_F(InternetSettings, ALongServerListIsReadWhole) {
    std::wstring servers;
    for (int i = 0; i < 100; ++i) {
        servers += L"https=proxy-" + std::to_wstring(i) + L".corp.example:3128;";
    }
    write(1, servers, std::nullopt);
    const Result<UserProxy> read = user_proxy();
    ASSERT_TRUE(read) << to_string(read.error());
    EXPECT_EQ(read->servers.size(), servers.size());
}

}  // namespace
}  // namespace dorvella::platform
