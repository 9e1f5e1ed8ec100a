#pragma once
// Runs a shell (or any program) for a test: its own process group, standard
// input closed, standard output and standard error together in one text, a
// time limit. Whatever it started and left running (a server sent to the
// background) is ended with it, by its process group.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "run_cli.hpp"

namespace vorel_test {

struct ShellResult {
    int status = -1;
    std::string output;  // standard output and standard error, interleaved
};

// `env` overrides (a value) or removes (no value) variables of this
// process's environment; every VORELDEPLOY_ variable is removed unless named.
inline ShellResult run_shell(const std::vector<std::string>& argv,
                             const std::map<std::string, std::optional<std::string>>& env = {},
                             std::chrono::seconds limit = std::chrono::seconds(300)) {
    const ScratchDir capture;
    const std::string output_file = (capture / "output").string();

    std::vector<std::string> env_strings = child_environment(env);
    std::vector<std::string> argv_copy = argv;
    std::vector<char*> args = null_terminated(argv_copy);
    std::vector<char*> envp = null_terminated(env_strings);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) throw std::runtime_error("could not start " + argv.front());

    // Waits without reaping, so that the process group is still ours to end
    // (with whatever the shell left running in it) before the pid is freed.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            throw std::runtime_error("waitid failed");
        }
        if (info.si_pid == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << argv.front() << " did not finish within " << limit.count() << " s and was killed";
            break;
        }
        const timespec pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
    ::kill(-pid, SIGKILL);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);

    ShellResult result;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.output = slurp(output_file);
    return result;
}

// The full path of a program on PATH, when it is installed.
inline std::optional<std::filesystem::path> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path == nullptr ? "/usr/bin:/bin" : path;
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const auto colon = dirs.find(':', start);
        const std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return std::nullopt;
}

}  // namespace vorel_test
