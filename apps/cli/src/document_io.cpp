#include "document_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vorelcore_error/text.hpp"

namespace razavovivodidi {
namespace fs = std::filesystem;

namespace {

// Closes a descriptor on every path out of a function.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the error close may carry (late write errors).
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Follows a chain of symbolic links to the path that would really be
// written; a link to a missing file resolves to that missing file.
std::expected<fs::path, int> resolve_links(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::error_code ec;
        const fs::path target = fs::read_symlink(path, ec);
        if (ec) return std::unexpected(ec.value());
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return std::unexpected(ELOOP);
}

mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace


std::expected<std::string, std::string> read_text_file(const fs::path& path) {
    const auto fail = [&](const std::string& why) {
        return std::unexpected("reading " + vorelcore_error::plain_or_quoted(path.string()) + ": " + why);
    };
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(os_error_text(errno));
    std::string text;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        text.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (vorelcore_error::check_utf8(text)) return fail("stream did not contain valid UTF-8");
    return text;
}

namespace {

std::expected<void, WriteFailure> make_parent_directories(const fs::path& path) {
    if (const fs::path parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected(WriteFailure{ec.value(), true});
    }
    return {};
}

// A temporary file beside `target` that holds all of `bytes`, with
// permission bits `mode`, flushed to disk: what the caller then publishes
// under the target's name (and removes if that fails).
std::expected<std::string, int> write_temporary_beside(const fs::path& target, std::string_view bytes, mode_t mode) {
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(errno);
    const auto abandon = [&](int code) {
        ::unlink(temp.c_str());
        return std::unexpected(code);
    };
    if (::fchmod(fd.get(), mode) != 0) return abandon(errno);
    if (!write_all(fd.get(), bytes)) return abandon(errno);
    if (::fsync(fd.get()) != 0) return abandon(errno);
    if (fd.close() != 0) return abandon(errno);
    return temp;
}

// Makes a rename or link into `target`'s directory durable.
void sync_parent_directory(const fs::path& target) {
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
}

std::expected<void, WriteFailure> replace_file(const fs::path& path, std::string_view bytes,
                                                 std::optional<mode_t> mode) {
    const auto fail = [](int code) { return std::unexpected(WriteFailure{code, false}); };
    if (auto parents = make_parent_directories(path); !parents) return parents;

    const auto resolved = resolve_links(path);
    if (!resolved) return fail(resolved.error());
    const fs::path& target = *resolved;

    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // Not a file we could replace (a FIFO, a terminal, /dev/stdout, or a
        // directory, which fails here with the system's own words).
        Fd fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        if (fd.get() < 0) return fail(errno);
        if (!write_all(fd.get(), bytes)) return fail(errno);
        if (fd.close() != 0) return fail(errno);
        return {};
    }

    const mode_t bits = mode ? *mode : exists ? (st.st_mode & 07777) : (0666 & ~current_umask());
    const auto temp = write_temporary_beside(target, bytes, bits);
    if (!temp) return fail(temp.error());
    if (::rename(temp->c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp->c_str());
        return fail(code);
    }
    sync_parent_directory(target);
    return {};
}

}  // namespace

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes, std::optional<mode_t> mode) {
    auto replaced = replace_file(path, bytes, mode);
    if (replaced) return {};
    return std::unexpected(write_failure_text(path, replaced.error()));
}

std::expected<void, WriteFailure> create_new_file(const fs::path& path, std::string_view bytes, mode_t mode) {
    const auto fail = [](int code) { return std::unexpected(WriteFailure{code, false}); };
    if (auto parents = make_parent_directories(path); !parents) return parents;

    // The name never shows a partial file, and publishing the finished file
    // under it is the one step that refuses to replace anything, a link
    // included: there is no check that could go stale before the write.
    const auto temp = write_temporary_beside(path, bytes, mode);
    if (!temp) return fail(temp.error());
    bool published = ::renameat2(AT_FDCWD, temp->c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
    bool linked = false;
    if (!published && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the exclusive rename: a hard link refuses
        // an existing name the same way.
        published = linked = ::link(temp->c_str(), path.c_str()) == 0;
    }
    const int code = errno;
    if (!published || linked) ::unlink(temp->c_str());
    if (!published) return fail(code);
    sync_parent_directory(path);
    return {};
}

std::string write_failure_text(const fs::path& path, const WriteFailure& failure) {
    // A parent directory that cannot be made is reported in the system's
    // own words, with no prefix.
    if (failure.creating_parent) return os_error_text(failure.code);
    return "writing " + vorelcore_error::plain_or_quoted(path.string()) + ": " + os_error_text(failure.code);
}

std::expected<void, std::string> write_raw_file(const fs::path& path, std::string_view bytes) {
    auto replaced = replace_file(path, bytes, std::nullopt);
    if (!replaced) return std::unexpected(os_error_text(replaced.error().code));
    return {};
}

}  // namespace razavovivodidi
