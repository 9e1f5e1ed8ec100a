#pragma once
// The hosts file: where the hosts behind one endpoint are and how each is
// reached. A target document names its endpoint (`endpoint_ref`) and never
// holds an address; this file, kept by the operator beside it, turns that
// name into hosts, in the order a rollout visits them.
//
//   {
//     "endpoint_ref": "web-production",
//     "hosts": [
//       { "name": "web-1", "address": "192.0.2.10", "port": 22, "user": "deploy",
//         "root": "/srv/voreldeploy", "host_key": "ssh-ed25519 AAAAC3Nza...",
//         "identity_file": "keys/deploy_ed25519" }
//     ]
//   }
//
// Every text is checked when the file is read, so nothing read from it can
// be taken for an option of the SSH client, break a message line or lead
// outside the remote root.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorelcore_contracts/ids.hpp"
#include "vorelcore_json/codec.hpp"
#include "voreldeploy_contracts/target.hpp"

namespace voreldeploy_adapters::hosts {

// Why a value of the hosts file was refused; `message()` is the reader's text.
class HostsError {
public:
    explicit HostsError(std::string text) : text_(std::move(text)) {}
    const std::string& message() const { return text_; }
    friend bool operator==(const HostsError&, const HostsError&) = default;

private:
    std::string text_;
};

// A host name or an IP address: 1 to 253 bytes of ASCII letters, digits,
// '.', '-' and ':', not starting with '-'.
class HostAddress {
public:
    HostAddress() = default;
    [[nodiscard]] static std::expected<HostAddress, HostsError> parse(std::string_view text);
    const std::string& as_str() const { return value_; }
    std::string to_string() const { return value_; }
    friend bool operator==(const HostAddress&, const HostAddress&) = default;

private:
    std::string value_;
};

// A login name on the host: 1 to 32 bytes of ASCII letters, digits, '.',
// '_' and '-', not starting with '-'.
class RemoteUser {
public:
    RemoteUser() = default;
    [[nodiscard]] static std::expected<RemoteUser, HostsError> parse(std::string_view text);
    const std::string& as_str() const { return value_; }
    std::string to_string() const { return value_; }
    friend bool operator==(const RemoteUser&, const RemoteUser&) = default;

private:
    std::string value_;
};

// The directory on the host that holds the layout (`releases/`, `ACTIVE`):
// an absolute path of at most 1024 bytes of UTF-8 without control
// characters, with no empty, "." or ".." component and no trailing '/'
// (except "/" itself).
class RemoteRoot {
public:
    RemoteRoot() = default;
    [[nodiscard]] static std::expected<RemoteRoot, HostsError> parse(std::string_view text);
    const std::string& as_str() const { return value_; }
    std::string to_string() const { return value_; }
    // `name` (one path component, or a relative path) under the root.
    std::string join(std::string_view name) const;
    friend bool operator==(const RemoteRoot&, const RemoteRoot&) = default;

private:
    std::string value_;
};

// The host's public key as it appears in known_hosts or in the host's
// `/etc/ssh/ssh_host_*_key.pub`: "{type} {base64 key}", optionally followed
// by a comment, which is dropped. The type is ssh-ed25519,
// ecdsa-sha2-nistp256, ecdsa-sha2-nistp384, ecdsa-sha2-nistp521 or
// ssh-rsa, and must be the type the key itself names.
class PinnedHostKey {
public:
    PinnedHostKey() = default;
    [[nodiscard]] static std::expected<PinnedHostKey, HostsError> parse(std::string_view text);
    const std::string& type() const { return type_; }
    const std::string& base64() const { return base64_; }
    // "{type} {base64 key}", the form a known_hosts line ends with.
    std::string to_string() const { return type_ + " " + base64_; }
    friend bool operator==(const PinnedHostKey&, const PinnedHostKey&) = default;

private:
    std::string type_;
    std::string base64_;
};

// A TCP port, 1 to 65535.
struct Port {
    std::uint16_t value = 22;
    friend bool operator==(const Port&, const Port&) = default;
};

struct RemoteHost {
    vorelcore_contracts::ids::Slug name;  // how reports and errors name the host
    HostAddress address;
    Port port;
    RemoteUser user;
    RemoteRoot root;
    PinnedHostKey host_key;
    // The private key to log in with; without it the SSH agent (and the
    // user's default keys) are used. The program resolves a relative path
    // against the hosts file's directory.
    std::optional<std::string> identity_file;

    friend bool operator==(const RemoteHost&, const RemoteHost&) = default;
};

// At least one host; names are unique within the file.
struct HostsFile {
    vorelcore_contracts::ids::Slug endpoint_ref;
    std::vector<RemoteHost> hosts;

    friend bool operator==(const HostsFile&, const HostsFile&) = default;
};

// The file must be the one for the target's endpoint: "hosts file is for
// endpoint {file's} but the target is reached through {target's}".
[[nodiscard]] std::expected<void, HostsError> check_endpoint(const HostsFile& file,
                                               const voreldeploy_contracts::target::DeployTarget& target);

}  // namespace voreldeploy_adapters::hosts

template <>
struct vorelcore_json::Codec<voreldeploy_adapters::hosts::Port> {
    static ReadResult<voreldeploy_adapters::hosts::Port> read(const Value& value);
    static Value write(const voreldeploy_adapters::hosts::Port& port) {
        return Value(static_cast<std::uint64_t>(port.value));
    }
};

template <>
struct vorelcore_json::Fields<voreldeploy_adapters::hosts::RemoteHost> {
    using T = voreldeploy_adapters::hosts::RemoteHost;
    static constexpr std::string_view name = "RemoteHost";
    static constexpr auto list =
        std::make_tuple(field("name", &T::name), field("address", &T::address), field("port", &T::port),
                        field("user", &T::user), field("root", &T::root), field("host_key", &T::host_key),
                        field("identity_file", &T::identity_file));
};

template <>
struct vorelcore_json::Fields<voreldeploy_adapters::hosts::HostsFile> {
    using T = voreldeploy_adapters::hosts::HostsFile;
    static constexpr std::string_view name = "HostsFile";
    static constexpr std::string_view label = "voreldeploy_adapters::hosts::HostsFile";
    static constexpr auto list = std::make_tuple(field("endpoint_ref", &T::endpoint_ref), field("hosts", &T::hosts));
};

// Reads the declared members, then refuses an empty host list and a host
// name used twice, at the place in the file where the fault is.
template <>
struct vorelcore_json::Codec<voreldeploy_adapters::hosts::HostsFile> {
    static ReadResult<voreldeploy_adapters::hosts::HostsFile> read(const Value& value);
    static Value write(const voreldeploy_adapters::hosts::HostsFile& file) {
        Object out;
        write_fields(file, out);
        return Value(std::move(out));
    }
};
