#pragma once
// A small client of the SFTP protocol, version 3, with the two OpenSSH
// extensions a deployment needs: posix-rename@openssh.com (a rename that
// replaces its target atomically; the version 3 rename refuses to) and
// fsync@openssh.com (the written bytes reach the host's disk before they
// are named). statvfs@openssh.com, when offered, only sharpens the text of
// a write that failed, and limits@openssh.com sizes the requests.
//
// The client speaks to a program over that program's standard input and
// output: OpenSSH's `ssh -s ... sftp` (the SFTP subsystem of a remote host,
// no shell anywhere), or in tests the host's own sftp-server run locally.
// The program is started from an argument vector, never through a shell.
//
// Requests are pipelined: uploads and read-backs keep a bounded number of
// requests in flight, so memory does not grow with the file. Every wait is
// bounded by an idle timeout; a connection that stops answering fails
// instead of hanging.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace voreldeploy_adapters::sftp {

// Status codes of SFTP version 3.
enum class Status : std::uint32_t {
    Ok = 0,
    Eof = 1,
    NoSuchFile = 2,
    PermissionDenied = 3,
    Failure = 4,
    BadMessage = 5,
    NoConnection = 6,
    ConnectionLost = 7,
    OpUnsupported = 8,
};

// Why an exchange failed.
struct Error {
    enum class Kind {
        // The server refused the request; `status` says how and `text` is
        // "{description} (sftp status {code})".
        Refused,
        // The connection cannot be used any more: the program ended, the
        // host stopped answering, or a reply broke the protocol. `text` is
        // the reason (for ssh, the last line it wrote to standard error).
        Broken,
        // The server does not offer an extension the request needs; the
        // connection is still usable.
        Unsupported,
        // The caller's source or sink stopped the transfer (it knows why);
        // the replies in flight were collected, the connection is usable.
        Aborted,
    };
    Kind kind = Kind::Broken;
    Status status = Status::Ok;
    std::string text;

    bool refused(Status s) const { return kind == Kind::Refused && status == s; }
};

template <class T>
using Result = std::expected<T, Error>;

// "No such file or directory (sftp status 2)" and so on.
std::string status_text(Status status, std::string_view description = {});

// A running program whose standard input and output carry the protocol.
// Its standard error is collected (the last 4 KiB) to explain a failure.
class Transport {
public:
    // Starts `argv` (argv[0] looked up in PATH when it has no '/'), with the
    // environment of this process. `idle_timeout` bounds every wait.
    [[nodiscard]] static Result<Transport> spawn(const std::vector<std::string>& argv, std::chrono::milliseconds idle_timeout);

    Transport(Transport&& other) noexcept;
    Transport& operator=(Transport&&) = delete;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;
    // Closes the program's input and waits (briefly) for it to end; a
    // program that does not end is killed.
    ~Transport();

    // Sends all of `bytes`, reading whatever arrives meanwhile.
    [[nodiscard]] Result<void> send(std::span<const std::uint8_t> bytes);
    // Waits until at least `count` bytes are buffered.
    [[nodiscard]] Result<void> fill(std::size_t count);
    std::span<const std::uint8_t> buffered() const;
    void consume(std::size_t count);

    pid_t pid() const { return pid_; }

    // The connection ended or failed under us: closes it, waits for the
    // program and returns why, in the program's words (the last line it
    // wrote to standard error) when it gave any, else how it ended.
    Error lost();
    // The connection cannot be used any more for a reason of our own (a
    // reply that breaks the protocol, no answer in time): as `lost`, but
    // `what` is the reason.
    Error broken(std::string what);

private:
    Transport(int socket, int errors, pid_t pid, std::chrono::milliseconds idle_timeout);
    enum class Wait { Readable, Writable };
    [[nodiscard]] Result<void> wait(Wait what);
    [[nodiscard]] Result<void> receive_some();
    void drain_errors();
    std::string exit_text();
    void finish(bool grace = true);
    Error fail(std::string reason);

    int socket_ = -1;
    int errors_ = -1;
    pid_t pid_ = -1;
    int exit_status_ = -1;
    std::chrono::milliseconds idle_timeout_;
    // Bytes received and not yet consumed: input_[input_start_, input_end_).
    // The storage only grows (to what the largest wait needed) and is
    // never cleared byte by byte.
    std::vector<std::uint8_t> input_;
    std::size_t input_start_ = 0;
    std::size_t input_end_ = 0;
    std::string error_tail_;
    std::optional<std::string> reason_;  // why the connection ended, once it has
};

