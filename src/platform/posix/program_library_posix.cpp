/*
 * Loads shared libraries with dlopen and looks up their symbols with dlsym, turning a null result
 * from either into an OsError.
 */
#include <dlfcn.h>

#include "platform/error_codes.h"
#include "platform/program_library.h"

namespace dorvella::platform {

Result<void> restrict_library_search() {
    return {};
}

Result<LibraryHandle> load_program_library(const ProgramLibrary& library) {
    void* handle = ::dlopen(library.posix_soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror clears its message as it returns it, so it is read once and kept.
        const char* reason = ::dlerror();
        return OsError{ERROR_CODE_MOD_NOT_FOUND, "dlopen",
                       reason != nullptr ? reason : library.posix_soname};
    }
    return LibraryHandle{handle, library.posix_soname};
}

Result<void*> library_symbol(const LibraryHandle& library, const char* name) {
    // A null handle must not reach dlsym, where glibc takes it as RTLD_DEFAULT and searches the
    // whole process.
    void* symbol = library.native != nullptr ? ::dlsym(library.native, name) : nullptr;
    if (symbol == nullptr) {
        return OsError{ERROR_CODE_PROC_NOT_FOUND, "dlsym", library.file + " has no " + name};
    }
    return symbol;
}

}  // namespace dorvella::platform
