/*
 * Makes the one bearer-token GET a policy source needs, through the libcurl table from curl_api.
 * destination reads the URL with libcurl's own parser, using the flags the request will use, to
 * learn the host, whether the scheme is plain http and whether the host is loopback. get calls it
 * first, which also loads libcurl, uses its answer to bypass proxies, then runs a transfer whose
 * callbacks fill a Transfer record; that record and the response code decide between a body, a
 * Request failure and a Body failure.
 */
#include "http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include "curl_api.hpp"
#include "vorelcore_error/text.hpp"

namespace razavovivodidi::http_client {

namespace {

// Limits of one request. A silent or endless server must not hold the tool.
constexpr long kConnectTimeoutSeconds = 10;
constexpr long kRequestTimeoutSeconds = 30;
// A 16 MiB cap on the body; a body of exactly 16 MiB passes.
constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

struct Transfer {
    std::string body;
    bool too_large = false;
    bool out_of_memory = false;  // raised again once curl has returned: it must not cross curl's C frames
    bool headers_complete = false;  // of the final answer, its status line and headers all received
};

// Returning 0 instead of bytes makes libcurl stop with a write error, on the cap or on a failed
// append.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (transfer->body.size() + bytes > kMaxBodyBytes) {
        transfer->too_large = true;
        return 0;  // aborts the transfer
    }
    try {
        transfer->body.append(data, bytes);
    } catch (const std::bad_alloc&) {
        transfer->out_of_memory = true;
        return 0;
    }
    return bytes;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) transfer->headers_complete = false;  // a new (possibly interim) answer
    if (line == "\r\n" || line == "\n") transfer->headers_complete = true;
    return size * count;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// prefix must be lower case, since only text is folded.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && starts_with_ignoring_case(text, lower);
}

// An address in 127.0.0.0/8, ::1, or the name localhost. Only the exact
// forms inet_pton reads count as addresses; the URL parser has already
// turned the other spellings of an IPv4 address (2130706433, 127.1, 0x7f.1)
// into dotted quads.
bool is_loopback(const std::string& host) {
    // Only the name localhost itself; names that resolve to loopback are not looked up.
    if (equals_ignoring_case(host, "localhost")) return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    // For IPv6 only ::1 itself counts.
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

std::string status_text(long status) {
    const std::string code = "HTTP status " + std::to_string(status);
    if (status >= 500) return code + " (server error)";
    if (status >= 400) return code + " (client error)";
    return code + " (a redirect, which is not followed)";
}

// These deleters free curl objects through the loaded table, since no curl symbol is linked.
struct UrlDeleter {
    const curl_api::CurlApi* api;
    void operator()(CURLU* url) const { api->url_cleanup(url); }
};

struct CurlTextDeleter {
    const curl_api::CurlApi* api;
    void operator()(char* text) const { api->free(text); }
};

struct CurlDeleter {
    const curl_api::CurlApi* api;
    void operator()(CURL* curl) const { api->easy_cleanup(curl); }
};

// Wipes the copies of the Authorization header curl was given, then frees them.
struct HeaderListDeleter {
    const curl_api::CurlApi* api;
    void operator()(curl_slist* list) const {
        for (curl_slist* item = list; item != nullptr; item = item->next) {
            if (item->data != nullptr) explicit_bzero(item->data, strlen(item->data));
        }
        api->slist_free_all(list);
    }
};

}  // namespace

// Fails with a one-line message on a non-http(s) scheme, a libcurl load failure or a URL libcurl
// rejects; a parser handle that cannot be made is treated as out of memory.
std::expected<Destination, std::string> destination(const std::string& url) {
    if (!starts_with_ignoring_case(url, "http://") && !starts_with_ignoring_case(url, "https://")) {
        return std::unexpected("only http:// and https:// URLs are fetched");
    }
    const auto loaded = curl_api::curl();
    if (!loaded) return std::unexpected(loaded.error());
    const curl_api::CurlApi& api = **loaded;
    std::unique_ptr<CURLU, UrlDeleter> parsed(api.url(), UrlDeleter{&api});
    if (!parsed) throw std::bad_alloc();
    // The flags libcurl reads a request's URL with (CURLOPT_PATH_AS_IS is set).
    const CURLUcode rc = api.url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                                     CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
    if (rc != CURLUE_OK) return std::unexpected("URL rejected: " + std::string(api.url_strerror(rc)));
    // An absent part, or one libcurl cannot give, comes back empty; the curl-allocated text is
    // freed after copying.
    const auto part = [&](CURLUPart which) -> std::string {
        char* text = nullptr;
        if (api.url_get(parsed.get(), which, &text, 0) != CURLUE_OK || text == nullptr) return {};
        const std::unique_ptr<char, CurlTextDeleter> owned(text, CurlTextDeleter{&api});
        return std::string(text);
    };
    Destination where;
    where.host = part(CURLUPART_HOST);
    // libcurl gives an IPv6 host in brackets, as [::1]; they are removed so inet_pton can read it.
    if (where.host.size() >= 2 && where.host.front() == '[' && where.host.back() == ']') {
        where.host = where.host.substr(1, where.host.size() - 2);
    }
    where.clear_text = !equals_ignoring_case(part(CURLUPART_SCHEME), "https");
    where.loopback = is_loopback(where.host);
    return where;
}

