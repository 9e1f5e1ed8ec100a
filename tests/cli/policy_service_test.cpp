// The policy service source end to end: the built program against the
// substitute service (vorel-policy-stub) on loopback, plus the request URLs.
#include <curl/curl.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/run_cli.hpp"
#include "../support/run_shell.hpp"
#include "policy_fixtures.hpp"
#include "document_io.hpp"
#include "hex.hpp"
#include "http_client.hpp"
#include "keystore.hpp"
#include "policy_wire.hpp"
#include "vorelcore_contracts/hex.hpp"
#include "vorelcore_crypto/keys.hpp"
#include "vorelcore_json/codec.hpp"
#include "vorelpolicy_bundle/bundle.hpp"
#include "voreldeploy_engine/manifest.hpp"

// Declared for posix_spawn, which hands the stub this process's environment. That includes
// variables a test sets with setenv just before it starts the stub.
extern char** environ;

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vorel_test::CliResult;
using vorel_test::ScratchDir;
using vorel_test::slurp;
using vorelcore_contracts::ids::KeyId;
using vorelcore_contracts::time::Timestamp;
using vorelcore_crypto::keys::SigningKey;
namespace ps = razavovivodidi::policy_service;

// The id in examples/plan.json, named in every verdict line.
const std::string kPlanId = "5f0c6f3e-8a4b-4e0a-9d1c-2b7e4f6a9c01";
// The bearer token the stub accepts. SetUp registers it as a secret, and the tests check that it
// never appears in what the program prints.
const std::string kToken = "tok-7f3a9c-SECRET-e41b";
// The full error line for a bundle whose signer is missing from, or revoked in, the fetched keys.
// Case tables that store messages without the leading "error: " use substr(7) to drop those seven
// characters.
const std::string kUntrusted =
    "error: VorelPolicy bundle failed local verification: bundle is signed by an untrusted key, or a key whose "
    "status no longer verifies\n";

// ------------------------------------------------------------ request URLs

TEST(ServiceRequestUrls, TrailingSlashesAreDroppedFromTheBase) {
    // Only a trailing run of slashes is removed. Doubled slashes inside the path stay, and the
    // trust-keys path is appended to the trimmed base.
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:8090", "http://127.0.0.1:8090"},
        {"http://127.0.0.1:8090/", "http://127.0.0.1:8090"},
        {"http://127.0.0.1:8090///", "http://127.0.0.1:8090"},
        {"https://policy.example/base/", "https://policy.example/base"},
        {"http://h/a//b//", "http://h/a//b"},
    };
    for (const auto& [url, base] : cases) {
        EXPECT_EQ(ps::base_url(url), base) << url;
        EXPECT_EQ(ps::trust_keys_url(ps::base_url(url)), std::string(base) + "/v1/trust-keys") << url;
    }
}

