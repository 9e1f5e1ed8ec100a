/*
 * Wraps dlopen and dlsym so that a library is loaded only when first needed.
 */
#include "shared_library.hpp"

#include <dlfcn.h>

namespace razavovivodidi::shared_library {

namespace {

std::string failure(const char* what) {
    // dlerror returns the latest loader error, or null when none is pending, which gives "unknown
    // reason".
    const char* reason = ::dlerror();
    return std::string(what) + " could not be loaded: " + (reason != nullptr ? reason : "unknown reason");
}

}  // namespace

std::expected<Library, std::string> Library::open(const char* soname, const char* what) {
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return std::unexpected(failure(what));
    return Library(handle, what);
}

void* Library::symbol(const char* name) const { return ::dlsym(handle_, name); }

std::string Library::error() const { return failure(what_); }

}  // namespace razavovivodidi::shared_library
