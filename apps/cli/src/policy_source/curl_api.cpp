/*
 * Loads libcurl at run time by soname into one static table of function pointers. curl() runs the
 * load once and caches the result, so a load failure comes back unchanged on every later call and
 * is never retried.
 */
#include "curl_api.hpp"

#include "shared_library.hpp"
#include "vorelcore_error/try.hpp"

namespace razavovivodidi::curl_api {

namespace {

// The soname of the libcurl the program was built against (libcurl4).
constexpr const char* kLibrary = "libcurl.so.4";

std::expected<const CurlApi*, std::string> load() {
    auto library = shared_library::Library::open(kLibrary, "the HTTP client library");
    VOREL_TRY(library);
    // Static so the returned pointer stays valid after load returns.
    static CurlApi api{};
    CURLcode (*global_init)(long) = nullptr;
    // One missing symbol refuses the whole library with the loader's message.
    if (!library->resolve("curl_global_init", global_init) || !library->resolve("curl_easy_strerror", api.easy_strerror) ||
        !library->resolve("curl_easy_init", api.easy_init) || !library->resolve("curl_easy_cleanup", api.easy_cleanup) ||
        !library->resolve("curl_easy_setopt", api.easy_setopt) ||
        !library->resolve("curl_easy_perform", api.easy_perform) ||
        !library->resolve("curl_easy_getinfo", api.easy_getinfo) ||
        !library->resolve("curl_slist_append", api.slist_append) ||
        !library->resolve("curl_slist_free_all", api.slist_free_all) || !library->resolve("curl_url", api.url) ||
        !library->resolve("curl_url_cleanup", api.url_cleanup) || !library->resolve("curl_url_set", api.url_set) ||
        !library->resolve("curl_url_get", api.url_get) || !library->resolve("curl_url_strerror", api.url_strerror) ||
        !library->resolve("curl_free", api.free)) {
        return std::unexpected(library->error());
    }
    if (const CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
        return std::unexpected(std::string(api.easy_strerror(rc)));
    }
    return &api;
}

}  // namespace

std::expected<const CurlApi*, std::string> curl() {
    // A function-local static: the first call loads, and every later call returns that same
    // result.
    static const auto loaded = load();
    return loaded;
}

}  // namespace razavovivodidi::curl_api