TEST(ServiceRequestUrls, TheScopeIsAlwaysExactlyOnePathSegment) {
    // Unreserved characters pass through. Everything else, including non-ASCII bytes, CR, LF and
    // an embedded NUL, is percent-encoded byte by byte. A segment made only of "." or ".." is
    // encoded too, because a URL path treats those specially; "..." has no such meaning and is
    // kept.
    const std::pair<std::string, std::string> cases[] = {
        {"prod-eu_1.v2~x", "prod-eu_1.v2~x"},  // unreserved characters go as they are
        {"ABCxyz0189", "ABCxyz0189"},
        {"../trust-keys", "..%2Ftrust-keys"},
        {"a/b?x", "a%2Fb%3Fx"},
        {"a#b", "a%23b"},
        {"50%", "50%25"},
        {"team a", "team%20a"},
        {"..", "%2E%2E"},
        {".", "%2E"},
        {"...", "..."},
        {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9"},
        {std::string("x\r\ny\0", 5), "x%0D%0Ay%00"},
        {"", ""},
    };
    for (const auto& [scope, segment] : cases) {
        EXPECT_EQ(ps::path_segment(scope), segment) << vorelcore_error::debug_quoted(scope);
        // The encoded segment always lands between /v1/scopes/ and /ruleset, whatever the scope
        // holds.
        EXPECT_EQ(ps::ruleset_url("http://h:1", scope), "http://h:1/v1/scopes/" + segment + "/ruleset");
    }
}

TEST(ServiceRequestUrls, UserInfoIsNeverShown) {
    // Everything up to the last @ of the authority is dropped. An @ in the path, query or fragment
    // is left alone, and without a scheme the text before the first slash is taken as the
    // authority.
    const std::pair<const char*, const char*> cases[] = {
        {"http://user:pw@127.0.0.1:8090///", "http://127.0.0.1:8090///"},
        {"https://user@policy.example/base/", "https://policy.example/base/"},
        {"http://a@b:c@host/x@y?q=@#@", "http://host/x@y?q=@#@"},  // the last @ of the authority ends it
        {"http://:@host", "http://host"},
        {"user:pw@host/path", "host/path"},                      // no scheme: the authority comes first
        {"http://127.0.0.1:8090/p@th", "http://127.0.0.1:8090/p@th"},  // an @ in the path is not user-info
        {"http://host?a=b@c", "http://host?a=b@c"},
        {"file:///etc", "file:///etc"},
        {"", ""},
    };
    for (const auto& [url, shown] : cases) EXPECT_EQ(ps::url_without_userinfo(url), shown) << url;
}

// Where a request goes is read by the parser the request uses: what looks
// like a loopback address in the text is not always the host connected to.
TEST(ServiceRequestUrls, OnlyLoopbackHostsCountAsThisMachine) {
    // Each case gives the host as the request's URL parser reads it, whether the scheme sends in
    // clear, and whether that host counts as loopback.
    struct Case {
        const char* url;
        const char* host;
        bool clear_text;
        bool loopback;
    } const cases[] = {
        {"http://127.0.0.1:8090/", "127.0.0.1", true, true},
        {"http://127.255.0.9/", "127.255.0.9", true, true},
        {"HTTP://LOCALHOST:1/", "LOCALHOST", true, true},
        {"http://[::1]:8090", "::1", true, true},
        {"http://[0:0:0:0:0:0:0:1]/", "::1", true, true},
        {"http://2130706433/", "127.0.0.1", true, true},  // one number: an IPv4 address
        {"https://127.0.0.1/", "127.0.0.1", false, true},
        {"https://policy.example/", "policy.example", false, false},
        {"http://128.0.0.1/", "128.0.0.1", true, false},
        {"http://127.0.0.1:80@evil.example/", "evil.example", true, false},  // user-info, then the host
        {"http://127.0.0.1\\@evil.example/", "evil.example", true, false},
        {"http://127.0.0.1.evil.example/", "127.0.0.1.evil.example", true, false},
        {"http://localhost.evil.example/", "localhost.evil.example", true, false},
        {"http://localhost./", "localhost.", true, false},  // a name, not resolved
        {"http://[::ffff:127.0.0.1]/", "::ffff:127.0.0.1", true, false},
        {"http://[::2]/", "::2", true, false},
    };
    // Hosts that merely begin with a loopback address or name do not count as loopback, and
    // neither do IPv4-mapped IPv6 or localhost with a trailing dot. For a bare number, user-info
    // before the host, or a backslash before @, the host checked is whatever the parser settles
    // on.
    for (const Case& c : cases) {
        const auto where = razavovivodidi::http_client::destination(c.url);
        ASSERT_TRUE(where) << c.url << ": " << where.error();
        EXPECT_EQ(where->host, c.host) << c.url;
        EXPECT_EQ(where->clear_text, c.clear_text) << c.url;
        EXPECT_EQ(where->loopback, c.loopback) << c.url;
    }
    // A port out of range is refused by the URL parser, and its message is passed on. A scheme
    // other than http or https is refused with the program's own message.
    EXPECT_EQ(razavovivodidi::http_client::destination("http://127.0.0.1:99999/").error(),
              "URL rejected: Port number was not a decimal number between 0 and 65535");
    EXPECT_EQ(razavovivodidi::http_client::destination("ftp://127.0.0.1/").error(),
              "only http:// and https:// URLs are fetched");
}

// ------------------------------------------------------ the substitute service

std::filesystem::path stub_path() {
    // When VOREL_POLICY_STUB is set it overrides the compiled-in path, which is taken relative to
    // the test program.
    if (const char* path = std::getenv("VOREL_POLICY_STUB")) return path;
    return vorel_test::from_test_program(VOREL_POLICY_STUB_PATH);
}

using Clock = std::chrono::steady_clock;

// Reads from `fd` until `done(buffer)` or end of file or the deadline.
void read_until(int fd, std::string& buffer, Clock::time_point deadline, bool (*done)(const std::string&)) {
    char chunk[4096];
    while (!done(buffer)) {
        // The remaining time in milliseconds. Each poll below waits at most that long, so waiting
        // stops once the deadline passes.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll just loops back to the deadline check; only a readable
        // descriptor leads to a read.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // End of file or a read error ends the call. Callers look at the buffer to see what
        // arrived.
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

// One run of vorel-policy-stub on an ephemeral loopback port. The stub ends
// when its standard input closes (so it cannot outlive this process), and
// every wait here has a deadline.
class PolicyStub {
public:
    explicit PolicyStub(const std::vector<std::string>& args) {
        int in[2];
        int out[2];
        // Both pipes are close-on-exec, so other processes the tests spawn do not inherit them.
        // The dup2 actions below give the stub its own copies as standard input and output, and
        // those copies do not carry the flag.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        std::vector<std::string> argv_strings{stub_path().string()};
        argv_strings.insert(argv_strings.end(), args.begin(), args.end());
        // Makes the stub exit when its standard input reaches end of file. stop() triggers that by
        // closing the write end.
        argv_strings.push_back("--stop-on-stdin-eof");
        std::vector<char*> argv;
        // The char pointers point into argv_strings, which must stay alive until posix_spawn
        // returns.
        for (auto& a : argv_strings) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // Only the parent's ends stay open. Closing the child's ends above is what lets the stub
        // see end of file on stdin, and this process see end of file on the stub's stdout, once
        // the other side closes.
        stdin_ = in[1];
        stdout_ = out[0];
        // With no child, pid_ is cleared so stop() skips the wait and only closes the pipes.
        if (rc != 0) {
            pid_ = -1;
            stop();
            throw std::runtime_error("cannot start " + argv_strings[0]);
        }
        // Waits up to ten seconds for the stub's first line, which announces its URL.
        read_until(stdout_, output_, Clock::now() + std::chrono::seconds(10),
                   [](const std::string& b) { return b.find('\n') != std::string::npos; });
        const auto eol = output_.find('\n');
        const std::string prefix = "listening on ";
        if (eol == std::string::npos || !output_.starts_with(prefix)) {
            stop();
            throw std::runtime_error("the stub did not report its port: " + output_);
        }
        // The URL is the rest of that line. Anything read past it belongs to the request log and
        // stays in output_ for stop().
        url_ = output_.substr(prefix.size(), eol - prefix.size());
        output_.erase(0, eol + 1);
    }
    ~PolicyStub() { stop(); }
    PolicyStub(const PolicyStub&) = delete;
    PolicyStub& operator=(const PolicyStub&) = delete;

    // As the stub reported it, e.g. http://127.0.0.1:40123
    const std::string& url() const { return url_; }

    // Stops the stub and returns the requests it logged, one line each.
    std::vector<std::string> stop() {
        // Closing stdin is the stop signal. Each descriptor and the pid are reset to -1 once
        // handled, so the destructor's call after an explicit stop() closes and waits for nothing
        // a second time.
        if (stdin_ >= 0) {
            ::close(stdin_);
            stdin_ = -1;
        }
        if (stdout_ >= 0) {
            // The stub prints "stopped" last, so reading up to that line collects every logged
            // request.
            read_until(stdout_, output_, Clock::now() + std::chrono::seconds(10),
                       [](const std::string& b) { return b.ends_with("stopped\n"); });
            ::close(stdout_);
            stdout_ = -1;
        }
        if (pid_ > 0) {
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            int status = 0;
            // Polls every 10 ms. If the stub has not exited after ten seconds it is killed and
            // then reaped with a blocking wait.
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (Clock::now() > deadline) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            pid_ = -1;
        }
        // Each remaining line is one logged request, "METHOD path -> status", in the order served.
        // output_ is not cleared, so a later call returns the same lines again.
        std::vector<std::string> lines;
        std::istringstream in(output_);
        for (std::string line; std::getline(in, line);) {
            if (line != "stopped") lines.push_back(line);
        }
        return lines;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string url_;
    std::string output_;
};

// A loopback port with nothing listening on it (bound, read, released).
int unused_port() {
    // Binding to port 0 on loopback makes the kernel pick a free ephemeral port. getsockname reads
    // which one, and closing the socket leaves nothing listening there.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot find a free port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

// What a client of our own, given the token (and, for https, the stub's
// certificate to trust), gets from GET /v1/trust-keys.
struct Fetched {
    // Starts as CURLE_FAILED_INIT, so a failed curl_easy_init is reported as a failure. status
    // stays 0 when no response arrives.
    CURLcode rc = CURLE_FAILED_INIT;
    long status = 0;
    std::string body;
};

Fetched fetch_trust_keys(const std::string& base, const std::string& ca_file = {}) {
    Fetched fetched;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return fetched;
    const std::string header = "Authorization: Bearer " + kToken;
    curl_slist* headers = curl_slist_append(nullptr, header.c_str());
    const std::string url = base + "/v1/trust-keys";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Only the https test passes a CA file; the program under test is given no such option.
    if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    // An empty proxy string makes libcurl ignore the proxy variables, so this client always
    // connects directly.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    // The unary plus turns the captureless lambda into the plain function pointer libcurl calls.
    // Returning s * n tells libcurl that every byte was taken.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* d, std::size_t s, std::size_t n, void* u) {
        static_cast<std::string*>(u)->append(d, s * n);
        return s * n;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetched.body);
    fetched.rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &fetched.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return fetched;
}

// Like vorel_test::ruleset_json, but with no rule name and with the action fixed. Unqualified
// calls in this file use this one.
std::string ruleset_json(const std::string& effect) {
    return R"({"ruleset_id": "aa11bb22-cc33-4d44-8e55-ff6677889900", "product_id": "voreldeploy", "version": 3,
  "rules": [{"rule_id": "deploys", "action": "voreldeploy:deployment.promote",
             "facts": {"change_ticket": {"op": "present"}}, "effect": ")" + effect + R"("}]})";
}

// Each test gets a sandbox plan, a signed release manifest, request fields, and a stub answer in
// which bundle_key signs an allow ruleset. That signature names bundle_key_id, so a trust-key
// entry must pair that id with bundle_key's public key for the bundle to verify.
class PolicyServiceSource : public ::testing::Test {
protected:
    ScratchDir dir;
    SigningKey release_key = SigningKey::from_bytes({1, 2, 3});
    SigningKey bundle_key = SigningKey::from_bytes({4, 5, 6});
    SigningKey other_key = SigningKey::from_bytes({7, 8, 9});
    // Fixed ids, so key files written by different tests name the same keys.
    KeyId bundle_key_id = *KeyId::parse("0f1e2d3c-4b5a-4697-8877-665544332211");
    KeyId other_key_id = *KeyId::parse("a1a2a3a4-b5b6-4c7c-8d8d-e9e0f1f2f3f4");
    std::string pubkey = vorelcore_contracts::hex::encode(release_key.verifying_key().to_bytes());
    std::string manifest, request, plan, allow_answer;

    void SetUp() override {
        // From here on the token counts as a secret that output checked by run_cli must not
        // contain.
        vorel_test::register_secret(kToken);
        manifest = vorel_test::write_signed_manifest(dir, release_key);
        request = vorel_test::write_request_fields(dir);
        std::string text = slurp(vorel_test::source_dir() / "examples/plan.json");
        // Nine characters: the quoted word staging. A sandbox plan clears without an approval, so
        // an allow verdict yields CLEARED.
        text.replace(text.find("\"staging\""), 9, "\"sandbox\"");
        plan = dir.write("plan.json", text).string();
        allow_answer = ruleset_answer("allow.json", signed_bundle(ruleset_json("allow"), bundle_key, bundle_key_id));
    }

    std::string hex(const SigningKey& key) const { return vorelcore_contracts::hex::encode(key.verifying_key().to_bytes()); }

    // key_hex goes through the JSON printer, so padded or unusual key text still becomes a valid,
    // escaped JSON string.
    std::string key_entry(const KeyId& id, const std::string& key_hex, const std::string& status) const {
        return R"({"key_id": ")" + id.to_string() + R"(", "verifying_key_hex": )" +
               vorelcore_json::to_pretty(key_hex) + R"(, "status": ")" + status + "\"}";
    }

    // The envelope JSON of a bundle around `ruleset`.
    std::string signed_bundle(const std::string& ruleset, const SigningKey& key, const KeyId& key_id) const {
        // The bundle body embeds `ruleset` as given. The signature below is made under the
        // policy-bundle context.
        auto body = vorelcore_json::from_text<vorelpolicy_bundle::bundle::PolicyBundleBody>(
            R"({"bundle_id": "3c1d5e7f-9a2b-4c4d-8e6f-0a1b2c3d4e5f", "tenant_id": "0b8e2a34-6c1d-4f7e-a5b9-3d2c1e0f9a82",
                "pack_name": "deploy-baseline", "ruleset": )" + ruleset + R"(,
                "controls": [{"control_code": "CM-3", "category": "deployment", "title": "Change control"}],
                "created_at": "2026-12-01T09:00:00Z", "publisher": "policy-team"})");
        EXPECT_TRUE(body) << body.error();
        auto envelope = vorelpolicy_bundle::bundle::SignedPolicyBundle::sign(
            std::move(*body), key_id, Timestamp::now(), key, {"product:voreldeploy", "purpose:policy-bundle"});
        EXPECT_TRUE(envelope);
        return vorelcore_json::to_pretty(*envelope);
    }

    std::string ruleset_answer(const std::string& name, const std::string& bundle,
                               const std::string& head = R"("pack_name": "deploy-baseline", "version": 7, )") {
        // The default head supplies pack_name and version; the case that needs pack_name missing
        // passes its own head.
        return dir.write(name, "{" + head + "\"bundle\": " + bundle + "}").string();
    }

    std::string keys_file(const std::string& name, const std::vector<std::string>& entries) {
        std::string json = "[";
        // Entries are joined with commas into one JSON array; an empty list gives [].
        for (std::size_t i = 0; i < entries.size(); ++i) json += (i ? ",\n " : "") + entries[i];
        return dir.write(name, json + "]").string();
    }

    std::string good_keys() {
        // Two entries with distinct ids, one active and one rotating. That is why a successful run
        // reports 2 fetched trust keys.
        return keys_file("keys.json", {key_entry(bundle_key_id, hex(bundle_key), "active"),
                                       key_entry(other_key_id, hex(other_key), "rotating")});
    }

    std::vector<std::string> stub_args(const std::string& keys, const std::map<std::string, std::string>& scopes) const {
        std::vector<std::string> args{"--token", kToken, "--trust-keys", keys};
        // One --scope name=file pair per entry. The stub answers the ruleset request for that
        // scope with the named file.
        for (const auto& [scope, file] : scopes) {
            args.push_back("--scope");
            args.push_back(scope + "=" + file);
        }
        return args;
    }

    // `plan simulate` with the given policy-source flags; proxies are kept
    // out of the way so loopback requests go straight to the stub.
    CliResult simulate(const std::vector<std::string>& source_flags,
                       std::map<std::string, std::optional<std::string>> env = {}) const {
        std::vector<std::string> args{"plan", "simulate", "--input", plan, "--manifest", manifest,
                                      "--pubkey", pubkey, "--policy-input", request};
        args.insert(args.end(), source_flags.begin(), source_flags.end());
        // emplace leaves alone any entry the caller gave, so a test that sets its own proxy
        // variables keeps them. Any proxy variable the caller did not name is given as nullopt.
        for (const char* proxy : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            env.emplace(proxy, std::nullopt);
        }
        return vorel_test::run_cli(args, env);
    }

    static std::vector<std::string> service(const std::string& url, const std::string& scope,
                                            const std::string& token = kToken) {
        // The token defaults to the one the stub accepts.
        return {"--policy-service-url", url, "--policy-service-scope", scope, "--policy-service-token", token};
    }
};

