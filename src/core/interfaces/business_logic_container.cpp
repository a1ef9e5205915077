/*
 * Turns a type_info into a readable name where the C++ ABI header is available, and builds the
 * error that names a type without a registration.
 */
#include "core/interfaces/business_logic_container.h"

#include <cstdlib>
#include <memory>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define DORVELLA_HAVE_CXXABI 1
#endif

namespace dorvella {

std::string readable_type_name(const std::type_info& type) {
#ifdef DORVELLA_HAVE_CXXABI
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so the pointer has to release it with
    // std::free.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    if (status == 0 && demangled) {
        return demangled.get();
    }
#endif
    return type.name();
}

ResolutionError::ResolutionError(const std::string& interface_type)
    : std::runtime_error("No registration found for type: " + interface_type),
      interface_type_(interface_type) {}

}  // namespace dorvella