// One GET with the bearer header; the whole body as text on success. The
// token goes into the header and nowhere else: not into any message.
std::expected<std::string, HttpFailure> get(const std::string& url, const std::string& token) {
    const auto request_failure = [](std::string text) {
        return std::unexpected(HttpFailure{HttpFailure::Stage::Request, std::move(text)});
    };
    // destination also loads libcurl, so every failure up to here is a Request failure and no
    // request is made.
    const auto where = destination(url);
    if (!where) return request_failure(where.error());
    const curl_api::CurlApi& api = **curl_api::curl();  // loaded by `destination`
    std::unique_ptr<CURL, CurlDeleter> curl(api.easy_init(), CurlDeleter{&api});
    if (!curl) return request_failure("the HTTP client could not be initialised");

    std::string header = "Authorization: Bearer " + token;
    std::unique_ptr<curl_slist, HeaderListDeleter> headers(api.slist_append(nullptr, header.c_str()),
                                                             HeaderListDeleter{&api});
    // The token-bearing local copy is wiped as soon as curl has its own copy; HeaderListDeleter
    // wipes curl's.
    explicit_bzero(header.data(), header.size());
    if (!headers) return request_failure("the HTTP client could not be initialised");

    std::array<char, CURL_ERROR_SIZE> error{};
    Transfer transfer;
    CURL* c = curl.get();
    api.easy_setopt(c, CURLOPT_ERRORBUFFER, error.data());
    api.easy_setopt(c, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
    api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    api.easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    // Redirects stay unfollowed; a 3xx ends as a failure from status_text.
    api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    api.easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);  // the path requested is the path in the messages
    api.easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    api.easy_setopt(c, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
    api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // An empty proxy string turns proxies off, environment ones included, so plain-http and
    // loopback requests go straight to the host.
    if (where->clear_text || where->loopback) api.easy_setopt(c, CURLOPT_PROXY, "");  // no proxy at all
    api.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    api.easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    api.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    api.easy_setopt(c, CURLOPT_HEADERDATA, &transfer);

    const CURLcode rc = api.easy_perform(c);
    // Rethrown only now that libcurl has returned; main reports it.
    if (transfer.out_of_memory) throw std::bad_alloc();
    long status = 0;
    api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // A nonzero code counts only once the final answer's header block has ended.
    const bool answered = transfer.headers_complete && status != 0;

    // Status beats transfer error: a 500 with a broken body reads as a server error.
    if (answered && (status < 200 || status >= 300)) return request_failure(status_text(status));
    if (rc != CURLE_OK) {
        // Size cap first, then libcurl's error buffer, then the generic text for rc.
        std::string text = transfer.too_large ? "the response body is larger than " +
                                                    std::to_string(kMaxBodyBytes / (1024 * 1024)) + " MiB"
                           : error[0] != '\0' ? std::string(error.data())
                                              : std::string(api.easy_strerror(rc));
        // An error after a complete 2xx header block belongs to the body.
        if (answered) return std::unexpected(HttpFailure{HttpFailure::Stage::Body, std::move(text)});
        return request_failure(std::move(text));
    }
    // The body must pass check_utf8 before it is returned as text.
    if (vorelcore_error::check_utf8(transfer.body)) {
        return std::unexpected(HttpFailure{HttpFailure::Stage::Body, "stream did not contain valid UTF-8"});
    }
    return std::move(transfer.body);
}

}  // namespace razavovivodidi::http_client