std::string cleared_line() { return "CLEARED: plan " + kPlanId + " for Sandbox may run\n"; }

TEST_F(PolicyServiceSource, ClearsThroughTheServiceWhichTakesPriorityOverTheFileFlags) {
    // The signer's id twice (the later entry, blank-padded upper-case hex, wins)
    // and one more key: two distinct key ids.
    std::string padded = hex(bundle_key);
    // The padded copy is upper-cased and wrapped in spaces, a tab, a no-break space and a newline.
    // The run clearing shows that the program accepts key text in this form.
    for (char& c : padded) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    padded = " \t" + padded + "\u00a0\n";
    // The first entry gives bundle_key_id the wrong key and a revoked status. The bundle verifies
    // only because the later deprecated entry for the same id replaces it.
    const std::string keys = keys_file("keys.json", {key_entry(bundle_key_id, hex(other_key), "revoked"),
                                                     key_entry(other_key_id, hex(other_key), "active"),
                                                     key_entry(bundle_key_id, padded, "deprecated")});
    PolicyStub stub(stub_args(keys, {{"prod-eu", allow_answer}}));
    // The trailing slashes show in the source line as given, but are dropped from the requests, as
    // the stub's log shows.
    const std::string url = stub.url() + "///";
    auto flags = service(url, "prod-eu");
    // File-source flags naming a file that does not exist. The run succeeding shows they are not
    // read when a service URL is given.
    for (const std::string f : {"--policy-ruleset", "--trust-store"}) {
        flags.push_back(f);
        flags.push_back((dir / "never-read.json").string());
    }
    const CliResult r = simulate(flags);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "policy ruleset source: vorelpolicy-service " + url +
                         " scope=prod-eu (verified locally against 2 fetched trust key(s))\n" + cleared_line());
    // Exactly one trust-keys request and then one ruleset request.
    EXPECT_EQ(stub.stop(), (std::vector<std::string>{"GET /v1/trust-keys -> 200",
                                                     "GET /v1/scopes/prod-eu/ruleset -> 200"}));
}

