#pragma once
// One HTTP GET with a bearer token, through libcurl loaded on first use.
#include <expected>
#include <string>

namespace razavovivodidi::http_client {

// A request that did not produce a usable body: either the request itself
// failed (no answer, or a status that is not success), or the answer started
// well and its body could not be read.
struct HttpFailure {
    enum class Stage { Request, Body };
    Stage stage;
    std::string text;
};

// Where a request to a URL goes, as the request itself reads the URL.
struct Destination {
    std::string host;         // as the request connects to it; an IPv6 address without its brackets
    bool clear_text = false;  // http rather than https
    bool loopback = false;    // 127.0.0.0/8, ::1 or the name localhost
};

// `url` read by the parser the request uses, so what is checked here is
// what a request would connect to. A host is loopback only when it is an
// address in 127.0.0.0/8, the address ::1, or the name localhost: no name
// is resolved to find out (that would itself be network traffic), so any
// other name counts as a host elsewhere. Errors are those `get` would give
// for the URL: not http or https, or a URL the parser rejects.
[[nodiscard]] std::expected<Destination, std::string> destination(const std::string& url);

// GET `url` with the one header "Authorization: Bearer {token}"; the whole
// body as text on success. Only http and https are fetched, redirects are
// not followed, servers are authenticated against the system's CA
// certificates, a body is at most 16 MiB of UTF-8, and the request gives up
// after a bounded time. A proxy named in the environment is used only for
// https to a host other than this machine, where it carries a tunnel and
// sees neither the header nor the answer: plain http, which would hand it
// the token in clear, and loopback hosts, which the proxy would take for its
// own, always go direct. The token goes into the header and nowhere else: not
// into any message.
[[nodiscard]] std::expected<std::string, HttpFailure> get(const std::string& url, const std::string& token);

}  // namespace razavovivodidi::http_client
