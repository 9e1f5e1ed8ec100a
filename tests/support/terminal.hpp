#pragma once
// Runs the built program with some of its output streams on a
// pseudo-terminal, as when an operator runs it in a terminal window, and the
// others captured in files as run_cli does.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "run_cli.hpp"

namespace vorel_test {

struct TerminalResult {
    int status = -1;
    std::string terminal;  // what reached the terminal, its "\r\n" line ends made "\n" again
    std::string out;       // standard output when it was not the terminal
    std::string err;       // standard error when it was not the terminal
};

struct TerminalSetup {
    bool out = false;  // standard output is the terminal
    bool err = false;  // standard error is the terminal
    unsigned short columns = 80;
    std::map<std::string, std::optional<std::string>> env = {};
};

inline TerminalResult run_in_terminal(const std::vector<std::string>& args, const TerminalSetup& setup) {
    namespace fs = std::filesystem;
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = setup.columns;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");

    const ScratchDir files;
    ProgramCommand command(args, setup.env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (setup.out) {
        posix_spawn_file_actions_adddup2(&actions, slave, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, (files / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (setup.err) {
        posix_spawn_file_actions_adddup2(&actions, slave, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, (files / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addclose(&actions, master);
    posix_spawn_file_actions_addclose(&actions, slave);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, command.argv[0], &actions, nullptr, command.argv.data(), command.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    if (rc != 0) {
        ::close(master);
        throw std::runtime_error("posix_spawn failed");
    }

    // Read as the program writes, or it would stop once the terminal's
    // buffer is full; the terminal reports an error once the program's end
    // of it is closed.
    std::string raw;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0) break;
            raw.append(buffer, static_cast<std::size_t>(got));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the program did not finish and was killed";
            ::kill(pid, SIGKILL);
            break;
        }
    }
    ::close(master);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);

    TerminalResult result;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        result.terminal += raw[i];
    }
    if (!setup.out) result.out = slurp(files / "stdout");
    if (!setup.err) result.err = slurp(files / "stderr");
    check_no_secret(raw, "the terminal");
    check_no_secret(result.out, "standard output");
    check_no_secret(result.err, "standard error");
    return result;
}

}  // namespace vorel_test
