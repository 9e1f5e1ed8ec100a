#include "vorelcore_fs/fs.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "vorelcore_error/try.hpp"

namespace vorelcore_fs {

namespace fs = std::filesystem;

Error Error::last_os() { return os(errno); }

// ---------------------------------------------------------------------- Fd

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Result<void> Fd::close() {
    const int rc = ::close(std::exchange(fd_, -1));
    if (rc != 0) return std::unexpected(Error::last_os());
    return {};
}

// ------------------------------------------------------------------ reading

Result<std::size_t> read_some(int fd, std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(Error::last_os());
    }
}

Result<std::string> read_all(int fd, std::size_t limit, std::size_t size_hint) {
    std::string text;
    if (size_hint > 0) text.reserve(std::min(size_hint, limit));
    std::uint8_t buffer[1 << 16];
    for (;;) {
        VOREL_ASSIGN_OR_RETURN(const std::size_t n, read_some(fd, buffer));
        if (n == 0) return text;
        if (n > limit - text.size()) return std::unexpected(Error{Error::Kind::TooLarge, 0});
        // Grown by doubling, but never past the bound: the text and the
        // copy made while growing stay within about `limit` bytes together.
        if (text.size() + n > text.capacity()) {
            text.reserve(std::min(limit, std::max(2 * text.capacity(), text.size() + n)));
        }
        text.append(reinterpret_cast<const char*>(buffer), n);
    }
}

// ------------------------------------------------------------------ writing

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::last_os());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
    return write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// --------------------------------------------------------------- opening

namespace {

bool is_link_at(int dir, const char* name) {
    struct stat st {};
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Opened with O_NOFOLLOW, a link fails with ELOOP (or ENOTDIR when a
// directory was asked for); only a look at the name tells that apart from
// a file of another kind.
Error open_failure(int dir, const char* name, bool refusing_links) {
    const int code = errno;
    if (refusing_links && (code == ELOOP || code == ENOTDIR) && is_link_at(dir, name)) {
        return Error{Error::Kind::SymbolicLink, code};
    }
    return Error::os(code);
}

// Only regular files: a directory is EISDIR, anything else NotRegularFile.
[[nodiscard]] Result<Fd> regular_only(Fd fd) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(Error::last_os());
    if (S_ISDIR(st.st_mode)) return std::unexpected(Error::os(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(Error{Error::Kind::NotRegularFile, 0});
    return fd;
}

}  // namespace

Result<Fd> open_directory(const fs::path& path, Links links) {
    const bool refuse = links == Links::Refuse;
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (refuse ? O_NOFOLLOW : 0)));
    if (!fd.valid()) return std::unexpected(open_failure(AT_FDCWD, path.c_str(), refuse));
    return fd;
}

Result<Fd> open_directory_at(int dir, const std::string& name) {
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(open_failure(dir, name.c_str(), true));
    return fd;
}

Result<Fd> open_regular(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return std::unexpected(Error::last_os());
    return regular_only(std::move(fd));
}

Result<Fd> open_regular_at(int dir, const std::string& name) {
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!fd.valid()) return std::unexpected(open_failure(dir, name.c_str(), true));
    return regular_only(std::move(fd));
}

Result<struct stat> stat_at(int dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(Error::last_os());
    return st;
}

Result<void> refuse_link_at(int dir, const std::string& name) {
    auto st = stat_at(dir, name);
    if (!st) {
        if (st.error().is_os(ENOENT)) return {};
        return std::unexpected(st.error());
    }
    if (S_ISLNK(st->st_mode)) return std::unexpected(Error{Error::Kind::SymbolicLink, 0});
    return {};
}

Result<void> lock_exclusive(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(Error::last_os());
    }
    return {};
}

// ----------------------------------------------------------- directories

