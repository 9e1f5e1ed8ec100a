#include "document_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "vorelcore_error/text.hpp"
#include "vorelcore_fs/fs.hpp"

namespace razavovivodidi {
namespace fs = std::filesystem;

namespace {

using vorelcore_fs::Fd;

// No document this system reads comes near this size (a bundle of
// thousands of artifacts is a few MiB); anything larger is refused before
// it can take the memory of the machine.
constexpr std::size_t kMaxDocumentBytes = std::size_t{64} << 20;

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
    const std::string too_large = "file is larger than the 64 MiB limit for a document";
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return fail(os_error_text(errno));
    // A regular file says its size; a pipe or a device is read up to the
    // bound and no further.
    std::size_t size = 0;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (static_cast<std::uintmax_t>(st.st_size) > kMaxDocumentBytes) return fail(too_large);
        size = static_cast<std::size_t>(st.st_size);
    }
    auto text = vorelcore_fs::read_all(fd.get(), kMaxDocumentBytes, size);
    if (!text) {
        if (text.error().kind == vorelcore_fs::Error::Kind::TooLarge) return fail(too_large);
        return fail(os_error_text(text.error().code));
    }
    if (vorelcore_error::check_utf8(*text)) return fail("stream did not contain valid UTF-8");
    return std::move(*text);
}

namespace {

std::expected<void, WriteFailure> make_parent_directories(const fs::path& path) {
    if (const fs::path parent = path.parent_path(); !parent.empty()) {
        if (auto made = vorelcore_fs::make_directories(parent); !made) {
            return std::unexpected(WriteFailure{made.error().code, true});
        }
    }
    return {};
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
        if (!fd.valid()) return fail(errno);
        if (auto written = vorelcore_fs::write_all(fd.get(), bytes); !written) return fail(written.error().code);
        if (auto closed = fd.close(); !closed) return fail(closed.error().code);
        return {};
    }

    const mode_t bits = mode ? *mode : exists ? (st.st_mode & 07777) : (0666 & ~current_umask());
    const fs::path dir_path = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    auto dir = vorelcore_fs::open_directory(dir_path, vorelcore_fs::Links::Follow);
    if (!dir) return fail(dir.error().code);
    const std::string name = target.filename().string();
    auto temp = vorelcore_fs::TempFile::create_unique(dir->get(), "." + name + ".tmp-", 0600);
    if (!temp) return fail(temp.error().code);
    if (::fchmod(temp->fd(), bits) != 0) return fail(errno);
    if (auto written = vorelcore_fs::write_all(temp->fd(), bytes); !written) return fail(written.error().code);
    if (auto published = temp->publish(name); !published) return fail(published.error().code);
    return {};
}

}  // namespace

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes, std::optional<mode_t> mode) {
    auto replaced = replace_file(path, bytes, mode);
    if (replaced) return {};
    return std::unexpected(write_failure_text(path, replaced.error()));
}

std::expected<void, WriteFailure> create_new_file(const fs::path& path, std::string_view bytes, mode_t mode) {
    if (auto parents = make_parent_directories(path); !parents) return parents;
    // The name never shows a partial file, and publishing the finished file
    // under it refuses to replace anything, a link included.
    if (auto created = vorelcore_fs::create_new_file(path, bytes, mode); !created) {
        return std::unexpected(WriteFailure{created.error().code, false});
    }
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
