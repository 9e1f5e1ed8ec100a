/*
 * Builds the ssh command that opens an sftp session to one remote host, trusting only that host's
 * recorded key. KnownHosts::create makes a private directory under TMPDIR or /tmp and writes a
 * known_hosts file into it with one line: the host's name and its key. The destructor removes that
 * file and then the directory. command_line passes that file and the identity file through
 * literal_path, turns off configuration, prompts and forwarding, and ends with the sftp subsystem.
 * connect starts a transport from that argv and hands it to sftp::Client::start, so the KnownHosts
 * object must still be alive when ssh reads its file.
 */
#include "voreldeploy_adapters/ssh.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "vorelcore_error/text.hpp"

namespace voreldeploy_adapters::ssh {

namespace fs = std::filesystem;

namespace {

// Where the private directory goes: TMPDIR when ssh can be given a path in
// it unchanged, else /tmp.
fs::path temporary_base() {
    // An unset or relative TMPDIR falls back to /tmp. An empty value also fails the '/' test,
    // because its first byte is the terminator.
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir == nullptr || tmpdir[0] != '/') return "/tmp";
    const std::string_view text(tmpdir);
    // The path is kept only if every character is an ASCII letter, a digit or one of "/._-". For
    // example "/var/tmp" is kept, while "/tmp/a b" or "/tmp/x%y" falls back to /tmp, so
    // literal_path never needs to change the directory part.
    const bool plain = std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
               c == '_' || c == '-';
    });
    return plain ? fs::path(text) : fs::path("/tmp");
}

// ssh expands "~" at the start and "%x" and "${NAME}" in the paths of
// identity and known_hosts files. A path is handed over so that it means
// itself: '%' doubled, a leading '~' kept from expanding; "${" has no
// escape and is refused.
std::expected<std::string, std::string> literal_path(const std::string& path) {
    // Any occurrence of "${" is refused, not just one at the start, because ssh would expand it
    // wherever it appears.
    if (path.find("${") != std::string::npos) {
        return std::unexpected("the path " + vorelcore_error::plain_or_quoted(path) +
                               " cannot be given to ssh: it holds \"${\"");
    }
    // Prefixing "./" stops ssh from treating a leading '~' as the home directory. For example
    // "~keys/id%1" becomes "./~keys/id%%1"; the loop below doubles each '%'.
    std::string out = path.starts_with('~') ? "./" : "";
    for (char c : path) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

}  // namespace

std::expected<KnownHosts, std::string> KnownHosts::create(const hosts::RemoteHost& host) {
    // mkdtemp replaces the six X's in place in the string's own buffer and creates the directory
    // with owner-only access.
    std::string pattern = (temporary_base() / "voreldeploy-ssh-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(vorelcore_error::os_error_text(errno));
    // The directory is owned from this point on, so every failure below still removes it through
    // the destructor.
    KnownHosts known(pattern);
    const std::string line = host.name.as_str() + " " + host.host_key.to_string() + "\n";
    // O_CREAT with O_EXCL plus O_NOFOLLOW refuses a file or symlink already at that name. Mode
    // 0600 keeps the file to the owner.
    const int fd = ::open(known.file().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(vorelcore_error::os_error_text(errno));
    const ssize_t written = ::write(fd, line.data(), line.size());
    // errno is saved before close, which may overwrite it.
    const int code = errno;
    ::close(fd);
    // A short write sets no errno, so it is reported as ENOSPC; a failed write (-1) reports the
    // saved code.
    if (written != static_cast<ssize_t>(line.size())) {
        return std::unexpected(vorelcore_error::os_error_text(written < 0 ? code : ENOSPC));
    }
    return known;
}

// An empty directory_ means there is nothing to remove. The file is unlinked first because rmdir
// fails on a directory that is not empty.
KnownHosts::~KnownHosts() {
    if (directory_.empty()) return;
    ::unlink(file().c_str());
    ::rmdir(directory_.c_str());
}

// Returns the argv, or the literal_path message for a known_hosts or identity path that holds
// "${".
std::expected<std::vector<std::string>, std::string> command_line(const hosts::RemoteHost& host,
                                                                  const fs::path& known_hosts,
                                                                  const Options& options) {
    auto known = literal_path(known_hosts.string());
    if (!known) return std::unexpected(std::move(known.error()));
    // Every option comes before "--". After it come only the address and the subsystem name.
    std::vector<std::string> argv = {
        options.program,
        "-F", "/dev/null",  // neither the user's nor the system's configuration
        "-o", "BatchMode=yes",  // never ask anything: no password, no passphrase, no host-key question
        "-o", "StrictHostKeyChecking=yes",
        // A path with white space would be split: quoted.
        "-o", "UserKnownHostsFile=\"" + *known + "\"",
        "-o", "GlobalKnownHostsFile=/dev/null",
        "-o", "HostKeyAlias=" + host.name.as_str(),
        "-o", "CheckHostIP=no",
        "-o", "UpdateHostKeys=no",
        "-o", "VerifyHostKeyDNS=no",
        "-o", "PasswordAuthentication=no",
        "-o", "KbdInteractiveAuthentication=no",
        "-o", "ProxyCommand=none",
        "-o", "PermitLocalCommand=no",
        "-o", "ControlMaster=no",
        "-o", "ControlPath=none",
        "-o", "ForwardAgent=no",
        "-o", "ForwardX11=no",
        "-o", "ClearAllForwardings=yes",
        "-o", "ConnectTimeout=" + std::to_string(options.connect_timeout.count()),
        "-o", "ServerAliveInterval=15",
        "-o", "ServerAliveCountMax=4",
        "-o", "LogLevel=ERROR",
    };
    // With an identity file, IdentitiesOnly=yes limits authentication to the key given by -i.
    if (host.identity_file) {
        auto identity = literal_path(*host.identity_file);
        if (!identity) return std::unexpected(std::move(identity.error()));
        argv.insert(argv.end(), {"-o", "IdentitiesOnly=yes", "-i", *identity});
    }
    // "-s" makes "sftp" a subsystem request rather than a remote command. "--" stops an address
    // that begins with '-' from being read as an option.
    argv.insert(argv.end(), {"-p", std::to_string(host.port.value), "-l", host.user.as_str(), "-s", "--",
                             host.address.as_str(), "sftp"});
    return argv;
}

sftp::Result<sftp::Client> connect(const hosts::RemoteHost& host, const fs::path& known_hosts, const Options& options) {
    auto argv = command_line(host, known_hosts, options);
    // A path refused by literal_path becomes an Error of kind Broken with status Ok, since no sftp
    // exchange has happened yet.
    if (!argv) return std::unexpected(sftp::Error{sftp::Error::Kind::Broken, sftp::Status::Ok, std::move(argv.error())});
    auto transport = sftp::Transport::spawn(*argv, options.idle_timeout);
    if (!transport) return std::unexpected(std::move(transport.error()));
    // The transport is moved into the client, which then owns the ssh process.
    return sftp::Client::start(std::move(*transport));
}

}  // namespace voreldeploy_adapters::ssh
