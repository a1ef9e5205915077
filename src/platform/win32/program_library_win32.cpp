/*
 * Loads DLLs from the running executable's folder and looks up their functions.
 * restrict_library_search() narrows the search order of the whole process, while
 * load_program_library() builds a full path from that folder, so the current directory and PATH
 * play no part in finding the file. The handle it returns carries the file's path, which
 * library_symbol() needs for its error text.
 */
#include <windows.h>

#include <string>

#include "platform/error_codes.h"
#include "platform/program_library.h"
#include "platform/win32/win32_error.h"

namespace dorvella::platform {

namespace {

// The folder of the running executable, with a trailing backslash.
std::wstring program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A result equal to the buffer size means the path was cut, so the buffer doubles, 260 to
        // 520 and on, until the result is smaller.
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return {};
        }
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

}  // namespace

Result<void> restrict_library_search() {
    if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) {
        return win32::last_error("SetDefaultDllDirectories", GetLastError());
    }
    return {};
}

Result<LibraryHandle> load_program_library(const ProgramLibrary& library) {
    const std::wstring folder = program_folder();
    if (folder.empty()) {
        return win32::last_error("GetModuleFileName", GetLastError());
    }
    const std::wstring file = folder + win32::to_wide(library.windows_file);
    // The flags also govern the DLL's own dependencies: they are sought in the program's folder
    // and System32 only.
    HMODULE module = LoadLibraryExW(
        file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        const DWORD error = GetLastError();
        // Windows reports ERROR_MOD_NOT_FOUND also when the file exists but a DLL it depends on
        // does not.
        if (error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ||
            error == ERROR_PATH_NOT_FOUND) {
            return OsError{ERROR_CODE_MOD_NOT_FOUND, "LoadLibraryEx",
                           win32::to_utf8(file) + ": " + win32::system_message(error)};
        }
        return win32::last_error("LoadLibraryEx", error);
    }
    return LibraryHandle{reinterpret_cast<void*>(module), win32::to_utf8(file)};
}

Result<void*> library_symbol(const LibraryHandle& library, const char* name) {
    FARPROC symbol = library.native != nullptr
                         ? GetProcAddress(reinterpret_cast<HMODULE>(library.native), name)
                         : nullptr;
    if (symbol == nullptr) {
        return OsError{ERROR_CODE_PROC_NOT_FOUND, "GetProcAddress",
                       library.file + " has no " + name};
    }
    return reinterpret_cast<void*>(symbol);
}

}  // namespace dorvella::platform
