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

// GET `url` with the one header "Authorization: Bearer {token}"; the whole
// body as text on success. Only http and https are fetched, redirects are
// not followed, servers are authenticated against the system's CA
// certificates, a body is at most 16 MiB of UTF-8, and the request gives up
// after a bounded time. The token goes into the header and nowhere else: not
// into any message.
[[nodiscard]] std::expected<std::string, HttpFailure> get(const std::string& url, const std::string& token);

}  // namespace razavovivodidi::http_client