void sync_directory(const fs::path& dir) {
    Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

namespace {

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir, then the parent flushed; an existing directory counts as made.
[[nodiscard]] Result<void> make_one_directory(const std::string& path, const fs::path& parent) {
    if (::mkdir(path.c_str(), 0777) == 0) {
        sync_directory(parent);
        return {};
    }
    const int code = errno;
    if (code == EEXIST) {
        if (is_directory(path)) return {};
        return std::unexpected(Error::os(ENOTDIR));
    }
    return std::unexpected(Error::os(code));
}

}  // namespace

Result<void> make_directories(const fs::path& path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text.empty()) return {};
    const fs::path parent = fs::path(text).parent_path();
    auto made = make_one_directory(text, parent);
    if (made || !made.error().is_os(ENOENT) || parent.empty() || parent == fs::path(text)) return made;
    // Some ancestor is missing: make the parent first, then this one.
    VOREL_TRY(make_directories(parent));
    return make_one_directory(text, parent);
}

Result<void> make_directory_at(int dir, const std::string& name) {
    if (::mkdirat(dir, name.c_str(), 0777) == 0) {
        ::fsync(dir);
        return {};
    }
    if (errno == EEXIST) return {};
    return std::unexpected(Error::last_os());
}

// ------------------------------------------------------- temporary files

namespace {

// The temporary file to remove when the process is interrupted: a
// directory descriptor and a name, so the handler needs nothing but
// unlinkat, which is async-signal-safe.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kSignalCount = std::size(kCleanupSignals);
std::atomic<int> g_cleanup_dir{-1};
static_assert(std::atomic<int>::is_always_lock_free);
char g_cleanup_name[NAME_MAX + 1];
struct sigaction g_previous_action[kSignalCount];
bool g_handler_installed[kSignalCount];

extern "C" void remove_temp_file_and_reraise(int signal) {
    const int saved_errno = errno;
    const int dir = g_cleanup_dir.exchange(-1);
    if (dir >= 0) ::unlinkat(dir, g_cleanup_name, 0);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal, &default_action, nullptr);
    // Blocked while this handler runs; delivered, with its default action,
    // as soon as the handler returns.
    ::raise(signal);
    errno = saved_errno;
}

// Looks after `name` in `dir` until `forget_temp_file`; false when another
// temporary file is already looked after.
bool watch_temp_file(int dir, const std::string& name) {
    if (g_cleanup_dir.load() >= 0 || name.size() > NAME_MAX) return false;
    std::memcpy(g_cleanup_name, name.c_str(), name.size() + 1);
    g_cleanup_dir.store(dir);
    struct sigaction handler {};
    handler.sa_handler = remove_temp_file_and_reraise;
    sigemptyset(&handler.sa_mask);
    // A second signal must not interrupt the first one's removal.
    for (const int s : kCleanupSignals) sigaddset(&handler.sa_mask, s);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        struct sigaction current {};
        g_handler_installed[i] = false;
        if (::sigaction(kCleanupSignals[i], nullptr, &current) != 0) continue;
        // Only the default action is replaced: an ignored signal stays
        // ignored and someone else's handler stays in charge.
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
        g_previous_action[i] = current;
        g_handler_installed[i] = ::sigaction(kCleanupSignals[i], &handler, nullptr) == 0;
    }
    return true;
}

void forget_temp_file() {
    g_cleanup_dir.store(-1);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (g_handler_installed[i]) ::sigaction(kCleanupSignals[i], &g_previous_action[i], nullptr);
        g_handler_installed[i] = false;
    }
}

std::string random_suffix() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uint8_t bytes[6] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR) break;  // the exclusive create still keeps names apart
    }
    std::string suffix;
    for (const std::uint8_t b : bytes) suffix += kAlphabet[b % (sizeof kAlphabet - 1)];
    return suffix;
}

}  // namespace

TempFile::TempFile(Fd dir, std::string name, Fd fd)
    : dir_(std::move(dir)), name_(std::move(name)), fd_(std::move(fd)), live_(true) {}

