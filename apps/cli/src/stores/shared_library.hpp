#pragma once
// A system library opened the first time a command needs it, not by the
// dynamic loader before main. Every library linked outright costs every
// command its loading and symbol binding at start-up (for libcurl with the
// libraries behind it, or OpenSSL's libcrypto, that was most of the start-up
// time of a command that never used them), so the few that only one or two
// commands call are opened here instead.
#include <expected>
#include <string>

namespace razavovivodidi::shared_library {

class Library {
public:
    // Opens `soname` (never closed again: the libraries opened this way keep
    // global state for the life of the process). The error is
    // "{what} could not be loaded: {the loader's message}".
    static std::expected<Library, std::string> open(const char* soname, const char* what);

    // Sets `out` to the library's function `name`; false when it has none.
    template <class Function>
    bool resolve(const char* name, Function& out) const {
        out = reinterpret_cast<Function>(symbol(name));
        return out != nullptr;
    }

    // "{what} could not be loaded: {the loader's message}", after a failed
    // resolve.
    std::string error() const;

private:
    Library(void* handle, const char* what) : handle_(handle), what_(what) {}
    void* symbol(const char* name) const;

    void* handle_;
    const char* what_;
};

}  // namespace razavovivodidi::shared_library