// File attributes as version 3 carries them (only what this client uses).
struct Attributes {
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> permissions;

    bool is_link() const;
    bool is_regular() const;
    bool is_directory() const;
};

// What statvfs@openssh.com reports (the fields this client uses).
struct FileSystemStats {
    std::uint64_t blocks_free = 0;
    std::uint64_t blocks_available = 0;
    bool read_only = false;
};

// Flags of OPEN.
inline constexpr std::uint32_t kRead = 0x01;
inline constexpr std::uint32_t kWrite = 0x02;
inline constexpr std::uint32_t kCreate = 0x08;
inline constexpr std::uint32_t kTruncate = 0x10;
inline constexpr std::uint32_t kExclusive = 0x20;

class Client {
public:
    using Handle = std::string;
    // Fills a buffer with the next bytes of an upload and says how many it
    // put there: 0 at the end, kStop to stop the transfer.
    using Source = std::function<std::size_t(std::span<std::uint8_t>)>;
    static constexpr std::size_t kStop = SIZE_MAX;
    // Receives the bytes of a download in order; false stops the transfer.
    using Sink = std::function<bool(std::span<const std::uint8_t>)>;

    // Requests in flight at most, and the largest read or write asked for.
    static constexpr std::size_t kWindow = 16;
    static constexpr std::size_t kMaxChunk = 255 * 1024;

    // Opens the session (INIT, VERSION) over a started transport.
    [[nodiscard]] static Result<Client> start(Transport transport);

    bool offers(std::string_view extension) const { return extensions_.contains(std::string(extension)); }
    std::size_t chunk_size() const { return chunk_; }
    const Transport& transport() const { return transport_; }

    // Attributes of the name itself (a link is not followed); nullopt when
    // nothing has the name.
    [[nodiscard]] Result<std::optional<Attributes>> lstat(const std::string& path);
    [[nodiscard]] Result<void> mkdir(const std::string& path, std::uint32_t permissions);
    [[nodiscard]] Result<Handle> open(const std::string& path, std::uint32_t flags, std::uint32_t permissions);
    [[nodiscard]] Result<void> close(const Handle& handle);
    [[nodiscard]] Result<void> remove(const std::string& path);
    // posix-rename@openssh.com: `to` is replaced atomically when it exists.
    [[nodiscard]] Result<void> rename_replacing(const std::string& from, const std::string& to);
    // fsync@openssh.com on an open file.
    [[nodiscard]] Result<void> fsync(const Handle& handle);
    // statvfs@openssh.com; Unsupported when not offered.
    [[nodiscard]] Result<FileSystemStats> statvfs(const std::string& path);

    // Writes everything `source` yields from offset 0; returns the count.
    [[nodiscard]] Result<std::uint64_t> write_all(const Handle& handle, const Source& source);
    // Reads the file from offset 0 to its end, handing the bytes to `sink`
    // in order; returns the count. More than `limit` bytes stop the
    // transfer (Aborted). A file that ends before a stretch already read
    // is Refused(Failure) "the file changed while it was read".
    [[nodiscard]] Result<std::uint64_t> read_all(const Handle& handle, const Sink& sink,
                                   std::uint64_t limit = UINT64_MAX);

    // The text of a Refused error for a request on `path`: when the server
    // only said "failure", statvfs (if offered) tells a full or read-only
    // file system under `directory` apart.
    Error explain(Error error, const std::string& directory);

private:
    explicit Client(Transport transport) : transport_(std::move(transport)) {}

    class Packet;
    std::uint32_t next_id() { return next_id_++; }
    [[nodiscard]] Result<void> send(const Packet& packet);
    // The next reply: its type, its request id and the rest of its bytes.
    struct Reply {
        std::uint8_t type = 0;
        std::uint32_t id = 0;
        std::vector<std::uint8_t> body;
    };
    [[nodiscard]] Result<Reply> receive();
    [[nodiscard]] Result<Reply> exchange(const Packet& packet, std::uint32_t id);
    [[nodiscard]] Result<void> expect_ok(const Packet& packet, std::uint32_t id);
    Error broken(std::string what) { return transport_.broken(std::move(what)); }
    Error lost() { return transport_.lost(); }

    Transport transport_;
    std::map<std::string, std::string> extensions_;
    std::size_t chunk_ = 32 * 1024;
    std::uint32_t next_id_ = 1;
};

}  // namespace voreldeploy_adapters::sftp
