/*
 * Resolves the ruleset a command runs with, either from a local file checked against a trust store
 * or from a policy service over HTTP. For the service, resolve_from_service refuses a token unfit
 * for a header, fetches the trust keys and then one scope's ruleset with bearer-authorised GETs,
 * and verifies the bundle locally against those keys. Each GET goes through http_get, whose
 * libcurl callbacks fill a Transfer record that decides between a body and a failure. The URL
 * helpers build request paths and hide user-info in messages.
 */
#include "policy_service.hpp"

#include <string.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "curl_api.hpp"
#include "trust_store.hpp"
#include "vorelcore_contracts/hex.hpp"
#include "vorelcore_error/text.hpp"
#include "vorelpolicy_bundle/verify.hpp"

namespace razavovivodidi::policy_service {

using vorelcore_contracts::time::Timestamp;
using vorelcore_crypto::keys::VerifyingKey;

namespace {

// -------------------------------------------------------------- HTTP client

// Limits of one request. A silent or endless server must not hold the tool.
constexpr long kConnectTimeoutSeconds = 10;
constexpr long kRequestTimeoutSeconds = 30;
// Both timeouts are in seconds and cover, in turn, the connection and the whole request; the body
// cap is 16 MiB.
constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

// A request that did not produce a usable body: either the request itself
// failed (no answer, or a status that is not success), or the answer started
// well and its body could not be read.
struct HttpFailure {
    // fetch names the URL for a Request failure and the document being read for a Body failure.
    enum class Stage { Request, Body };
    Stage stage;
    std::string text;
};

struct Transfer {
    std::string body;
    bool too_large = false;
    bool out_of_memory = false;  // raised again once curl has returned: it must not cross curl's C frames
    bool headers_complete = false;  // of the final answer, its status line and headers all received
};

// Returning fewer bytes than given makes libcurl abort the transfer with a write error; both the
// size cap and a failed append stop it that way, so at most 16 MiB is ever kept.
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

// libcurl calls this once per header line, status lines and the blank line ending each header
// block included, for interim answers too.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // After a 100 Continue and then a 200, the flag is set, reset at the second status line, and
    // set again only by the final blank line.
    if (line.starts_with("HTTP/")) transfer->headers_complete = false;  // a new (possibly interim) answer
    if (line == "\r\n" || line == "\n") transfer->headers_complete = true;
    return size * count;
}

// prefix must be lower case: only text is folded, and only ASCII letters.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Called only for an answered status outside 200-299, so a 3xx lands in the last line.
std::string status_text(long status) {
    const std::string code = "HTTP status " + std::to_string(status);
    if (status >= 500) return code + " (server error)";
    if (status >= 400) return code + " (client error)";
    return code + " (a redirect, which is not followed)";
}

struct CurlDeleter {
    const curl_api::CurlApi* api;
    void operator()(CURL* curl) const { api->easy_cleanup(curl); }
};

// Wipes the copies of the Authorization header curl was given, then frees them.
struct HeaderListDeleter {
    const curl_api::CurlApi* api;
    void operator()(curl_slist* list) const {
        // curl_slist_append keeps its own copy of the header string; that copy is wiped here
        // before the list is freed.
        for (curl_slist* item = list; item != nullptr; item = item->next) {
            if (item->data != nullptr) explicit_bzero(item->data, strlen(item->data));
        }
        api->slist_free_all(list);
    }
};

// One GET with the bearer header; the whole body as text on success. The
// token goes into the header and nowhere else: not into any message.
std::expected<std::string, HttpFailure> http_get(const std::string& url, const std::string& token) {
    const auto request_failure = [](std::string text) {
        return std::unexpected(HttpFailure{HttpFailure::Stage::Request, std::move(text)});
    };
    // The scheme is checked, ignoring case, before libcurl is loaded.
    if (!starts_with_ignoring_case(url, "http://") && !starts_with_ignoring_case(url, "https://")) {
        return request_failure("only http:// and https:// URLs are fetched");
    }
    const auto loaded = curl_api::curl();
    if (!loaded) return request_failure(loaded.error());
    const curl_api::CurlApi& api = **loaded;
    std::unique_ptr<CURL, CurlDeleter> curl(api.easy_init(), CurlDeleter{&api});
    if (!curl) return request_failure("the HTTP client could not be initialised");

    std::string header = "Authorization: Bearer " + token;
    std::unique_ptr<curl_slist, HeaderListDeleter> headers(api.slist_append(nullptr, header.c_str()),
                                                             HeaderListDeleter{&api});
    // The local copy holding the token is wiped as soon as curl has its own, and before the null
    // check, so both paths clear it.
    explicit_bzero(header.data(), header.size());
    if (!headers) return request_failure("the HTTP client could not be initialised");

    // Zero-filled so an empty first byte means libcurl wrote no detail.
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
    // Redirects are not followed; a 3xx becomes a failure through status_text.
    api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    api.easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);  // the path requested is the path in the messages
    api.easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    api.easy_setopt(c, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
    // Stops libcurl from using signals, such as for name-lookup timeouts.
    api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    api.easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    api.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    api.easy_setopt(c, CURLOPT_HEADERDATA, &transfer);

    const CURLcode rc = api.easy_perform(c);
    // main catches this and prints out of memory.
    if (transfer.out_of_memory) throw std::bad_alloc();
    long status = 0;
    api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // The status counts only once the final answer's header block has ended.
    const bool answered = transfer.headers_complete && status != 0;

    // A non-success status wins over any transfer error, so a 404 whose body failed still reads as
    // a client error.
    if (answered && (status < 200 || status >= 300)) return request_failure(status_text(status));
    if (rc != CURLE_OK) {
        // Size cap first, then libcurl's detailed buffer, then the generic text for the code.
        std::string text = transfer.too_large ? "the response body is larger than " +
                                                    std::to_string(kMaxBodyBytes / (1024 * 1024)) + " MiB"
                           : error[0] != '\0' ? std::string(error.data())
                                              : std::string(api.easy_strerror(rc));
        // After a complete 2xx header block the error is in the body; before it, in the request.
        if (answered) return std::unexpected(HttpFailure{HttpFailure::Stage::Body, std::move(text)});
        return request_failure(std::move(text));
    }
    // A body check_utf8 objects to is refused whole.
    if (vorelcore_error::check_utf8(transfer.body)) {
        return std::unexpected(HttpFailure{HttpFailure::Stage::Body, "stream did not contain valid UTF-8"});
    }
    return std::move(transfer.body);
}

// ------------------------------------------------------------ the service

const std::vector<std::string>& bundle_context() {
    static const std::vector<std::string> context{"product:voreldeploy", "purpose:policy-bundle"};
    return context;
}

// A byte that would end or split a header line (CR, LF, any other C0 control
// or DEL): such a token is never put into a request.
bool has_control_byte(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes 0x00-0x1F and 0x7F, tab included; 0x80 and above pass, so UTF-8 text is kept.
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

// A URL as messages show it: without its user-info, one line.
std::string shown_url(std::string_view url) { return vorelcore_error::plain_or_quoted(url_without_userinfo(url)); }

// GET `url`, returning the body text; `what` names the answer in the body
// reading error ("trust-keys", "ruleset").
std::expected<std::string, std::string> fetch(const std::string& url, const std::string& token, std::string_view what) {
    // One line either way: "GET <url>: HTTP status 404 (client error)" or "reading ruleset
    // response body: ...".
    auto body = http_get(url, token);
    if (body) return std::move(*body);
    if (body.error().stage == HttpFailure::Stage::Body) {
        return std::unexpected("reading " + std::string(what) + " response body: " + body.error().text);
    }
    return std::unexpected("GET " + shown_url(url) + ": " + body.error().text);
}

// Trims Unicode whitespace first, so a key followed by a newline still decodes; the error counts
// the trimmed characters.
std::expected<VerifyingKey, std::string> parse_service_key(std::string_view text) {
    const std::string_view trimmed = vorelcore_error::trim_unicode_whitespace(text);
    const auto bytes = vorelcore_contracts::hex::decode_array<VerifyingKey::kSize>(trimmed);
    if (!bytes) {
        return std::unexpected("expected a 64-character hex Ed25519 public key, got " + std::to_string(trimmed.size()) +
                               " characters");
    }
    auto key = VerifyingKey::from_bytes(*bytes);
    if (!key) return std::unexpected(key.error().message());
    return *key;
}

std::expected<ResolvedRuleset, std::string> resolve_from_service(const std::string& url, const std::string& scope,
                                                                 const std::string& token, const Timestamp& now) {
    // Checked before any network use, since CR or LF would end the Authorization line early.
    if (has_control_byte(token)) {
        return std::unexpected(
            std::string("--policy-service-token contains a control character (such as a line break), which cannot "
                        "be sent in a request header; no request was made"));
    }
    const std::string base = base_url(url);

    // Trust keys come first; a failure there means the ruleset is never requested.
    auto keys_text = fetch(trust_keys_url(base), token, "trust-keys");
    if (!keys_text) return std::unexpected(std::move(keys_text.error()));
    auto trusted = parse_trust_keys_response(*keys_text);
    if (!trusted) return std::unexpected(std::move(trusted.error()));

    auto ruleset_text = fetch(ruleset_url(base, scope), token, "ruleset");
    if (!ruleset_text) return std::unexpected(std::move(ruleset_text.error()));
    auto bundle = parse_ruleset_response(*ruleset_text);
    if (!bundle) return std::unexpected(std::move(bundle.error()));

    // Checks the bundle against the fetched keys at the caller's time, with this tool's context.
    auto verified = vorelpolicy_bundle::verify::verify_bundle(*bundle, *trusted, now, bundle_context());
    if (!verified) {
        return std::unexpected("VorelPolicy bundle failed local verification: " + verified.error().message());
    }
    // The source line shows the URL without user-info, the scope quoted if needed, and the number
    // of keys fetched.
    return ResolvedRuleset{std::move(verified->ruleset),
                           "vorelpolicy-service " + shown_url(url) +
                               " scope=" + vorelcore_error::plain_or_quoted(scope) + " (verified locally against " +
                               std::to_string(trusted->size()) + " fetched trust key(s))"};
}

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::expected<vorelpolicy_bundle::verify::TrustStore, std::string> parse_trust_keys_response(std::string_view body) {
    auto keys = vorelcore_json::from_text<SuccessEnvelope<std::vector<TrustKeyEntryWire>>>(body);
    if (!keys) return std::unexpected("parsing VorelPolicy trust-keys response: " + keys.error());

    // Keys of every status go in; what a status means is verify_bundle's call.
    // One bad entry refuses the whole answer.
    vorelpolicy_bundle::verify::TrustStore trusted;
    for (const TrustKeyEntryWire& entry : keys->data) {
        auto key = parse_service_key(entry.verifying_key_hex);
        if (!key) return std::unexpected(std::move(key.error()));
        trusted.trust_key(entry.key_id, *key, entry.status);
    }
    return trusted;
}

std::expected<vorelpolicy_bundle::bundle::SignedPolicyBundle, std::string> parse_ruleset_response(
    std::string_view body) {
    auto response = vorelcore_json::from_text<SuccessEnvelope<RulesetResponseWire>>(body);
    if (!response) return std::unexpected("parsing VorelPolicy ruleset response: " + response.error());
    // The bundle is returned unverified; resolve_from_service verifies it.
    return std::move(response->data.bundle);
}

std::string url_without_userinfo(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
    const std::size_t at = url.substr(authority, authority_end - authority).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

std::string base_url(std::string_view url) {
    while (url.ends_with('/')) url.remove_suffix(1);
    return std::string(url);
}

// Percent-encodes, byte by byte, all but the unreserved characters, so a scope stays one path
// level: team/a gives team%2Fa.
std::string path_segment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // A scope of . or .. is encoded whole, as %2E or %2E%2E, so it is not read as a dot segment.
    const bool only_dots = text == "." || text == "..";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_unreserved(byte) && !only_dots) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::string trust_keys_url(std::string_view base) { return std::string(base) + "/v1/trust-keys"; }

// For scope team/a the URL is base/v1/scopes/team%2Fa/ruleset.
std::string ruleset_url(std::string_view base, std::string_view scope) {
    return std::string(base) + "/v1/scopes/" + path_segment(scope) + "/ruleset";
}

std::expected<ResolvedRuleset, std::string> resolve_ruleset_source(const RulesetSourceOptions& options,
                                                                   const Timestamp& now) {
    // The first matching row of the source table decides.
    if (options.service_url) {
        // A service URL takes precedence, and then scope is checked before token; --policy-ruleset
        // and --trust-store are not looked at.
        if (!options.service_scope) return std::unexpected("--policy-service-url requires --policy-service-scope");
        if (!options.service_token) return std::unexpected("--policy-service-url requires --policy-service-token");
        return resolve_from_service(*options.service_url, *options.service_scope, *options.service_token, now);
    }
    if (!options.policy_ruleset) {
        return std::unexpected(
            "either --policy-service-url (+ --policy-service-scope + --policy-service-token) or --policy-ruleset "
            "(+ --trust-store) is required \u2014 there is no default ruleset source");
    }
    // A ruleset file without a trust store is refused before the file is read.
    if (!options.trust_store) return std::unexpected("--policy-ruleset requires --trust-store");

    // Reads and verifies the file against the store at now, passing its error text on unchanged.
    auto verified = trust_store::verify_ruleset_file(*options.policy_ruleset, *options.trust_store, now);
    if (!verified) return std::unexpected(std::move(verified.error()));
    const std::string ruleset = vorelcore_error::plain_or_quoted(options.policy_ruleset->string());
    const std::string store = vorelcore_error::plain_or_quoted(options.trust_store->string());
    return ResolvedRuleset{std::move(*verified), "local file " + ruleset + " (trust store " + store + ")"};
}

}  // namespace razavovivodidi::policy_service