TEST_F(PolicyServiceSource, TakesUrlScopeAndTokenFromTheEnvironment) {
    PolicyStub stub(stub_args(good_keys(), {{"prod-eu", allow_answer}}));
    // No policy-source flags at all: the URL, scope and token come only from these variables.
    const CliResult r = simulate({}, {{"VORELDEPLOY_POLICY_SERVICE_URL", stub.url()},
                                      {"VORELDEPLOY_POLICY_SERVICE_SCOPE", "prod-eu"},
                                      {"VORELDEPLOY_POLICY_SERVICE_TOKEN", kToken}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "policy ruleset source: vorelpolicy-service " + stub.url() +
                         " scope=prod-eu (verified locally against 2 fetched trust key(s))\n" + cleared_line());
}

TEST_F(PolicyServiceSource, EveryRefusalEndsTheRunBeforeAnyVerdict) {
    const std::string revoked_keys = keys_file("revoked.json", {key_entry(bundle_key_id, hex(bundle_key), "revoked")});
    const std::string no_keys = keys_file("none.json", {});
    const std::string short_key =
        keys_file("short.json", {key_entry(bundle_key_id, hex(bundle_key).substr(1), "active")});
    const std::string g_key =
        keys_file("g.json", {key_entry(bundle_key_id, "g" + hex(bundle_key).substr(1), "active")});
    // 64 valid hex digits that do not form an Ed25519 public key.
    const std::string off_curve = keys_file("off-curve.json", {key_entry(bundle_key_id, std::string(64, 'f'), "active")});
    const std::string no_status = dir.write("no-status.json", R"([{"key_id": ")" + bundle_key_id.to_string() +
                                                                  R"(", "verifying_key_hex": ")" + hex(bundle_key) + "\"}]")
                                      .string();
    const std::string no_pack_name = ruleset_answer(
        "no-pack.json", signed_bundle(ruleset_json("allow"), bundle_key, bundle_key_id), R"("version": 7, )");
    std::string tampered_bundle = signed_bundle(ruleset_json("allow"), bundle_key, bundle_key_id);
    // 13 is the length of the quoted publisher value. Changing it after signing must break the
    // signature.
    tampered_bundle.replace(tampered_bundle.find("\"policy-team\""), 13, "\"someone-else\"");
    const std::string tampered = ruleset_answer("tampered.json", tampered_bundle);
    const std::string warn = ruleset_answer("warn.json", signed_bundle(ruleset_json("warn"), bundle_key, bundle_key_id));
    // A byte that is not valid UTF-8. It is served once as the trust-keys body and once as the
    // ruleset answer.
    const std::string latin1 = "[\"caf\xe9\"]";  // not UTF-8
    const std::string latin1_keys = dir.write("latin1-keys.json", latin1).string();
    const std::string latin1_answer = dir.write("latin1-answer.json", latin1).string();

    struct Case {
        const char* name;
        std::string keys;
        std::string answer;            // served for the scope "prod-eu"
        std::string scope = "prod-eu";  // requested
        std::string token = kToken;     // sent
        std::string err_start;          // after "error: "; {url} is the stub's base URL
        std::vector<std::string> requests;
    };
    const std::string keys_ok = "GET /v1/trust-keys -> 200";
    const std::string ruleset_ok = "GET /v1/scopes/prod-eu/ruleset -> 200";
    // The expected logs show where each run stopped. A bad token stops at the first request, a bad
    // key entry or key body before the ruleset is asked for, and signature, trust or structure
    // failures only after both requests.
    const std::vector<Case> cases{
        {"wrong token", good_keys(), allow_answer, "prod-eu", "not-" + kToken,
         "GET {url}/v1/trust-keys: HTTP status 401 (client error)\n", {"GET /v1/trust-keys -> 401"}},
        {"unknown scope", good_keys(), allow_answer, "staging", kToken,
         "GET {url}/v1/scopes/staging/ruleset: HTTP status 404 (client error)\n",
         {keys_ok, "GET /v1/scopes/staging/ruleset -> 404"}},
        {"revoked signer", revoked_keys, allow_answer, "prod-eu", kToken, kUntrusted.substr(7), {keys_ok, ruleset_ok}},
        {"empty key list", no_keys, allow_answer, "prod-eu", kToken, kUntrusted.substr(7), {keys_ok, ruleset_ok}},
        {"63-character key", short_key, allow_answer, "prod-eu", kToken,
         "expected a 64-character hex Ed25519 public key, got 63 characters\n", {keys_ok}},
        {"key with a g", g_key, allow_answer, "prod-eu", kToken,
         "expected a 64-character hex Ed25519 public key, got 64 characters\n", {keys_ok}},
        {"key off the curve", off_curve, allow_answer, "prod-eu", kToken,
         "validation failed: invalid ed25519 public key: ", {keys_ok}},
        {"trust keys that are not UTF-8", latin1_keys, allow_answer, "prod-eu", kToken,
         "reading trust-keys response body: stream did not contain valid UTF-8\n", {keys_ok}},
        {"ruleset answer that is not UTF-8", good_keys(), latin1_answer, "prod-eu", kToken,
         "reading ruleset response body: stream did not contain valid UTF-8\n", {keys_ok, ruleset_ok}},
        {"key entry without status", no_status, allow_answer, "prod-eu", kToken,
         "parsing VorelPolicy trust-keys response: missing field `status` at line 1 column ", {keys_ok}},
        {"ruleset answer without pack_name", good_keys(), no_pack_name, "prod-eu", kToken,
         "parsing VorelPolicy ruleset response: missing field `pack_name` at line ", {keys_ok, ruleset_ok}},
        {"bundle altered after signing", good_keys(), tampered, "prod-eu", kToken,
         "VorelPolicy bundle failed local verification: envelope verification failed: signature verification "
         "failed\n",
         {keys_ok, ruleset_ok}},
        {"structurally invalid ruleset", good_keys(), warn, "prod-eu", kToken,
         "VorelPolicy bundle failed local verification: ruleset failed structural validation: rule \"deploys\" "
         "declares effect Warn",
         {keys_ok, ruleset_ok}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolicyStub stub(stub_args(c.keys, {{"prod-eu", c.answer}}));
        const CliResult r = simulate(service(stub.url(), c.scope, c.token));
        std::string expected = "error: " + c.err_start;
        // {url} is filled in here because the stub's port is known only once the stub runs.
        if (const auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, stub.url());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with(expected)) << "expected: " << expected << "\n     got: " << r.err;
        // Each refusal is exactly one line on stderr.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // Neither the accepted token nor the token sent may appear on stdout or stderr.
        for (const std::string& secret : {kToken, c.token}) {
            EXPECT_THAT(r.out + r.err, Not(HasSubstr(secret)));
        }
        // A fresh stub runs for every case, so each log holds only that run's requests.
        EXPECT_EQ(stub.stop(), c.requests);
    }
}

