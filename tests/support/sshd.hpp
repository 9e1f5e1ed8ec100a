#pragma once
// Real OpenSSH servers for the tests of the remote-host adapter: each one
// started by the test on a loopback address at a free high port, with a
// host key of its own, and stopped by its process id at the end.
//
// Works as root and as an ordinary user. An ordinary user's sshd can only
// log that same user in, so the servers always admit the user running the
// tests, with a throw-away key. As root, sshd needs its privilege
// separation directory, /run/sshd, which is made when missing. The servers run the SFTP subsystem inside
// sshd itself (internal-sftp, forced), so no shell runs on the far side.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <shadow.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "run_cli.hpp"

extern char** environ;

namespace vorel_test {

// Starts `argv` (argv[0] looked up in PATH) with standard input closed and
// both output streams appended to `log`; returns its process id.
inline pid_t spawn_logged(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

// Runs `argv` as spawn_logged does and waits; returns the exit status.
inline int run_program(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    const pid_t pid = spawn_logged(argv, log);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether sshd must ask PAM about the account rather than judge it itself.
// Without PAM, sshd refuses an account whose password is locked ('!'),
// which is how most system and CI users are made, and as an ordinary user it
// cannot read the password file to judge at all; PAM's account check works
// for the user sshd runs as. Root's own account is judged without PAM, whose
// session modules (pam_loginuid) fail in many containers.
inline bool sshd_needs_pam() {
    if (::geteuid() != 0) return true;
    const spwd* shadow = ::getspnam("root");
    return shadow != nullptr && shadow->sp_pwdp != nullptr && shadow->sp_pwdp[0] == '!';
}

inline std::string current_user() {
    const passwd* entry = ::getpwuid(::geteuid());
    if (entry == nullptr) throw std::runtime_error("the user running the tests has no name");
    return entry->pw_name;
}

// An Ed25519 key pair without passphrase, made by ssh-keygen.
struct SshKey {
    std::filesystem::path private_key;
    std::string public_line;  // "ssh-ed25519 AAAA... comment"
};

inline SshKey make_ssh_key(const std::filesystem::path& path) {
    const auto log = std::filesystem::path(path.string() + ".log");
    if (run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "vorel-test", "-f", path.string()}, log) != 0) {
        throw std::runtime_error("ssh-keygen failed: " + slurp(log));
    }
    std::string line = slurp(path.string() + ".pub");
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return SshKey{path, line};
}

// Every process descended from `root` (not `root` itself).
inline std::vector<pid_t> descendants_of(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = slurp(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        children.emplace(parent, static_cast<pid_t>(std::stol(name)));
    }
    std::vector<pid_t> out;
    std::vector<pid_t> todo = {root};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        for (auto [it, end] = children.equal_range(pid); it != end; ++it) {
            out.push_back(it->second);
            todo.push_back(it->second);
        }
    }
    return out;
}

// One sshd, listening on `address` (127.0.0.2, 127.0.0.3, ...) at a free
// port. Its files (host key, configuration, log) live in `dir`.
class SshServer {
public:
    SshServer(const std::filesystem::path& dir, std::string address, const SshKey& user_key)
        : dir_(dir), address_(std::move(address)) {
        namespace fs = std::filesystem;
        fs::create_directories(dir_);
        host_key_ = make_ssh_key(dir_ / "host_ed25519");
        std::ofstream(dir_ / "authorized_keys") << user_key.public_line << "\n";
        if (::geteuid() == 0) {
            // sshd running as root needs its privilege separation directory.
            std::error_code ec;
            fs::create_directory("/run/sshd", ec);
            ::chmod("/run/sshd", 0755);
        }
        for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) start();
        if (pid_ <= 0) throw std::runtime_error("sshd did not start: " + log());
    }
    ~SshServer() { stop(); }
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    const std::string& address() const { return address_; }
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    // The host key line as an operator copies it from the host.
    const std::string& host_key() const { return host_key_.public_line; }
    std::string log() const { return slurp(dir_ / "sshd.log"); }
    // How many logins the server accepted so far.
    std::size_t logins() const {
        const std::string text = log();
        std::size_t count = 0;
        for (auto at = text.find("Accepted publickey"); at != std::string::npos; at = text.find("Accepted publickey", at + 1)) {
            ++count;
        }
        return count;
    }

    // The processes serving connections (each login's sshd children).
    std::vector<pid_t> connections() const { return pid_ > 0 ? descendants_of(pid_) : std::vector<pid_t>{}; }
    void signal_connections(int signal) const {
        for (const pid_t pid : connections()) ::kill(pid, signal);
    }

    // Stops the server and every connection it still serves.
    void stop() {
        if (pid_ <= 0) return;
        const auto children = connections();
        ::kill(pid_, SIGTERM);
        for (const pid_t child : children) ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    static std::uint16_t free_port(const std::string& address) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        sa.sin_port = 0;
        socklen_t length = sizeof sa;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
            ::close(fd);
            throw std::runtime_error("no free port on " + address);
        }
        ::close(fd);
        return ntohs(sa.sin_port);
    }

    void start() {
        namespace fs = std::filesystem;
        port_ = free_port(address_);
        const fs::path config = dir_ / "sshd_config";
        std::ofstream(config, std::ios::trunc) << "ListenAddress " << address_ << ":" << port_ << "\n"
                                               << "HostKey " << host_key_.private_key.string() << "\n"
                                               << "PidFile " << (dir_ / "sshd.pid").string() << "\n"
                                               << "AuthorizedKeysFile " << (dir_ / "authorized_keys").string() << "\n"
                                               << "AllowUsers " << current_user() << "\n"
                                               << "StrictModes no\n"
                                               << "UsePAM " << (sshd_needs_pam() ? "yes" : "no") << "\n"
                                               << "PasswordAuthentication no\n"
                                               << "KbdInteractiveAuthentication no\n"
                                               << "PermitRootLogin prohibit-password\n"
                                               << "UseDNS no\n"
                                               << "AllowTcpForwarding no\n"
                                               << "AllowAgentForwarding no\n"
                                               << "X11Forwarding no\n"
                                               << "PermitTTY no\n"
                                               << "Subsystem sftp internal-sftp\n"
                                               << "ForceCommand internal-sftp\n"
                                               << "LogLevel INFO\n";
        const fs::path log_path = dir_ / "sshd.log";
        std::ofstream(log_path, std::ios::trunc).close();
        const pid_t pid = spawn_logged({"/usr/sbin/sshd", "-D", "-e", "-f", config.string()}, log_path);
        // Ready once it says it listens; a server that ended (the port was
        // taken meanwhile) is started again on another port.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (log().find("Server listening on") != std::string::npos) {
                pid_ = pid;
                return;
            }
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    std::filesystem::path dir_;
    std::string address_;
    SshKey host_key_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace vorel_test
