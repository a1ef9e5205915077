#pragma once

// Shared libraries that the program loads at run time rather than with the program (libcurl is
// loaded by the first chat call, PortAudio by the first recording). On Windows a library is taken
// only from the program's own folder, by its full path, and every later load in the process is kept
// out of the current folder and PATH, so a DLL planted there is never run; on POSIX the dynamic
// loader's search applies, which never looks in the current folder.
//
//     if (auto curl = load_program_library(CURL_LIBRARY)) {
//         auto init = library_symbol(*curl, "curl_easy_init");
//     }

#include <string>

#include "platform/result.h"

namespace dorvella::platform {

struct ProgramLibrary {
    const char* windows_file;  // shipped in the program's folder
    const char* posix_soname;  // installed by the system's package
};

// libcurl: the DLL that the Windows package ships beside the program, and Debian's libcurl4.
inline constexpr ProgramLibrary CURL_LIBRARY{"libcurl-x64.dll", "libcurl.so.4"};
// PortAudio, loaded by the first recording: PortAudio's own DLL name, and Debian's
// libportaudio2.
inline constexpr ProgramLibrary PORTAUDIO_LIBRARY{"portaudio_x64.dll", "libportaudio.so.2"};

// A loaded library. Never unloaded: its functions may run until the process ends.
struct LibraryHandle {
    void* native = nullptr;
    std::string file;  // where it was loaded from (POSIX: the soname)
};

// Windows: SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS), so that every later
// load (the program's, Qt's, a library's own) searches the program's folder, System32 and
// folders added on purpose, never the current folder or PATH. Called first in main. Nothing to
// do on POSIX.
[[nodiscard]] Result<void> restrict_library_search();

// Windows: <program folder>\<windows_file> by its full path, its own dependencies searched in
// the program's folder and System32 only (LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
// LOAD_LIBRARY_SEARCH_SYSTEM32). POSIX: dlopen of `posix_soname`. ERROR_CODE_MOD_NOT_FOUND when
// it is not there.
[[nodiscard]] Result<LibraryHandle> load_program_library(const ProgramLibrary& library);

// A function of `library`; ERROR_CODE_PROC_NOT_FOUND when it has none of that name.
[[nodiscard]] Result<void*> library_symbol(const LibraryHandle& library, const char* name);

}  // namespace dorvella::platform