TEST_F(PolicyServiceSource, ScopesCannotLeaveTheirPathSegment) {
    const std::string team_answer = allow_answer;
    // The stub knows only the scope "team a/b". The traversal-like scopes must reach it as single
    // encoded segments that match no scope and get 404, rather than as paths to other endpoints.
    PolicyStub stub(stub_args(good_keys(), {{"team a/b", team_answer}}));
    struct Case {
        std::string scope;
        std::string segment;
    };
    const Case unknown[] = {{"../trust-keys", "..%2Ftrust-keys"}, {"a/b?x", "a%2Fb%3Fx"}, {"..", "%2E%2E"}};
    std::vector<std::string> expected_log;
    for (const Case& c : unknown) {
        const CliResult r = simulate(service(stub.url(), c.scope));
        EXPECT_EQ(r.status, 1) << c.scope;
        EXPECT_EQ(r.err, "error: GET " + stub.url() + "/v1/scopes/" + c.segment +
                             "/ruleset: HTTP status 404 (client error)\n");
        // Every failing run fetched the trust keys first.
        expected_log.push_back("GET /v1/trust-keys -> 200");
        expected_log.push_back("GET /v1/scopes/" + c.segment + "/ruleset -> 404");
    }
    // Encoded on the way out, decoded by the service: the same scope.
    const CliResult r = simulate(service(stub.url(), "team a/b"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "policy ruleset source: vorelpolicy-service " + stub.url() +
                         " scope=team a/b (verified locally against 2 fetched trust key(s))\n" + cleared_line());
    expected_log.push_back("GET /v1/trust-keys -> 200");
    // The log shows the scope as sent, encoded. The 200 shows the stub decoded it back to "team
    // a/b".
    expected_log.push_back("GET /v1/scopes/team%20a%2Fb/ruleset -> 200");
    EXPECT_EQ(stub.stop(), expected_log);
}

// A password in the URL is shown nowhere: not in the source line, not in an
// error, not in a file; the rest of the URL is shown as given.
TEST_F(PolicyServiceSource, ThePasswordOfAUrlIsNeverPrinted) {
    const std::string password = "pa55-w0rd-in-the-url";
    vorel_test::register_secret(password);
    PolicyStub stub(stub_args(good_keys(), {{"prod-eu", allow_answer}}));
    // Drops the seven characters of the scheme prefix, leaving host and port.
    const std::string host = stub.url().substr(std::string("http://").size());
    const std::string with_password = "http://policy-reader:" + password + "@" + host;
    const std::string out = (dir / "approved.json").string();

    // Trailing slashes stay in the shown URL, as does everything else except the user-info.
    auto flags = service(with_password + "//", "prod-eu");
    flags.insert(flags.end(), {"--out", out});
    const CliResult cleared = simulate(flags);
    EXPECT_EQ(cleared.status, 0) << cleared.err;
    EXPECT_EQ(cleared.out, "policy ruleset source: vorelpolicy-service " + stub.url() +
                               "// scope=prod-eu (verified locally against 2 fetched trust key(s))\n" +
                               cleared_line());

    const CliResult unknown_scope = simulate(service(with_password, "staging"));
    EXPECT_EQ(unknown_scope.status, 1);
    EXPECT_EQ(unknown_scope.err,
              "error: GET " + stub.url() + "/v1/scopes/staging/ruleset: HTTP status 404 (client error)\n");

    // A port nobody listens on. The connection fails, and the error still shows the URL without
    // its user-info.
    const std::string closed = "127.0.0.1:" + std::to_string(unused_port());
    const CliResult unreachable = simulate(service("http://policy-reader:" + password + "@" + closed, "prod-eu"));
    EXPECT_EQ(unreachable.status, 1);
    EXPECT_TRUE(unreachable.err.starts_with("error: GET http://" + closed + "/v1/trust-keys: ")) << unreachable.err;

    // Without a scheme the user-info is still dropped from the message, and the request is refused
    // before any connection.
    const CliResult no_scheme = simulate(service("policy-reader:" + password + "@" + host, "prod-eu"));
    EXPECT_EQ(no_scheme.err,
              "error: GET " + host + "/v1/trust-keys: only http:// and https:// URLs are fetched\n");
    // run_cli checked every output for the password, and the scratch
    // directory's files are checked when it goes.
}

// A scope is sent percent-encoded, and shown in its quoted form when it
// holds a line break: it cannot add a line of its own to the report.
TEST_F(PolicyServiceSource, AScopeWithALineBreakCannotForgeAReportLine) {
    // The scope holds CR LF followed by text that looks like a Production clearance line.
    const std::string scope = "prod\r\nCLEARED: plan " + kPlanId + " for Production may run";
    PolicyStub stub(stub_args(good_keys(), {{scope, allow_answer}}));
    const CliResult r = simulate(service(stub.url(), scope));
    EXPECT_EQ(r.status, 0) << r.err;
    // The scope is printed as a quoted string with escapes, so stdout holds only the two expected
    // lines.
    EXPECT_EQ(r.out, "policy ruleset source: vorelpolicy-service " + stub.url() + " scope=\"prod\\r\\nCLEARED: plan " +
                         kPlanId + " for Production may run\" (verified locally against 2 fetched trust key(s))\n" +
                         cleared_line());
    // On the wire the CR, LF, colon and spaces are all percent-encoded within one path segment.
    EXPECT_EQ(stub.stop(), (std::vector<std::string>{
                               "GET /v1/trust-keys -> 200",
                               "GET /v1/scopes/prod%0D%0ACLEARED%3A%20plan%20" + kPlanId +
                                   "%20for%20Production%20may%20run/ruleset -> 200"}));
}

TEST_F(PolicyServiceSource, RefusedBeforeAnyRequest) {
    PolicyStub stub(stub_args(good_keys(), {{"prod-eu", allow_answer}}));
    const std::vector<std::string> file_flags{"--policy-ruleset", (dir / "r.json").string(), "--trust-store",
                                              (dir / "t.json").string()};
    // Each case also carries a complete file source. This shows a partial or invalid service
    // configuration is refused even when a file source is present.
    const auto with_files = [&](std::vector<std::string> flags) {
        flags.insert(flags.end(), file_flags.begin(), file_flags.end());
        return flags;
    };
    const std::string token_refusal =
        "error: --policy-service-token contains a control character (such as a line break), which cannot be sent "
        "in a request header; no request was made\n";
    // A port with no listener, distinct from the stub's, so no attempt in these cases can reach
    // the stub.
    const std::string closed = "http://127.0.0.1:" + std::to_string(unused_port());
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        std::string err_start;
        std::vector<std::string> secrets;  // must not appear in the output
    };
    // Tokens holding any control character, DEL included, are refused before a request is made.
    // secrets lists the parts that must not be echoed back in the error.
    const std::vector<Case> cases{
        {"url without scope", with_files({"--policy-service-url", stub.url(), "--policy-service-token", kToken}),
         "error: --policy-service-url requires --policy-service-scope\n", {kToken}},
        {"url without token", with_files({"--policy-service-url", stub.url(), "--policy-service-scope", "prod-eu"}),
         "error: --policy-service-url requires --policy-service-token\n", {}},
        {"token with CR LF", service(stub.url(), "prod-eu", kToken + "\r\nX-Injected: 1"), token_refusal,
         {kToken, "X-Injected"}},
        {"token with LF", service(stub.url(), "prod-eu", "abc\ndef"), token_refusal, {"abc"}},
        {"token with TAB", service(stub.url(), "prod-eu", "abc\tdef"), token_refusal, {"abc"}},
        {"token with DEL", service(stub.url(), "prod-eu", "abc\x7f" "def"), token_refusal, {"abc"}},
        {"file URL", service("file:///etc", "prod-eu"),
         "error: GET file:///etc/v1/trust-keys: only http:// and https:// URLs are fetched\n", {kToken}},
        {"nothing listening", service(closed, "prod-eu"), "error: GET " + closed + "/v1/trust-keys: ", {kToken}},
    };
    for (const Case& c : cases) {
        const CliResult r = simulate(c.flags);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_TRUE(r.err.starts_with(c.err_start)) << c.name << "\n  got: " << r.err;
        for (const std::string& secret : c.secrets) EXPECT_THAT(r.err, Not(HasSubstr(secret))) << c.name;
    }
    // Across all the cases the stub logged no request at all.
    EXPECT_EQ(stub.stop(), std::vector<std::string>{});
}

