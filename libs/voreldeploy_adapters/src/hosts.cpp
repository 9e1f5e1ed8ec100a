/*
 * Parses the values of a hosts file into checked types. A host address, a remote user, a remote
 * root and a pinned host key each come only from a parse function that refuses anything outside a
 * narrow form and says why in a HostsError. The JSON codecs add checks that reading field by field
 * cannot make: a port from 1 to 65535, at least one host, and host names unique within a file.
 */
#include "voreldeploy_adapters/hosts.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "vorelcore_error/text.hpp"

namespace voreldeploy_adapters::hosts {

namespace {

// Compares ASCII ranges directly, so the result never depends on the locale and a byte above 0x7f
// is never a letter or digit.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The text consists of 1 to `max` bytes from `allowed` (beside letters and
// digits) and does not start with '-', so no program reads it as an option.
bool plain_word(std::string_view text, std::size_t max, std::string_view allowed) {
    if (text.empty() || text.size() > max || text.front() == '-') return false;
    return std::ranges::all_of(text, [&](char c) { return ascii_alnum(c) || allowed.find(c) != std::string_view::npos; });
}

// The accepted key types; parse also requires the decoded key to name the same type as the text
// before it.
constexpr std::array<std::string_view, 5> kKeyTypes = {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                                       "ecdsa-sha2-nistp521", "ssh-rsa"};
// Far above the largest key of these types (an RSA key of 16384 bits).
constexpr std::size_t kMaxKeyBase64 = 4096;

// Strict base64: the standard alphabet, padded, nothing else.
std::optional<std::string> decode_base64(std::string_view text) {
    // Every 4 characters decode to up to 3 bytes, so the length must be a nonzero multiple of 4.
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding is counted only in the last group; an '=' anywhere else maps to -1 below and
        // refuses the text.
        const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        // A single pad character must sit in the fourth place: "QQ=A" counts pad 1 from its third
        // place and is refused.
        if (pad == 1 && text[i + 2] == '=') return std::nullopt;
        std::uint32_t bits = 0;
        for (int k = 0; k < 4; ++k) {
            const int v = k >= 4 - pad ? 0 : value(text[i + k]);
            if (v < 0) return std::nullopt;
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
        }
        // Three bytes, less one per pad: "QQ==" gives bits 0x400000, so only the byte 0x40, 'A',
        // is kept.
        out += static_cast<char>(bits >> 16);
        if (pad < 2) out += static_cast<char>((bits >> 8) & 0xff);
        if (pad < 1) out += static_cast<char>(bits & 0xff);
    }
    return out;
}

// The first string of an SSH public-key blob: the key's own type.
std::optional<std::string_view> blob_key_type(std::string_view blob) {
    if (blob.size() < 4) return std::nullopt;
    // SSH encodes a string as a 4-byte big-endian length followed by that many bytes.
    const std::uint32_t length = (std::uint32_t{static_cast<unsigned char>(blob[0])} << 24) |
                                 (std::uint32_t{static_cast<unsigned char>(blob[1])} << 16) |
                                 (std::uint32_t{static_cast<unsigned char>(blob[2])} << 8) |
                                 std::uint32_t{static_cast<unsigned char>(blob[3])};
    // Subtracting after the size check keeps a length near 2^32 from wrapping; bytes after the
    // type string are not examined.
    if (length > blob.size() - 4) return std::nullopt;
    return blob.substr(4, length);
}

}  // namespace

std::expected<HostAddress, HostsError> HostAddress::parse(std::string_view text) {
    // ':' admits IPv6 addresses; 253 bytes is the longest DNS name.
    if (!plain_word(text, 253, ".-:")) {
        return std::unexpected(HostsError(
            "invalid host address: expected a host name or an IP address of 1 to 253 letters, digits, '.', '-' "
            "and ':', not starting with '-'"));
    }
    HostAddress address;
    address.value_ = std::string(text);
    return address;
}

std::expected<RemoteUser, HostsError> RemoteUser::parse(std::string_view text) {
    if (!plain_word(text, 32, "._-")) {
        return std::unexpected(HostsError(
            "invalid remote user: expected 1 to 32 letters, digits, '.', '_' and '-', not starting with '-'"));
    }
    RemoteUser user;
    user.value_ = std::string(text);
    return user;
}

