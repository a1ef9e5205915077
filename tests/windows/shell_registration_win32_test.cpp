// The URL-scheme and autostart registration in the registry of the current user, read back with
// the registry API.

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <random>
#include <string>

#include "platform/error_codes.h"
#include "platform/win32/shell_registration_win32.h"
#include "platform/win32/win32_error.h"
#include "win32_test_support.h"

namespace dorvella::testing {
namespace {

// Registers a URL scheme and the autostart entry through the platform class, then reads the values
// back directly with the registry API, so a mistake in the class cannot hide behind its own
// reader. Both fixtures work on the real registry of the current user. One keeps to a randomly
// named scheme and deletes its key afterwards; the other has to use the real Run value, so it
// saves that value first and restores it at the end.
const std::wstring RUN_KEY = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring RUN_VALUE = L"Dorvella Tool";

struct RegistryValue {
    DWORD type = REG_NONE;
    std::wstring data;
    // Compares the type along with the text, so the right string stored as REG_EXPAND_SZ does not
    // equal a REG_SZ one.
    bool operator==(const RegistryValue&) const = default;
};

// Lets a failed EXPECT_EQ print the type and text instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const RegistryValue& value) {
    return out << "type " << value.type << " \"" << platform::win32::to_utf8(value.data) << "\"";
}

// HKEY_CURRENT_USER\<path>, value `name` (empty: the default value); nothing when missing.
std::optional<RegistryValue> read_value(const std::wstring& path, const std::wstring& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    RegistryValue value;
    DWORD size = 0;
    const wchar_t* value_name = name.empty() ? nullptr : name.c_str();
    // The first query passes no buffer and only fetches the size in bytes; the second one reads
    // the data.
    LSTATUS status = RegQueryValueExW(key, value_name, nullptr, &value.type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        // The size is in bytes and normally counts the stored terminator. "abc" takes 8 bytes, so
        // the buffer gets 8 / 2 + 1 = 5 characters, is cut to the 4 that were read, and loses its
        // final null below, leaving 3.
        std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
        status = RegQueryValueExW(key, value_name, nullptr, &value.type,
                                  reinterpret_cast<BYTE*>(buffer.data()), &size);
        buffer.resize(size / sizeof(wchar_t));
        while (!buffer.empty() && buffer.back() == L'\0') {
            buffer.pop_back();
        }
        value.data = buffer;
    }
    // Closed before the status is looked at, so the failure path releases the key too.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

bool key_exists(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

RegistryValue text(const std::wstring& data) {
    return {REG_SZ, data};
}

// A scheme of this run only, removed from the registry at the end.
class UrlSchemeRegistration : public ::testing::Test {
protected:
    // Runs after a failed assertion as well. The result is ignored because a test that wrote
    // nothing leaves no key to delete.
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str()); }

    const std::string scheme_ = "dorvellatest" + std::to_string(std::random_device{}() % 100000);
    // Built from scheme_, so it must stay declared after it: members are initialized in
    // declaration order.
    const std::wstring base_ = L"SOFTWARE\\Classes\\" + platform::win32::to_wide(scheme_);
    platform::RegistryShellRegistration registration_;
};

TEST_F(UrlSchemeRegistration, WritesTheThreeValuesAndOverwritesThemOnTheNextStart) {
    // The title carries the scheme with a capital first letter: "dorvellatest42" gives
    // "URL:Dorvellatest42 Protocol".
    const std::wstring title =
        L"URL:D" + platform::win32::to_wide(scheme_.substr(1)) + L" Protocol";
    const std::string executables[] = {
        "C:\\Program Files\\Dorvella\\dorvella.exe",
        "C:\\Users\\Zo\xC3\xAB\\AppData\\Local\\Dorvella Tool\\dorvella.exe",  // outside ASCII
    };
    // The key is not removed between the rounds, so the second round passes only if the first path
    // was replaced.
    for (const std::string& executable : executables) {
        SCOPED_TRACE(executable);
        auto registered = registration_.register_url_scheme(scheme_, executable);
        ASSERT_TRUE(registered) << platform::to_string(registered.error());
        EXPECT_EQ(read_value(base_, L""), text(title));
        // The value has to exist although it is empty; a missing one would read as nullopt and
        // fail.
        EXPECT_EQ(read_value(base_, L"URL Protocol"), text(L""));
        EXPECT_EQ(read_value(base_ + L"\\shell\\open\\command", L""),
                  text(L"\"" + platform::win32::to_wide(executable) + L"\" --url-callback \"%1\""));
    }
}

TEST_F(UrlSchemeRegistration, RefusesABadSchemeOrExecutableAndWritesNothing) {
    struct Case {
        std::string scheme;
        std::string executable;
    };
    // In order: a scheme starting with a digit, one with a slash, an empty one, a relative path, a
    // path with quotes and an empty path. The quotes matter because the command wraps the path in
    // quotes, so inner ones would end it early and turn the rest into arguments.
    const Case cases[] = {
        {"1" + scheme_, "C:\\dorvella.exe"},
        {scheme_ + "/x", "C:\\dorvella.exe"},
        {"", "C:\\dorvella.exe"},
        {scheme_, "dorvella.exe"},
        {scheme_, "C:\\a\" --evil \"b.exe"},
        {scheme_, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme + " / " + c.executable);
        auto registered = registration_.register_url_scheme(c.scheme, c.executable);
        ASSERT_FALSE(registered);
        EXPECT_EQ(registered.error().code, platform::ERROR_CODE_INVALID_PARAMETER);
        EXPECT_FALSE(key_exists(base_));
    }
}

// The autostart value of the program; one that was there before the test is put back.
class AutostartRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        // Read before the delete below, or there would be nothing left to restore.
        before_ = read_value(RUN_KEY, RUN_VALUE);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY.c_str(), RUN_VALUE.c_str());
    }
    void TearDown() override {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY.c_str(), RUN_VALUE.c_str());
        if (before_) {
            // read_value stripped the terminator, so the size adds one character for it, and the
            // original type is written back with the data.
            RegSetKeyValueW(HKEY_CURRENT_USER, RUN_KEY.c_str(), RUN_VALUE.c_str(), before_->type,
                            before_->data.c_str(),
                            static_cast<DWORD>((before_->data.size() + 1) * sizeof(wchar_t)));
        }
    }

    std::optional<RegistryValue> before_;
    platform::RegistryShellRegistration registration_;
};