// The stub's TLS works for a client that trusts its certificate; the program
// trusts only the system's CA certificates and refuses it.
TEST_F(PolicyServiceSource, HttpsServerWithASelfSignedCertificateIsRefused) {
    const std::string cert = (dir / "cert.pem").string();
    const std::string key = (dir / "key.pem").string();
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                                "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                key + "' -out '" + cert + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a test certificate";
    std::vector<std::string> args = stub_args(good_keys(), {{"prod-eu", allow_answer}});
    // Given a certificate and a key, the stub serves https.
    for (const std::string& a : {std::string("--cert"), cert, std::string("--key"), key}) args.push_back(a);
    PolicyStub stub(args);
    ASSERT_TRUE(stub.url().starts_with("https://127.0.0.1:")) << stub.url();

    // Our own client trusts this certificate and gets the key list, which shows the stub's TLS
    // works.
    const Fetched keys = fetch_trust_keys(stub.url(), cert);
    ASSERT_EQ(keys.rc, CURLE_OK) << curl_easy_strerror(keys.rc);
    EXPECT_EQ(keys.status, 200);
    EXPECT_TRUE(keys.body.starts_with("{\"data\": [")) << keys.body;

    // The program trusts only the system's CA certificates, so its first request fails on the
    // certificate.
    const CliResult r = simulate(service(stub.url(), "prod-eu"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("error: GET " + stub.url() + "/v1/trust-keys: ")) << r.err;
    EXPECT_THAT(r.err, HasSubstr("certificate"));
    EXPECT_THAT(r.err, Not(HasSubstr(kToken)));
    // Only the trusting client's request got through.
    EXPECT_EQ(stub.stop(), std::vector<std::string>{"GET /v1/trust-keys -> 200"});
}

// The stub as a whole policy service for a plain ruleset and a key from
// `ruleset keygen`: it signs each ruleset into a bundle with that key and
// serves the key as its one trust key. The program still verifies what it
// is served: a ruleset that grants with `warn` is refused.
class StubSigningItself : public PolicyServiceSource {
protected:
    // Registered as a secret as well, so it must never show up in output.
    const std::string passphrase = "passphrase of the stub's sealed key";
    std::string key_file;

    void SetUp() override {
        PolicyServiceSource::SetUp();
        vorel_test::register_secret(passphrase);
        key_file = (dir / "ruleset-key.json").string();
        // `ruleset keygen` seals a new key in key_file under the passphrase read from this
        // variable.
        const CliResult made =
            vorel_test::run_cli({"ruleset", "keygen", "--out", key_file}, {{"VORELDEPLOY_RULESET_PASSPHRASE", passphrase}});
        ASSERT_EQ(made.status, 0) << made.err;
    }
};

TEST_F(StubSigningItself, ServesABundleTheProgramVerifiesAgainstTheKeyItServes) {
    const std::string allow = dir.write("allow-ruleset.json", ruleset_json("allow")).string();
    const std::string warn = dir.write("warn-ruleset.json", ruleset_json("warn")).string();
    // Set in this process only for as long as the spawned stub needs to inherit it and unlock the
    // key; it is removed right after the stub starts.
    ASSERT_EQ(::setenv("VORELDEPLOY_RULESET_PASSPHRASE", passphrase.c_str(), 1), 0);  // the stub's environment
    // Each --ruleset maps a scope to a plain ruleset, which the stub signs into a bundle with the
    // sealed key.
    PolicyStub stub({"--token", kToken, "--signing-key", key_file, "--ruleset", "prod=" + allow, "--ruleset",
                     "lenient=" + warn});
    ::unsetenv("VORELDEPLOY_RULESET_PASSPHRASE");

    const CliResult cleared = simulate(service(stub.url(), "prod"));
    EXPECT_EQ(cleared.status, 0) << cleared.err;
    // The stub serves its own key as the only trust key.
    EXPECT_EQ(cleared.out, "policy ruleset source: vorelpolicy-service " + stub.url() +
                               " scope=prod (verified locally against 1 fetched trust key(s))\n" + cleared_line());

    // The warn ruleset is correctly signed, yet it is still refused on structure.
    const CliResult refused = simulate(service(stub.url(), "lenient"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "error: VorelPolicy bundle failed local verification: ruleset failed structural validation: rule "
              "\"deploys\" declares effect Warn, which permits the action without reading as a grant \u2014 a rule "
              "that grants must use `allow`, so a ruleset cannot express permission in a form a reviewer would read "
              "as a warning\n");
}

TEST_F(StubSigningItself, RefusesToStartWithoutTheRightPassphrase) {
    const std::string allow = dir.write("allow-ruleset.json", ruleset_json("allow")).string();
    // The stub runs directly here, without --stop-on-stdin-eof; in both cases it exits by itself
    // with an error status.
    const std::vector<std::string> args{stub_path().string(), "--token", kToken, "--signing-key", key_file,
                                        "--ruleset", "prod=" + allow};
    struct Case {
        std::optional<std::string> passphrase;
        int status;
        std::string output;
    } const cases[] = {
        {std::nullopt, 2, "vorel-policy-stub: --signing-key needs the key's passphrase in VORELDEPLOY_RULESET_PASSPHRASE\n"},
        {"not the passphrase", 1,
         "vorel-policy-stub: " + key_file +
             ": could not unlock the ruleset-signing key \u2014 wrong passphrase, or a corrupted/tampered key file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passphrase.value_or("(none)"));
        // nullopt leaves the variable out. A missing passphrase exits with 2 and a wrong one with
        // 1, each with a single line of output.
        const auto r = vorel_test::run_shell(args, {{"VORELDEPLOY_RULESET_PASSPHRASE", c.passphrase}},
                                             std::chrono::seconds(60));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.output, c.output);
    }
}

// Plain http to the stub on loopback needs no flag, whichever way the
// loopback host is written, and never goes through a proxy named in the
// environment (which would receive the token): here every proxy variable
// names a port nobody listens on.
TEST_F(PolicyServiceSource, LoopbackHttpGoesDirectWhateverProxyTheEnvironmentNames) {
    PolicyStub stub(stub_args(good_keys(), {{"prod-eu", allow_answer}}));
    // The port is what follows the last colon of the stub's URL.
    const std::string port = stub.url().substr(stub.url().rfind(':') + 1);
    // Every proxy variable points at a port with no listener, so a request sent through a proxy
    // would fail.
    const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(unused_port());
    std::map<std::string, std::optional<std::string>> env;
    for (const char* proxy : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        env[proxy] = dead_proxy;
    }
    // no_proxy is removed, so no exemption could explain a direct connection.
    env["no_proxy"] = std::nullopt;
    env["NO_PROXY"] = std::nullopt;
    std::vector<std::string> expected_log;
    // Three spellings of loopback: the stub's own address, localhost, and the single-number form
    // of the IPv4 address.
    for (const std::string& url : {stub.url(), "http://localhost:" + port, "http://2130706433:" + port}) {
        const CliResult r = simulate(service(url, "prod-eu"), env);
        EXPECT_EQ(r.status, 0) << url << ": " << r.err;
        EXPECT_EQ(r.out, "policy ruleset source: vorelpolicy-service " + url +
                             " scope=prod-eu (verified locally against 2 fetched trust key(s))\n" + cleared_line());
        expected_log.push_back("GET /v1/trust-keys -> 200");
        expected_log.push_back("GET /v1/scopes/prod-eu/ruleset -> 200");
    }
    EXPECT_EQ(stub.stop(), expected_log);
}

// The launcher that runs the program in a network namespace of its own,
// where no packet can leave the machine; nullopt when neither `unshare -n`
// (root) nor `unshare -rn` (a user namespace) works here.
std::optional<std::vector<std::string>> isolated_network_launcher() {
    const std::string unshare = "/usr/bin/unshare";
    if (::access(unshare.c_str(), X_OK) != 0) return std::nullopt;
    // Tries a plain network namespace first, then one inside a user namespace for unprivileged
    // runs. /bin/true exiting with 0 shows the launcher works here.
    for (const std::vector<std::string>& launcher : {std::vector<std::string>{unshare, "-n"},
                                                    std::vector<std::string>{unshare, "-rn"}}) {
        std::vector<std::string> probe = launcher;
        probe.push_back("/bin/true");
        if (vorel_test::run_shell(probe, {}, std::chrono::seconds(30)).status == 0) return launcher;
    }
    return std::nullopt;
}

// Plain http to any other host is refused before a connection is attempted,
// unless --allow-insecure-http names that host. Run with no network at all,
// so that even a missing refusal could not send the token anywhere; with the
// flag the request is attempted and fails to connect, directly (not through
// the proxy the environment names).
TEST_F(PolicyServiceSource, PlainHttpToAnotherHostIsRefusedBeforeAnyConnection) {
    const auto launcher = isolated_network_launcher();
    if (!launcher) GTEST_SKIP() << "cannot run the program without network here (unshare -n / unshare -rn failed)";
    const std::string password = "pa55-of-the-remote-url";
    vorel_test::register_secret(password);
    // The refusal shows the URL without its user-info and names the host as parsed.
    const auto refusal = [](const std::string& url, const std::string& host) {
        return "error: refusing plain http to " + url + ": " + host +
               " is not a loopback address (127.0.0.0/8, ::1 or localhost; no other name is resolved to find out), "
               "so the bearer token would travel in clear \u2014 use https, or give --allow-insecure-http " +
               host + " to send it anyway\n";
    };
    struct Case {
        std::string url;
        std::vector<std::string> extra;
        std::string err_start;
        std::string err_part;  // for an attempted request, what the failure must mention
    };
    // The user-info case shows that the host after @ is what counts. A flag naming a different
    // host lifts nothing. A flag naming the right host lets the request be tried, and with no
    // network it fails to connect or resolve. The flag matches a host regardless of case. https is
    // always tried.
    const std::vector<Case> cases{
        {"http://192.0.2.1/", {}, refusal("http://192.0.2.1/", "192.0.2.1"), ""},
        {"http://reader:" + password + "@policy.example:8080/base/", {},
         refusal("http://policy.example:8080/base/", "policy.example"), ""},
        {"http://[2001:db8::7]:8090", {}, refusal("http://[2001:db8::7]:8090", "2001:db8::7"), ""},
        {"http://127.0.0.1:80@192.0.2.1/", {}, refusal("http://192.0.2.1/", "192.0.2.1"), ""},
        {"http://192.0.2.1/", {"--allow-insecure-http", "policy.example"}, refusal("http://192.0.2.1/", "192.0.2.1"),
         ""},
        // The flag lifts the refusal for the host it names, and only then.
        {"http://192.0.2.1/", {"--allow-insecure-http", "192.0.2.1"}, "error: GET http://192.0.2.1/v1/trust-keys: ",
         "192.0.2.1 port 80"},
        {"http://[2001:db8::7]:8090", {"--allow-insecure-http", "[2001:db8::7]"},
         "error: GET http://[2001:db8::7]:8090/v1/trust-keys: ", "2001:db8::7 port 8090"},
        {"http://Policy.Example/", {"--allow-insecure-http", "policy.example"},
         "error: GET http://Policy.Example/v1/trust-keys: ", "Could not resolve host"},
        // https is never refused: the token travels inside TLS.
        {"https://192.0.2.1/", {}, "error: GET https://192.0.2.1/v1/trust-keys: ", "192.0.2.1"},
    };
    // The plain-http proxy variables point at port 3128, and the error must not mention that port,
    // so any failure came from a direct attempt. The other proxy variables and no_proxy are
    // removed.
    std::map<std::string, std::optional<std::string>> env{{"http_proxy", "http://127.0.0.1:3128"},
                                                          {"HTTP_PROXY", "http://127.0.0.1:3128"},
                                                          {"no_proxy", std::nullopt},
                                                          {"NO_PROXY", std::nullopt}};
    for (const char* proxy : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) env[proxy] = std::nullopt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " " + (c.extra.empty() ? "" : c.extra[1]));
        std::vector<std::string> args{"plan", "simulate", "--input", plan, "--manifest", manifest,
                                      "--pubkey", pubkey, "--policy-input", request, "--out",
                                      (dir / "never-written.json").string()};
        for (const auto& flags : {service(c.url, "prod-eu"), c.extra}) args.insert(args.end(), flags.begin(), flags.end());
        // The launcher goes in front of the program's command, which puts the program in the
        // isolated namespace. The long wait leaves room for a slow connection failure.
        const CliResult r = vorel_test::CliProcess(args, env, *launcher).wait(std::chrono::seconds(120));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // A refusal is compared whole. An attempted request is checked only by its prefix and by
        // the parts that must appear.
        if (c.err_part.empty()) {
            EXPECT_EQ(r.err, c.err_start);
        } else {
            EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
            EXPECT_THAT(r.err, HasSubstr(c.err_part));
            EXPECT_THAT(r.err, Not(HasSubstr("3128")));  // not through the proxy
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        // No plan is written in any case.
        EXPECT_FALSE(std::filesystem::exists(dir / "never-written.json"));
    }
}

// A service that answers with a key of its own and a bundle that allows
// everything: on its own say it clears any plan. A trust store given with
// the URL pins the signer: the bundle must be signed by a key the operator
// trusts, whatever keys the service serves.
class PinnedService : public StubSigningItself {
protected:
    // Read from the key file, so it is known without unlocking the key.
    std::string stub_pubkey;  // the public half of the stub's key, from the key file

    void SetUp() override {
        StubSigningItself::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so this check stops
        // SetUp from reading a key file that may not exist.
        if (HasFatalFailure()) return;
        // The sealed key file holds the public key in the clear, so no passphrase is needed here.
        auto sealed = razavovivodidi::read_json<razavovivodidi::keystore::SealedSigningKeyFile>(key_file);
        ASSERT_TRUE(sealed) << sealed.error();
        stub_pubkey = sealed->pubkey_hex;
    }

    // Returned through unique_ptr because PolicyStub can be neither copied nor moved. The
    // passphrase sits in this process's environment only while the stub starts.
    std::unique_ptr<PolicyStub> allow_all_stub() const {
        EXPECT_EQ(::setenv("VORELDEPLOY_RULESET_PASSPHRASE", passphrase.c_str(), 1), 0);  // the stub's environment
        auto stub = std::make_unique<PolicyStub>(
            std::vector<std::string>{"--token", kToken, "--signing-key", key_file, "--allow-all"});
        ::unsetenv("VORELDEPLOY_RULESET_PASSPHRASE");
        return stub;
    }

    // The id the service gives its key, asked for as any client would.
    std::string served_key_id(const PolicyStub& stub) const {
        // Parsed with the program's own parser. The result is an empty string unless the service
        // served exactly one key.
        const Fetched keys = fetch_trust_keys(stub.url());
        EXPECT_EQ(keys.rc, CURLE_OK);
        const auto store = ps::parse_trust_keys_response(keys.body);
        EXPECT_TRUE(store && store->size() == 1) << keys.body;
        return store && store->size() == 1 ? store->entries().begin()->first.to_string() : "";
    }

    void trust(const std::string& store, const std::string& name, const std::string& key) const {
        // `trust add` creates the store when the path does not exist yet; that is how the pin file
        // is first made.
        const CliResult r = vorel_test::run_cli({"trust", "add", "--store", store, "--name", name, "--pubkey", key});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    std::string pinned_refusal(const std::string& key_id, const std::string& store) const {
        // The refusal names the served key id and the stub's public key, then the store that lacks
        // it.
        return "error: VorelPolicy bundle is signed by key " + key_id + " (public key " + stub_pubkey +
               "), which is not a trusted signer in trust store " + store +
               " \u2014 refusing the policy service's bundle\n";
    }
};

TEST_F(PinnedService, AnAllowAllServiceClearsOnlyWhenTheOperatorTrustsItsKey) {
    const auto stub = allow_all_stub();
    const std::string key_id = served_key_id(*stub);
    const std::string pin = (dir / "pin.json").string();
    // The pin first trusts only other_key, which signs nothing in these tests.
    trust(pin, "policy-team", hex(other_key));
    const std::string missing = (dir / "no-such-store.json").string();
    const std::string out = (dir / "approved.json").string();
    const std::string source = "policy ruleset source: vorelpolicy-service " + stub->url() +
                               " scope=anything (verified locally against 1 fetched trust key(s))";
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        std::string out;  // empty: refused with `err`
        std::string err;
    };
    // Without --trust-store, the service's own key decides, so the allow-all bundle clears. With a
    // store beside the URL, the signer must be in that store, and a missing store counts as empty.
    // With --policy-ruleset as well, the store belongs to the file source and the service decides
    // alone.
    const std::vector<Case> before{
        {"no trust store: the service's own say (as ever)", {}, source + "\n" + cleared_line(), ""},
        {"pinned to a store without its key", {"--trust-store", pin}, "", pinned_refusal(key_id, pin)},
        {"pinned to a missing (empty) store", {"--trust-store", missing}, "", pinned_refusal(key_id, missing)},
        {"with --policy-ruleset the pair is the file source, ignored",
         {"--policy-ruleset", (dir / "never-read.json").string(), "--trust-store", pin},
         source + "\n" + cleared_line(), ""},
    };
    const auto check = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        // out is removed before each run, and afterwards it exists only if the run cleared.
        std::filesystem::remove(out);
        auto flags = service(stub->url(), "anything");
        flags.insert(flags.end(), c.flags.begin(), c.flags.end());
        flags.insert(flags.end(), {"--out", out});
        const CliResult r = simulate(flags);
        EXPECT_EQ(r.status, c.out.empty() ? 1 : 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(std::filesystem::exists(out), !c.out.empty());
    };
    for (const Case& c : before) check(c);

    // The operator decides to trust the service's key, obtained out of band.
    trust(pin, "policy-service", stub_pubkey);
    // Once the stub's key is in the pin, the source line also names the pin, and the plan clears.
    check({"pinned, and the key is trusted", {"--trust-store", pin},
           source + ", signer pinned by trust store " + pin + "\n" + cleared_line(), ""});
    // Five simulate runs of two requests each, plus the one trust-keys request served_key_id made:
    // 11 lines.
    EXPECT_EQ(stub->stop().size(), 2 * (before.size() + 1) + 1);  // two GETs a run, and ours
}

// The store is read, and each of its keys parsed, before any request.
TEST_F(PinnedService, AStoreThatDoesNotLoadIsRefusedBeforeAnyRequest) {
    const auto stub = allow_all_stub();
    // Two hex digits are cut off, so the key has 62 characters.
    const std::string corrupt =
        dir.write("corrupt.json", R"({"signers": [{"name": "x", "pubkey_hex": ")" + hex(other_key).substr(2) +
                                      R"(", "added_at": "2026-01-01T00:00:00Z"}]})")
            .string();
    // Valid JSON with no signers member.
    const std::string not_a_store = dir.write("not-a-store.json", "{}").string();
    const std::pair<std::string, std::string> cases[] = {
        {corrupt, "error: expected a 64-character hex Ed25519 public key, got 62 characters\n"},
        {not_a_store, "error: parsing " + not_a_store +
                          " as razavovivodidi::trust_store::TrustStore: missing field `signers` at line 1 column 2\n"},
    };
    for (const auto& [store, err] : cases) {
        auto flags = service(stub->url(), "anything");
        flags.insert(flags.end(), {"--trust-store", store});
        const CliResult r = simulate(flags);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, err);
    }
    // Neither bad store let a single request reach the stub.
    EXPECT_EQ(stub->stop(), std::vector<std::string>{});
}

