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

#include <mutex>
#include <optional>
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

// The functions of a loaded library, each resolved by name into its typed pointer. The first
// name the library lacks is kept, so that one check after all the binds reports it.
class LibraryFunctions {
public:
    explicit LibraryFunctions(const LibraryHandle& library) : library_(library) {}

    template <typename Function>
    void bind(const char* name, Function*& function) {
        Result<void*> symbol = library_symbol(library_, name);
        if (!symbol) {
            function = nullptr;
            if (!missing_) {
                missing_ = symbol.error();
            }
            return;
        }
        function = reinterpret_cast<Function*>(*symbol);
    }

    // Success, or the error of the first function the library lacks.
    [[nodiscard]] Result<void> result() const {
        if (missing_) {
            return *missing_;
        }
        return {};
    }

private:
    const LibraryHandle& library_;
    std::optional<OsError> missing_;
};

// A program library loaded by its first use, its functions kept in a table of pointers that
// `bind` fills (and where the library needs it, sets the library up), answering the first
// failure. Loaded once for the process and safe from any thread: a failure is answered to the
// caller that met it, and the next call tries again. Never unloaded.
//
//     struct Curl { CURL* (*easy_init)(); };
//     Result<void> bind(LibraryFunctions& f, Curl& c) { f.bind("curl_easy_init", c.easy_init);
//                                                       return f.result(); }
//     static LazyProgramLibrary<Curl> curl(CURL_LIBRARY, bind);
//     Result<const Curl*> loaded = curl.get();
template <typename Table>
class LazyProgramLibrary {
public:
    using Bind = Result<void> (*)(LibraryFunctions& functions, Table& table);

    LazyProgramLibrary(const ProgramLibrary& library, Bind bind) : library_(library), bind_(bind) {}

    LazyProgramLibrary(const LazyProgramLibrary&) = delete;
    LazyProgramLibrary& operator=(const LazyProgramLibrary&) = delete;

    [[nodiscard]] Result<const Table*> get() {
        std::lock_guard lock(mutex_);
        if (!table_) {
            Result<LibraryHandle> loaded = load_program_library(library_);
            if (!loaded) {
                return loaded.error();
            }
            LibraryFunctions functions(*loaded);
            Table table{};
            if (Result<void> bound = bind_(functions, table); !bound) {
                return bound.error();
            }
            table_ = table;
        }
        return &*table_;
    }

private:
    const ProgramLibrary library_;
    const Bind bind_;
    std::mutex mutex_;
    std::optional<Table> table_;
};

}  // namespace dorvella::platform
