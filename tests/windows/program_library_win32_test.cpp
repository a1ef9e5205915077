// Run-time libraries on Windows: only the program's own copy, from the program's folder; a DLL of
// the same name in the current folder or on PATH is never loaded, neither by the program's
// loader nor, once the search is restricted, by a plain load by name.

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/error_codes.h"
#include "platform/program_library.h"
#include "win32_test_support.h"

namespace dorvella::platform {
namespace {

namespace fs = std::filesystem;

fs::path program_folder() {
    wchar_t path[MAX_PATH * 4] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    return fs::path(path).parent_path();
}

// The test DLL, built beside the test program.
fs::path planted_source() {
    return program_folder() / "planted_library.dll";
}

class CurrentFolder {
public:
    explicit CurrentFolder(const fs::path& dir) : previous_(fs::current_path()) {
        fs::current_path(dir);
    }
    ~CurrentFolder() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

TEST(ProgramLibraryWin32, APlantedDllInTheCurrentFolderOrOnPathIsNeverLoaded) {
    ASSERT_TRUE(fs::exists(planted_source()));
    ASSERT_FALSE(fs::exists(program_folder() / CURL_LIBRARY.windows_file));
    testing::ScratchDir planted;
    fs::copy_file(planted_source(), planted.path() / CURL_LIBRARY.windows_file);
    CurrentFolder in_planted(planted.path());
    wchar_t old_path[32767] = {};
    GetEnvironmentVariableW(L"PATH", old_path, 32767);
    const std::wstring path = planted.path().wstring() + L";" + old_path;
    SetEnvironmentVariableW(L"PATH", path.c_str());

    // Windows' classic search order would find it here.
    const std::wstring name = fs::path(CURL_LIBRARY.windows_file).wstring();
    wchar_t found[MAX_PATH * 4] = {};
    ASSERT_GT(SearchPathW(nullptr, name.c_str(), nullptr, MAX_PATH * 4, found, nullptr), 0u);
    EXPECT_EQ(fs::path(found).parent_path(), planted.path());

    ASSERT_TRUE(restrict_library_search());
    Result<LibraryHandle> loaded = load_program_library(CURL_LIBRARY);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().code, ERROR_CODE_MOD_NOT_FOUND) << to_string(loaded.error());
    // What Qt or another library would do: a load by the bare name.
    EXPECT_EQ(LoadLibraryW(name.c_str()), nullptr);
    EXPECT_EQ(GetModuleHandleW(name.c_str()), nullptr);

    SetEnvironmentVariableW(L"PATH", old_path);
}

TEST(ProgramLibraryWin32, TheProgramsOwnCopyIsLoadedFromItsFolder) {
    const ProgramLibrary own{"dorvella_own_library.dll", "unused"};
    const fs::path copy = program_folder() / own.windows_file;
    fs::copy_file(planted_source(), copy, fs::copy_options::overwrite_existing);
    testing::ScratchDir elsewhere;
    CurrentFolder in_elsewhere(elsewhere.path());

    Result<LibraryHandle> loaded = load_program_library(own);
    ASSERT_TRUE(loaded) << to_string(loaded.error());
    EXPECT_EQ(fs::path(loaded->file), copy);
    Result<void*> marker = library_symbol(*loaded, "planted_library_marker");
    ASSERT_TRUE(marker);
    EXPECT_EQ(reinterpret_cast<int (*)()>(*marker)(), 4711);
    Result<void*> missing = library_symbol(*loaded, "no_such_function");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ERROR_CODE_PROC_NOT_FOUND);

    FreeLibrary(reinterpret_cast<HMODULE>(loaded->native));
    std::error_code ec;
    fs::remove(copy, ec);
}

}  // namespace
}  // namespace dorvella::platform