TempFile::TempFile(TempFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      name_(std::move(other.name_)),
      fd_(std::move(other.fd_)),
      live_(std::exchange(other.live_, false)) {}

TempFile::~TempFile() {
    if (!live_) return;
    ::unlinkat(dir_.get(), name_.c_str(), 0);
    forget();
}

void TempFile::forget() {
    live_ = false;
    // Only the file looked after is forgotten; it is looked up by name,
    // since the handler holds a copy of the name, not this object.
    if (g_cleanup_dir.load() == dir_.get() && name_ == g_cleanup_name) forget_temp_file();
}

Result<TempFile> TempFile::create(int dir, const std::string& name, mode_t mode) {
    Fd own_dir(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!own_dir.valid()) return std::unexpected(Error::last_os());
    // Looked after from before the name is touched, so no signal can leave
    // it behind once it exists.
    const bool watched = watch_temp_file(own_dir.get(), name);
    const auto fail = [&](int code) {
        if (watched) forget_temp_file();
        return std::unexpected(Error::os(code));
    };
    // A leftover of an earlier, killed process; if it is a link, the link
    // itself goes, never what it points to.
    if (::unlinkat(own_dir.get(), name.c_str(), 0) != 0 && errno != ENOENT) return fail(errno);
    Fd fd(::openat(own_dir.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) return fail(errno);
    return TempFile(std::move(own_dir), name, std::move(fd));
}

Result<TempFile> TempFile::create_unique(int dir, const std::string& prefix, mode_t mode) {
    Fd own_dir(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!own_dir.valid()) return std::unexpected(Error::last_os());
    int code = EEXIST;
    for (int attempt = 0; attempt < 100 && code == EEXIST; ++attempt) {
        const std::string name = prefix + random_suffix();
        const bool watched = watch_temp_file(own_dir.get(), name);
        Fd fd(::openat(own_dir.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.valid()) return TempFile(std::move(own_dir), name, std::move(fd));
        code = errno;
        if (watched) forget_temp_file();
    }
    return std::unexpected(Error::os(code));
}

Result<void> TempFile::flush_and_close() {
    if (::fsync(fd_.get()) != 0) return std::unexpected(Error::last_os());
    return fd_.close();
}

Result<void> TempFile::publish(const std::string& target) {
    VOREL_TRY(flush_and_close());  // on failure the destructor removes the file
    if (::renameat(dir_.get(), name_.c_str(), dir_.get(), target.c_str()) != 0) return std::unexpected(Error::last_os());
    forget();
    ::fsync(dir_.get());
    return {};
}

Result<void> TempFile::publish_new(const std::string& target) {
    VOREL_TRY(flush_and_close());
    if (::renameat2(dir_.get(), name_.c_str(), dir_.get(), target.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) return std::unexpected(Error::last_os());
        // A file system that cannot rename without replacing: a hard link
        // is never made over an existing name either.
        if (::linkat(dir_.get(), name_.c_str(), dir_.get(), target.c_str(), 0) != 0) {
            return std::unexpected(Error::last_os());
        }
        ::unlinkat(dir_.get(), name_.c_str(), 0);
    }
    forget();
    ::fsync(dir_.get());
    return {};
}

Result<void> replace_at(int dir, const std::string& target, const std::string& temp_name, std::string_view bytes,
                        mode_t mode) {
    VOREL_ASSIGN_OR_RETURN(TempFile temp, TempFile::create(dir, temp_name, mode));
    VOREL_TRY(write_all(temp.fd(), bytes));
    return temp.publish(target);
}

Result<void> create_new_file(const fs::path& path, std::string_view bytes, mode_t mode) {
    const std::string name = path.filename().string();
    const fs::path parent = path.parent_path();
    VOREL_ASSIGN_OR_RETURN(const Fd dir, open_directory(parent.empty() ? fs::path(".") : parent, Links::Follow));
    // Publishing is the one step that refuses an existing name: no check
    // made before the write could go stale.
    VOREL_ASSIGN_OR_RETURN(TempFile temp, TempFile::create_unique(dir.get(), "." + name + ".tmp-", mode));
    if (::fchmod(temp.fd(), mode) != 0) return std::unexpected(Error::last_os());
    VOREL_TRY(write_all(temp.fd(), bytes));
    return temp.publish_new(name);
}

}  // namespace vorelcore_fs
