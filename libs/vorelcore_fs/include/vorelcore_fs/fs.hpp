#pragma once
// The POSIX file helpers of the two parts of this system that touch files:
// the local filesystem adapter (inside its target directory) and the
// program (the operator's documents). Nothing else links this library.
//
// Failures are values: the operating system's error number, or one of the
// few conditions this library refuses on its own account. Callers turn them
// into their own display texts.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vorelcore_fs {

struct Error {
    enum class Kind {
        Os,              // `code` is the errno
        SymbolicLink,    // a name that must not be a symbolic link is one
        NotRegularFile,  // a FIFO, a device or a socket where a file was wanted
        TooLarge,        // more bytes than the reader's bound
    };
    Kind kind = Kind::Os;
    int code = 0;

    static Error os(int code) { return Error{Kind::Os, code}; }
    // The errno of the call that just failed.
    static Error last_os();
    bool is_os(int errno_value) const { return kind == Kind::Os && code == errno_value; }
    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Owns a file descriptor and closes it on every path out of a scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept;
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports what close says (a late write error).
    [[nodiscard]] Result<void> close();

private:
    int fd_ = -1;
};

// ------------------------------------------------------------------ reading

// Reads what is left of `fd` into memory, at most `limit` bytes: one byte
// more is TooLarge, whatever kind of file `fd` is (a pipe, /dev/zero). The
// memory held never exceeds about `limit` bytes. `size_hint` (a regular
// file's size) sizes the buffer at once.
[[nodiscard]] Result<std::string> read_all(int fd, std::size_t limit, std::size_t size_hint = 0);

// Reads up to `buffer.size()` bytes; 0 at the end. Retries on EINTR.
[[nodiscard]] Result<std::size_t> read_some(int fd, std::span<std::uint8_t> buffer);

// ------------------------------------------------------------------ writing

// Writes every byte, retrying short writes and EINTR.
[[nodiscard]] Result<void> write_all(int fd, std::string_view bytes);
[[nodiscard]] Result<void> write_all(int fd, std::span<const std::uint8_t> bytes);

// --------------------------------------------------------------- opening

enum class Links { Follow, Refuse };

// Opens a directory. With Links::Refuse, a path whose last component is a
// symbolic link is SymbolicLink (the components before it are followed:
// they are the operator's path to it).
[[nodiscard]] Result<Fd> open_directory(const std::filesystem::path& path, Links links);

// Opens the directory `name` inside `dir`, never following a link there.
[[nodiscard]] Result<Fd> open_directory_at(int dir, const std::string& name);

// Opens a regular file for reading. It is opened without blocking first, so
// a FIFO cannot hang the open and a device is refused (NotRegularFile)
// before anything is read; a directory is EISDIR.
[[nodiscard]] Result<Fd> open_regular(const std::filesystem::path& path);
// The same inside `dir`, never following a link (SymbolicLink).
[[nodiscard]] Result<Fd> open_regular_at(int dir, const std::string& name);

// What `name` inside `dir` is, without following a link.
[[nodiscard]] Result<struct stat> stat_at(int dir, const std::string& name);

// Fails with SymbolicLink when `name` inside `dir` is a symbolic link;
// a name that does not exist is fine.
[[nodiscard]] Result<void> refuse_link_at(int dir, const std::string& name);

// Takes an exclusive lock on an open directory (or file), waiting for
// another holder to let go. The lock goes with the descriptor's last close.
[[nodiscard]] Result<void> lock_exclusive(int fd);

// ----------------------------------------------------------- directories

// Creates `path` and its missing ancestors (0777 less the umask). Each
// directory made is made durable in its parent (the parent is flushed), so
// a power cut cannot lose a directory that files were then written into.
// An existing directory, or a link to one, is fine; an existing
// non-directory is ENOTDIR.
[[nodiscard]] Result<void> make_directories(const std::filesystem::path& path);

// Creates the directory `name` inside `dir` when missing, durably as above.
[[nodiscard]] Result<void> make_directory_at(int dir, const std::string& name);

// ------------------------------------------------------- temporary files

// A temporary file being written inside a directory, removed again unless
// it is published. While one is alive, SIGINT, SIGTERM and SIGHUP remove
// it before the process ends with that signal as usual (only when the
// signal's action was the default one; an ignored signal stays ignored).
// One temporary file at a time is looked after that way.
class TempFile {
public:
    // `name` inside `dir`, made fresh: whatever has that name is unlinked
    // first (a link is removed, never followed), then the file is created
    // exclusively, never through a link. It is open for reading and
    // writing; `mode` is applied less the umask.
    [[nodiscard]] static Result<TempFile> create(int dir, const std::string& name, mode_t mode);
    // A fresh name `prefix` + six random characters inside `dir`.
    [[nodiscard]] static Result<TempFile> create_unique(int dir, const std::string& prefix, mode_t mode);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();  // removes the file unless it was published

    int fd() const { return fd_.get(); }
    const std::string& name() const { return name_; }

    // Flushes the file to disk, closes it, renames it over `target` in the
    // same directory and flushes the directory: the new content is durable
    // before anyone can see it under that name. A failure removes the file.
    [[nodiscard]] Result<void> publish(const std::string& target);
    // The same, but fails with EEXIST, and leaves `target` alone, when
    // something already has that name.
    [[nodiscard]] Result<void> publish_new(const std::string& target);

private:
    TempFile(Fd dir, std::string name, Fd fd);
    [[nodiscard]] Result<void> flush_and_close();
    void forget();

    Fd dir_;
    std::string name_;
    Fd fd_;
    bool live_ = false;
};

// Replaces `target` inside `dir` with `bytes`: a fresh temporary file
// `temp_name` (`mode` less the umask) is written, flushed and renamed over
// it, and the directory is flushed.
[[nodiscard]] Result<void> replace_at(int dir, const std::string& target, const std::string& temp_name,
                                      std::string_view bytes, mode_t mode);

// Writes a new file at `path` and never replaces one: EEXIST when
// something (even a dangling link) already has the name. The parent
// directory must exist. The content is written to a temporary file beside
// it, flushed, and only then given its name, so the name never holds a
// partial file. `mode` is set exactly.
[[nodiscard]] Result<void> create_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Flushes a directory (a rename or a new entry in it) to disk. Failures
// are not reported: a directory that cannot be opened for this cannot be
// flushed by anyone.
void sync_directory(const std::filesystem::path& dir);

}  // namespace vorelcore_fs