TEST_F(PinnedService, RollbackApprovalIsPinnedTheSameWay) {
    const auto stub = allow_all_stub();
    const std::string key_id = served_key_id(*stub);
    // demo-fixtures writes the two manifests the rollback plan moves between.
    ASSERT_EQ(vorel_test::run_cli({"demo-fixtures", "--out-dir", (dir / "demo").string()}).status, 0);
    const std::string rollback = (dir / "rollback.json").string();
    const CliResult planned = vorel_test::run_cli(
        {"rollback", "plan", "--from", (dir / "demo/manifest-v2.json").string(), "--to",
         (dir / "demo/manifest-v1.json").string(), "--environment-id", "3f9a1c2e-5b7d-4e8f-9a0b-1c2d3e4f5a6b",
         "--environment-type", "sandbox", "--reason", "v2 breaks checkout", "--created-by",
         "8d7c6b5a-4f3e-4d2c-9b1a-0f9e8d7c6b5a", "--out", rollback});
    ASSERT_EQ(planned.status, 0) << planned.err;
    ASSERT_TRUE(planned.out.starts_with("rollback plan ")) << planned.out;
    // The rollback plan's id is the 36 characters that follow the prefix on its first output line.
    const std::string rollback_id = planned.out.substr(std::string("rollback plan ").size(), 36);
    const std::string pin = (dir / "pin.json").string();
    trust(pin, "policy-team", hex(other_key));
    // Runs `rollback approve` with the pin and the service flags together: the same pairing that
    // pins the signer for plan simulate.
    const auto approve = [&] {
        std::vector<std::string> args{"rollback", "approve", "--input", rollback, "--policy-input", request,
                                      "--trust-store", pin, "--out", (dir / "approved.json").string()};
        const auto flags = service(stub->url(), "anything");
        args.insert(args.end(), flags.begin(), flags.end());
        return vorel_test::run_cli(args);
    };
    const CliResult refused = approve();
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    // The refusal message is the same as for plan simulate, and no approved file is written.
    EXPECT_EQ(refused.err, pinned_refusal(key_id, pin));
    EXPECT_FALSE(std::filesystem::exists(dir / "approved.json"));

    trust(pin, "policy-service", stub_pubkey);
    const CliResult cleared = approve();
    EXPECT_EQ(cleared.status, 0) << cleared.err;
    EXPECT_EQ(cleared.out, "policy ruleset source: vorelpolicy-service " + stub->url() +
                               " scope=anything (verified locally against 1 fetched trust key(s)), signer pinned by "
                               "trust store " + pin + "\nCLEARED: rollback plan " + rollback_id + " may execute\n");
}

}  // namespace
