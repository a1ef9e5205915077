// The Windows test program: GoogleTest, or one helper mode when started by a test as its second
// process (see helper_modes.h).

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper_modes.h"
#include "platform/win32/win32_error.h"

int main(int argc, char** argv) {
    // The helpers' arguments come from the wide command line, since argv is in the ANSI code
    // page and a helper may be given a user name outside it.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr && count > 1 && std::wstring(wide[1]) == L"--helper") {
        std::vector<std::string> args;
        for (int i = 2; i < count; ++i) {
            args.push_back(dorvella::platform::win32::to_utf8(wide[i]));
        }
        LocalFree(wide);
        return dorvella::testing::run_helper_mode(args);
    }
    LocalFree(wide);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