std::expected<RemoteRoot, HostsError> RemoteRoot::parse(std::string_view text) {
    const auto refuse = [] {
        return std::unexpected(HostsError(
            "invalid remote root: expected an absolute path of at most 1024 bytes without control characters, "
            "empty, '.' or '..' components, or a trailing '/'"));
    };
    // An absolute path of at most 1024 bytes, holding nothing vorelcore_error::needs_quoting
    // flags.
    if (text.empty() || text.size() > 1024 || text.front() != '/' || vorelcore_error::needs_quoting(text)) {
        return refuse();
    }
    // "/" is the only path that may end in '/'. In any other path each component between slashes
    // is checked, so "/srv/app/" fails on its empty last component and "/srv//app" on its empty
    // middle one.
    if (text != "/") {
        std::string_view rest = text.substr(1);
        for (;;) {
            const auto slash = rest.find('/');
            const std::string_view component = rest.substr(0, slash);
            if (component.empty() || component == "." || component == "..") return refuse();
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
    }
    RemoteRoot root;
    root.value_ = std::string(text);
    return root;
}

std::string RemoteRoot::join(std::string_view name) const {
    // The root "/" gets no second slash: "/" with "x" gives "/x", and "/srv" gives "/srv/x";
    // `name` itself is not checked here.
    return value_ == "/" ? "/" + std::string(name) : value_ + "/" + std::string(name);
}

std::expected<PinnedHostKey, HostsError> PinnedHostKey::parse(std::string_view text) {
    const auto refuse = [](std::string why) { return std::unexpected(HostsError("invalid pinned host key: " + why)); };
    // The text is "{type} {base64}", with an optional comment after a second space; only the first
    // space splits the type from the key.
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return refuse("expected \"{key type} {base64 key}\"");
    const std::string_view type = text.substr(0, space);
    std::string_view key = text.substr(space + 1);
    // A comment is checked for characters that need quoting and then dropped; the pinned key keeps
    // only the type and the base64.
    if (const auto comment = key.find(' '); comment != std::string_view::npos) {
        if (vorelcore_error::needs_quoting(key.substr(comment))) {
            return refuse("the comment after the key holds a control character");
        }
        key = key.substr(0, comment);
    }
    if (std::ranges::find(kKeyTypes, type) == kKeyTypes.end()) {
        return refuse("the key type must be one of ssh-ed25519, ecdsa-sha2-nistp256, ecdsa-sha2-nistp384, "
                      "ecdsa-sha2-nistp521, ssh-rsa");
    }
    // Text longer than kMaxKeyBase64 is refused without being decoded.
    const auto blob = key.size() <= kMaxKeyBase64 ? decode_base64(key) : std::nullopt;
    if (!blob) return refuse("the key is not base64");
    // A blob too short for its own length prefix gives nullopt, which compares unequal to any type
    // and is refused too.
    if (blob_key_type(*blob) != type) return refuse("the key is not of the type written before it");
    PinnedHostKey pinned;
    pinned.type_ = std::string(type);
    pinned.base64_ = std::string(key);
    return pinned;
}

std::expected<void, HostsError> check_endpoint(const HostsFile& file,
                                               const voreldeploy_contracts::target::DeployTarget& target) {
    if (file.endpoint_ref == target.endpoint_ref) return {};
    return std::unexpected(HostsError("hosts file is for endpoint " + file.endpoint_ref.as_str() +
                                      " but the target is reached through " + target.endpoint_ref.as_str()));
}

}  // namespace voreldeploy_adapters::hosts

namespace vorelcore_json {

ReadResult<voreldeploy_adapters::hosts::Port> Codec<voreldeploy_adapters::hosts::Port>::read(const Value& value) {
    constexpr std::string_view wanted = "a port number from 1 to 65535";
    // Only an unsigned JSON integer can be a port; a negative integer is reported as a wrong value
    // and anything else as a wrong type.
    const auto* number = std::get_if<std::uint64_t>(&value.data());
    if (number == nullptr) {
        if (std::holds_alternative<std::int64_t>(value.data())) return std::unexpected(invalid_value(value, wanted));
        return std::unexpected(invalid_type(value, wanted));
    }
    if (*number == 0 || *number > 65535) return std::unexpected(invalid_value(value, wanted));
    return voreldeploy_adapters::hosts::Port{static_cast<std::uint16_t>(*number)};
}

ReadResult<voreldeploy_adapters::hosts::HostsFile> Codec<voreldeploy_adapters::hosts::HostsFile>::read(
    const Value& value) {
    using voreldeploy_adapters::hosts::HostsFile;
    // read_fields reads the members and reports their errors; the checks after it use the raw JSON
    // so their errors point at a place in the source.
    auto file = read_fields<HostsFile>(value, "struct HostsFile");
    if (!file) return file;
    // The members were read, so "hosts" is there and is an array of objects.
    const Value* hosts = nullptr;
    for (const Member& member : *value.as_object()) {
        if (member.key == "hosts") hosts = &member.value;
    }
    if (file->hosts.empty()) return std::unexpected(ReadError{"invalid length 0, expected at least one host", hosts->end()});
    std::set<std::string> names;
    for (const Value& host : *hosts->as_array()) {
        for (const Member& member : *host.as_object()) {
            if (member.key != "name") continue;
            // A second host with a name already seen is refused at that second name; names are
            // compared byte for byte.
            if (!names.insert(*member.value.as_string()).second) {
                return std::unexpected(invalid_value(member.value, "a host name not used before in this file"));
            }
        }
    }
    return file;
}

}  // namespace vorelcore_json