TEST_F(AutostartRegistration, SetsReadsAndRemovesTheRunValue) {
    EXPECT_EQ(registration_.autostart_enabled(), false);

    const std::string executable = "C:\\Program Files\\Dorvella\\dorvella.exe";
    ASSERT_TRUE(registration_.set_autostart(true, executable));
    EXPECT_EQ(read_value(RUN_KEY, RUN_VALUE),
              text(L"\"" + platform::win32::to_wide(executable) + L"\""));
    EXPECT_EQ(registration_.autostart_enabled(), true);

    // Switching off removes the value itself instead of leaving an empty one, hence nullopt below.
    ASSERT_TRUE(registration_.set_autostart(false, executable));
    EXPECT_EQ(read_value(RUN_KEY, RUN_VALUE), std::nullopt);
    EXPECT_EQ(registration_.autostart_enabled(), false);
    // Nothing left to remove is no failure.
    EXPECT_TRUE(registration_.set_autostart(false, executable));

    auto relative = registration_.set_autostart(true, "dorvella.exe");
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().code, platform::ERROR_CODE_INVALID_PARAMETER);
    // The refused call must not leave a value behind, which shows here because the earlier one is
    // already gone.
    EXPECT_EQ(read_value(RUN_KEY, RUN_VALUE), std::nullopt);
}

}  // namespace
}  // namespace dorvella::testing
