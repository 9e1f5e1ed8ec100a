/*
 * Exercises the vorelcore_fs file layer against real files in a ScratchDir. It covers bounded
 * reads of files, pipes and devices; making and opening directories and regular files with links
 * refused or followed; exclusive locks; temporary files that are either published over a target or
 * removed; and create_new_file, which must never replace anything. Tests that send signals run
 * their body in a child forked by in_child, so the signal ends only that child, and the parent
 * then inspects the directory.
 */
#include "vorelcore_fs/fs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/run_cli.hpp"

namespace vorelcore_fs {
namespace {

namespace fs = std::filesystem;
using vorel_test::ScratchDir;
using vorel_test::slurp;

// Sorted, so comparisons do not depend on the order the directory iterator yields names.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Records a failed open as a test failure but still returns an empty Fd, so the caller can carry
// on.
Fd open_dir(const fs::path& path) {
    auto fd = open_directory(path, Links::Refuse);
    EXPECT_TRUE(fd);
    return fd ? std::move(*fd) : Fd();
}

// Seconds and nanoseconds together, so a rewrite within the same second still shows as a change.
std::pair<long, long> mtime_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// ------------------------------------------------------------------ reading

TEST(ReadAll, StopsOneByteAfterTheBoundWhateverTheSource) {
    ScratchDir dir;
    const fs::path exact = dir.write("exact", std::string(1000, 'x'));
    const fs::path over = dir.write("over", std::string(1001, 'x'));
    // The bound is 1000 throughout. The hint is varied so that an exact hint, no hint (0) and an
    // understated hint (10 for 1001 bytes) must all reach the same verdict.
    struct Case {
        std::string name;
        fs::path path;
        std::size_t hint;
        bool fits;
    } const cases[] = {
        {"exactly the bound", exact, 1000, true},
        {"exactly the bound, no size known", exact, 0, true},
        {"one byte over", over, 1001, false},
        {"one byte over, the size understated", over, 10, false},
        {"an endless device", "/dev/zero", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fd fd(::open(c.path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        auto text = read_all(fd.get(), 1000, c.hint);
        if (c.fits) {
            ASSERT_TRUE(text);
            EXPECT_EQ(*text, std::string(1000, 'x'));
        } else {
            ASSERT_FALSE(text);
            EXPECT_EQ(text.error().kind, Error::Kind::TooLarge);
        }
    }
}

TEST(ReadAll, ReadsAPipeInPiecesAndReportsReadErrors) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    Fd in(fds[0]);
    // A separate writer feeds 100 chunks of 3000 bytes while read_all runs, so the reads arrive in
    // pieces and the end comes only when the write end is closed.
    std::thread writer([out = fds[1]] {
        for (int i = 0; i < 100; ++i) (void)write_all(out, std::string(3000, static_cast<char>('a' + i % 26)));
        ::close(out);
    });
    // A bound of 1 << 20, i.e. 1048576, is well above the 300000 bytes written.
    auto text = read_all(in.get(), 1 << 20);
    writer.join();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 300000u);
    // Offset 2999 is the last byte of chunk 0 ('a') and offset 3000 the first of chunk 1 ('b'), so
    // this checks that pieces are joined in order.
    EXPECT_EQ(text->substr(2999, 2), "ab");

    ScratchDir dir;
    // Opening a directory read-only succeeds; the read itself fails, and read_all must pass that
    // on as Error::os(EISDIR).
    Fd directory(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(read_all(directory.get(), 100).error(), Error::os(EISDIR));
}

// ----------------------------------------------------------- directories

TEST(MakeDirectories, MakesEveryMissingAncestorAndAcceptsWhatExists) {
    ScratchDir dir;
    // A trailing slash is accepted, and all three missing levels are made.
    ASSERT_TRUE(make_directories(dir / "a/b/c/"));
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(make_directories(dir / "a/b"));  // already there
    fs::create_directory_symlink("a", dir / "to-a");
    EXPECT_TRUE(make_directories(dir / "to-a/b"));  // the operator's path: links followed
    dir.write("file", "x");
    // A regular file in the way gives ENOTDIR, both as the last component and as an intermediate
    // one.
    EXPECT_EQ(make_directories(dir / "file").error(), Error::os(ENOTDIR));
    EXPECT_EQ(make_directories(dir / "file/below").error(), Error::os(ENOTDIR));
    // An empty path counts as success.
    EXPECT_TRUE(make_directories(""));
}

TEST(MakeDirectoryAt, MakesOneDirectoryAndLeavesAnExistingNameAlone) {
    ScratchDir dir;
    Fd root = open_dir(dir.path());
    ASSERT_TRUE(make_directory_at(root.get(), "made"));
    EXPECT_TRUE(fs::is_directory(dir / "made"));
    EXPECT_TRUE(make_directory_at(root.get(), "made"));
    fs::create_directory_symlink(dir / "made", dir / "link");
    // An existing name is accepted even when it is a link to a directory; the refusal happens only
    // on opening.
    EXPECT_TRUE(make_directory_at(root.get(), "link"));
    // ...and opening it is where a link is refused.
    EXPECT_EQ(open_directory_at(root.get(), "link").error().kind, Error::Kind::SymbolicLink);
    EXPECT_TRUE(open_directory_at(root.get(), "made"));
}

// --------------------------------------------------------------- opening

TEST(Open, LinksAreRefusedWhereAskedAndOtherKindsOfFileAreTold) {
    ScratchDir dir;
    dir.write("real/file", "content");
    fs::create_directory_symlink(dir / "real", dir / "dir-link");
    fs::create_symlink(dir / "real/file", dir / "real/file-link");
    // A FIFO with no writer, used below to check that non-regular files are told apart instead of
    // opened.
    ASSERT_EQ(::mkfifo((dir / "real/fifo").c_str(), 0600), 0);

    // Links::Refuse reports a link as SymbolicLink, while a missing path or a non-directory yields
    // the plain OS error.
    EXPECT_EQ(open_directory(dir / "dir-link", Links::Refuse).error().kind, Error::Kind::SymbolicLink);
    EXPECT_TRUE(open_directory(dir / "dir-link", Links::Follow));
    EXPECT_EQ(open_directory(dir / "missing", Links::Refuse).error(), Error::os(ENOENT));
    EXPECT_EQ(open_directory(dir / "real/file", Links::Refuse).error(), Error::os(ENOTDIR));

    Fd real = open_dir(dir / "real");
    EXPECT_EQ(open_regular_at(real.get(), "file-link").error().kind, Error::Kind::SymbolicLink);
    EXPECT_TRUE(open_regular_at(real.get(), "file"));
    // A FIFO with no writer would block an ordinary open for ever.
    EXPECT_EQ(open_regular_at(real.get(), "fifo").error().kind, Error::Kind::NotRegularFile);
    EXPECT_EQ(open_regular(dir / "real/fifo").error().kind, Error::Kind::NotRegularFile);
    EXPECT_EQ(open_regular(dir / "real").error(), Error::os(EISDIR));
    EXPECT_TRUE(open_regular(dir / "real/file-link"));  // the operator's own path: followed

    // refuse_link_at fails only for a link: a regular file and a name that does not exist both
    // pass.
    EXPECT_EQ(refuse_link_at(real.get(), "file-link").error().kind, Error::Kind::SymbolicLink);
    EXPECT_TRUE(refuse_link_at(real.get(), "file"));
    EXPECT_TRUE(refuse_link_at(real.get(), "missing"));
}

TEST(Lock, IsExclusiveAcrossOpenings) {
    ScratchDir dir;
    Fd first = open_dir(dir.path());
    Fd second = open_dir(dir.path());
    ASSERT_TRUE(lock_exclusive(first.get()));
    // flock locks belong to the open file description, so a second open of the same directory
    // conflicts even within one process; the non-blocking attempt fails with EWOULDBLOCK.
    EXPECT_NE(::flock(second.get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ASSERT_TRUE(first.close());
    // Closing the first descriptor releases its lock, so the second can now take it.
    EXPECT_EQ(::flock(second.get(), LOCK_EX | LOCK_NB), 0);
}

// ------------------------------------------------------- temporary files

// A link planted at a temporary name, pointing at a file or at nothing:
// the link goes, what it points to is neither written nor created.
TEST(TempFile, APlantedLinkIsRemovedNeverFollowed) {
    ScratchDir dir;
    const fs::path outside = dir.write("outside/precious", "keep me");
    const auto before = mtime_of(outside);
    fs::create_directories(dir / "root");
    Fd root = open_dir(dir / "root");
    // The first pass plants a link to an existing file and the second a dangling link; in the
    // second pass x already exists from the first and is replaced.
    for (const fs::path& points_to : {outside, dir / "outside/created"}) {
        SCOPED_TRACE(points_to.string());
        fs::create_symlink(points_to, dir / "root/.x.tmp");
        ASSERT_TRUE(replace_at(root.get(), "x", ".x.tmp", "new bytes", 0644));
        EXPECT_EQ(slurp(dir / "root/x"), "new bytes");
        EXPECT_FALSE(fs::is_symlink(dir / "root/x"));
        // Only x is left, so the planted temporary name is gone as well.
        EXPECT_EQ(entries(dir / "root"), std::vector<std::string>{"x"});
    }
    EXPECT_EQ(slurp(outside), "keep me");
    // An unchanged mtime shows the outside file was not even opened for writing and rewritten with
    // the same bytes.
    EXPECT_EQ(mtime_of(outside), before);
    EXPECT_EQ(entries(dir / "outside"), std::vector<std::string>{"precious"});
}

TEST(TempFile, AnUnpublishedFileIsRemovedAndAPublishedOneReplacesWhole) {
    ScratchDir dir;
    dir.write("root/target", "old");
    Fd root = open_dir(dir / "root");
    {
        // The TempFile is destroyed at the end of this block without publish, so its file must
        // disappear.
        auto temp = TempFile::create(root.get(), ".target.tmp", 0644);
        ASSERT_TRUE(temp);
        ASSERT_TRUE(write_all(temp->fd(), std::string_view("abandoned")));
    }
    EXPECT_EQ(entries(dir / "root"), std::vector<std::string>{"target"});
    auto unique = TempFile::create_unique(root.get(), ".target.tmp-", 0644);
    ASSERT_TRUE(unique);
    EXPECT_TRUE(unique->name().starts_with(".target.tmp-"));
    // create_unique appends exactly six characters to the given prefix.
    EXPECT_EQ(unique->name().size(), std::string(".target.tmp-").size() + 6);
    ASSERT_TRUE(write_all(unique->fd(), std::string_view("new")));
    // publish renames the temporary over target, so afterwards only target remains and it holds
    // "new".
    ASSERT_TRUE(unique->publish("target"));
    EXPECT_EQ(slurp(dir / "root/target"), "new");
    EXPECT_EQ(entries(dir / "root"), std::vector<std::string>{"target"});
}

// Runs `body` in a child process and returns how it ended.
template <class Body>
int in_child(Body body) {
    // The child calls _exit after body, so it never returns into the test framework; the parent
    // gets the raw waitpid status for WIFSIGNALED and WTERMSIG.
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// The child creates a temporary file, writes into it and is interrupted:
// it ends by that signal, as it would have without the handler, and the
// file is gone.
TEST(TempFile, AnInterruptRemovesTheFileAndEndsTheProcessByThatSignal) {
    // Exit code 3 marks a failed setup. Any other normal exit makes WIFSIGNALED false, so the
    // process must really end by the same signal it raised.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        ScratchDir dir;
        const int status = in_child([&] {
            Fd root(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            auto temp = TempFile::create(root.get(), ".release.tmp", 0644);
            if (!temp || !write_all(temp->fd(), std::string_view("partial"))) ::_exit(3);
            ::kill(::getpid(), signal);
            ::_exit(4);  // not reached: the signal ends the process
        });
        // The raw status is printed to tell a setup exit apart from a wrong signal.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{});
    }
}

TEST(TempFile, TheHandlerIsThereOnlyWhileAFileIsAndAnIgnoredSignalStaysIgnored) {
    ScratchDir dir;
    // Each _exit code from 3 to 9 names the check that failed, shown through WEXITSTATUS in the
    // parent.
    const int status = in_child([&] {
        const auto handler_of = [](int signal) {
            struct sigaction current {};
            ::sigaction(signal, nullptr, &current);
            return current.sa_handler;
        };
        ::signal(SIGHUP, SIG_IGN);
        // SIGHUP was set to SIG_IGN before any TempFile exists, and it has to stay ignored while
        // one does.
        Fd root(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        {
            auto temp = TempFile::create(root.get(), ".a.tmp", 0644);
            if (!temp) ::_exit(3);
            // While a temporary file exists, SIGTERM and SIGINT must have handlers installed.
            if (handler_of(SIGTERM) == SIG_DFL || handler_of(SIGINT) == SIG_DFL) ::_exit(4);
            if (handler_of(SIGHUP) != SIG_IGN) ::_exit(5);
            ::raise(SIGHUP);  // ignored: nothing happens
            if (!temp->publish("a")) ::_exit(6);
            // Once the only file is published, both handlers must be back at SIG_DFL.
            if (handler_of(SIGTERM) != SIG_DFL || handler_of(SIGINT) != SIG_DFL) ::_exit(7);
        }
        // A second file is looked after once the first is gone.
        auto again = TempFile::create(root.get(), ".b.tmp", 0644);
        if (!again) ::_exit(8);
        ::raise(SIGTERM);
        ::_exit(9);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // Only the published "a" remains, so .b.tmp was removed when SIGTERM arrived.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"a"});
}

// ------------------------------------------------------------- new files

TEST(CreateNewFile, WritesANewFileWithExactlyItsModeAndNeverReplaces) {
    ScratchDir dir;
    // With a umask of 077 the group read bit would be cleared; the mode check below still demands
    // 0640, so create_new_file must give the file exactly the mode it is asked for.
    const mode_t mask = ::umask(077);
    const fs::path key = dir / "keys/deep/key.json";
    // A missing parent directory is an ENOENT error; the call makes no directories.
    EXPECT_EQ(create_new_file(key, "secret-ish", 0640).error(), Error::os(ENOENT));  // no parent made
    fs::create_directories(dir / "keys/deep");
    const auto made = create_new_file(key, "secret-ish", 0640);
    ::umask(mask);
    // The umask is restored before any ASSERT can return early and leave the process mask changed.
    ASSERT_TRUE(made);
    EXPECT_EQ(slurp(key), "secret-ish");
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const fs::path outside = dir.write("outside", "not yours");
    fs::create_symlink(outside, dir / "keys/link.json");
    fs::create_symlink(dir / "nowhere.json", dir / "keys/dangling.json");
    // Every existing name fails with EEXIST, whether it is a file, a link to one, a dangling link
    // or a directory.
    struct Case {
        std::string name;
        fs::path path;
    } const cases[] = {
        {"an existing file", key},
        {"a link to a file", dir / "keys/link.json"},
        {"a dangling link", dir / "keys/dangling.json"},
        {"a directory", dir / "keys/deep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(create_new_file(c.path, "replacement", 0600).error(), Error::os(EEXIST));
    }
    EXPECT_EQ(slurp(key), "secret-ish");
    EXPECT_EQ(slurp(outside), "not yours");
    // The dangling link was not followed, so its target was never created.
    EXPECT_FALSE(fs::exists(dir / "nowhere.json"));
    EXPECT_EQ(entries(dir / "keys"), (std::vector<std::string>{"dangling.json", "deep", "link.json"}));
    EXPECT_EQ(entries(dir / "keys/deep"), std::vector<std::string>{"key.json"});
}

}  // namespace
}  // namespace vorelcore_fs
