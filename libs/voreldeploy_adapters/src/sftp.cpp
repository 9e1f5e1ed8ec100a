/*
 * Runs an SFTP version 3 client over a child program's standard input and output. Transport spawns
 * the program on one end of a Unix socket pair, keeps its standard error on a separate pipe, and
 * buffers incoming bytes in one growable vector filled by non-blocking reads under an idle
 * deadline. Client builds requests with Packet, sends them through the transport, and cuts whole
 * length-prefixed replies out of that buffer; Client::start must run first to do the INIT/VERSION
 * handshake, record the offered extensions and possibly shrink the chunk size. write_all and
 * read_all keep up to kWindow requests in flight and match replies by id, while single requests go
 * through exchange. A transport or protocol failure ends the program through finish, and the first
 * failure's text, taken from its standard error or exit status, is reused by every later error.
 */
#include "voreldeploy_adapters/sftp.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "vorelcore_error/text.hpp"
#include "vorelcore_error/try.hpp"

// Handed to posix_spawnp so the child gets the current process environment.
extern char** environ;

namespace voreldeploy_adapters::sftp {

namespace {

using Clock = std::chrono::steady_clock;

// Packet types of version 3 and the two extension packets.
enum : std::uint8_t {
    kInit = 1,
    kVersion = 2,
    kOpen = 3,
    kClose = 4,
    kReadPacket = 5,
    kWritePacket = 6,
    kLstat = 7,
    kRemove = 13,
    kMkdir = 14,
    kStatus = 101,
    kHandle = 102,
    kData = 103,
    kAttrs = 105,
    kExtended = 200,
    kExtendedReply = 201,
};

// Attribute flag bits. Attribute fields carry no tags, so read_attributes must step over the field
// of every set flag in exactly this order.
constexpr std::uint32_t kAttrSize = 0x1;
constexpr std::uint32_t kAttrUidGid = 0x2;
constexpr std::uint32_t kAttrPermissions = 0x4;
constexpr std::uint32_t kAttrTimes = 0x8;
constexpr std::uint32_t kAttrExtended = 0x80000000;

// A reply larger than this is refused: the largest legitimate one is a
// DATA reply of one chunk.
constexpr std::size_t kMaxPacket = 256 * 1024 + 1024;
// What may wait in the input buffer while requests are being sent; replies
// to the requests in flight need a small part of it.
constexpr std::size_t kMaxBuffered = 16 << 20;
// How much standard error is kept to explain a failure.
constexpr std::size_t kErrorTail = 4096;
// How long a program whose input was closed may take to end.
constexpr auto kExitGrace = std::chrono::seconds(3);

// Extension names matched against the names listed in the VERSION reply. Each feature that needs
// one checks offers() before sending anything.
constexpr std::string_view kPosixRename = "posix-rename@openssh.com";
constexpr std::string_view kFsync = "fsync@openssh.com";
constexpr std::string_view kStatvfs = "statvfs@openssh.com";
constexpr std::string_view kLimits = "limits@openssh.com";

// Moves a descriptor above standard input, output and error, so that
// duplicating it onto one of them in the child never meets itself.
int above_stdio(int fd) {
    // A descriptor that is already 3 or higher is kept. Otherwise F_DUPFD_CLOEXEC takes the lowest
    // free descriptor of at least 3 and keeps close-on-exec. The low original is closed either
    // way, so the result is -1 when the duplicate fails.
    if (fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

// recv and send also pass MSG_DONTWAIT, but drain_errors uses plain read and relies on O_NONBLOCK
// to stop once the pipe is empty. Failures of fcntl are not checked.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads the fields of a reply, each checked against what is left.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : rest_(bytes) {}
    // Big-endian, as every integer on the wire is. On a short buffer nothing is consumed and false
    // is returned.
    bool u32(std::uint32_t& out) {
        if (rest_.size() < 4) return false;
        out = (std::uint32_t{rest_[0]} << 24) | (std::uint32_t{rest_[1]} << 16) | (std::uint32_t{rest_[2]} << 8) |
              std::uint32_t{rest_[3]};
        rest_ = rest_.subspan(4);
        return true;
    }
    // High half first. Example: bytes 00 00 00 01 00 00 00 02 give 4294967298.
    bool u64(std::uint64_t& out) {
        std::uint32_t high = 0;
        std::uint32_t low = 0;
        if (!u32(high) || !u32(low)) return false;
        out = (std::uint64_t{high} << 32) | low;
        return true;
    }
    // The span points into the bytes given to the constructor, so it is valid only while they are.
    // A length greater than what remains fails, so the reader never goes past the end.
    bool bytes(std::span<const std::uint8_t>& out) {
        std::uint32_t length = 0;
        if (!u32(length) || length > rest_.size()) return false;
        out = rest_.first(length);
        rest_ = rest_.subspan(length);
        return true;
    }
    bool string(std::string& out) {
        std::span<const std::uint8_t> raw;
        if (!bytes(raw)) return false;
        out.assign(reinterpret_cast<const char*>(raw.data()), raw.size());
        return true;
    }
    bool empty() const { return rest_.empty(); }

private:
    std::span<const std::uint8_t> rest_;
};

// Writes four big-endian bytes; the caller must have room for them at `at`.
void put_u32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

// Keeps only size and permissions. uid/gid, times and extended name/data pairs are read only to
// step past them. Fields whose flag is clear are left as they were in out, and any truncated field
// makes the whole parse fail.
bool read_attributes(Reader& reader, Attributes& out) {
    std::uint32_t flags = 0;
    if (!reader.u32(flags)) return false;
    std::uint32_t ignored32 = 0;
    if (flags & kAttrSize) {
        std::uint64_t size = 0;
        if (!reader.u64(size)) return false;
        out.size = size;
    }
    if ((flags & kAttrUidGid) && (!reader.u32(ignored32) || !reader.u32(ignored32))) return false;
    if (flags & kAttrPermissions) {
        std::uint32_t permissions = 0;
        if (!reader.u32(permissions)) return false;
        out.permissions = permissions;
    }
    if ((flags & kAttrTimes) && (!reader.u32(ignored32) || !reader.u32(ignored32))) return false;
    if (flags & kAttrExtended) {
        std::uint32_t count = 0;
        if (!reader.u32(count)) return false;
        std::span<const std::uint8_t> ignored;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!reader.bytes(ignored) || !reader.bytes(ignored)) return false;
        }
    }
    return true;
}

// A Refused error carrying the server's status and its default text, for codes other than Ok.
Error refused(Status status) { return Error{Error::Kind::Refused, status, status_text(status)}; }

// Returns the last line that holds more than whitespace, without its line ending. Example: "error:
// denied\n  \n" loses its final newline, the blank line "  " is skipped, and the search goes on
// before it, giving "error: denied".
std::string last_line(std::string_view text) {
    while (!text.empty()) {
        const auto end = text.find_last_not_of("\r\n");
        if (end == std::string_view::npos) return {};
        text = text.substr(0, end + 1);
        const auto start = text.find_last_of('\n');
        std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
        if (!vorelcore_error::trim_unicode_whitespace(line).empty()) return std::string(line);
        text = start == std::string_view::npos ? std::string_view{} : text.substr(0, start);
    }
    return {};
}

}  // namespace

// Uses the server's description when one is given, otherwise a fixed text per status, and always
// appends the number. Example: PermissionDenied with no description gives "Permission denied (sftp
// status N)", where N is the enum's value.
std::string status_text(Status status, std::string_view description) {
    if (description.empty()) {
        switch (status) {
        case Status::Ok: description = "Success"; break;
        case Status::Eof: description = "End of file"; break;
        case Status::NoSuchFile: description = "No such file or directory"; break;
        case Status::PermissionDenied: description = "Permission denied"; break;
        case Status::Failure: description = "Failure"; break;
        case Status::BadMessage: description = "Bad message"; break;
        case Status::NoConnection: description = "No connection"; break;
        case Status::ConnectionLost: description = "Connection lost"; break;
        case Status::OpUnsupported: description = "Operation unsupported"; break;
        default: description = "Unknown status"; break;
        }
    }
    return std::string(description) + " (sftp status " + std::to_string(static_cast<std::uint32_t>(status)) + ")";
}

// ---------------------------------------------------------------- transport

Transport::Transport(int socket, int errors, pid_t pid, std::chrono::milliseconds idle_timeout)
    : socket_(socket), errors_(errors), pid_(pid), idle_timeout_(idle_timeout) {}

// The source is left with -1 for its socket, pipe and pid, so its destructor's finish has nothing
// to close or wait for.
Transport::Transport(Transport&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)),
      errors_(std::exchange(other.errors_, -1)),
      pid_(std::exchange(other.pid_, -1)),
      exit_status_(other.exit_status_),
      idle_timeout_(other.idle_timeout_),
      input_(std::move(other.input_)),
      input_start_(other.input_start_),
      input_end_(other.input_end_),
      error_tail_(std::move(other.error_tail_)),
      reason_(std::move(other.reason_)) {}

// Closes the connection and waits up to kExitGrace for the program before killing it.
Transport::~Transport() { finish(); }

// argv must not be empty, since both the error text and posix_spawnp use its first element.
// Returns a Transport that owns the parent's socket end, the read end of the error pipe and the
// child's pid.
Result<Transport> Transport::spawn(const std::vector<std::string>& argv, std::chrono::milliseconds idle_timeout) {
    // Errors from starting the program have no server status, so Status::Ok stands in the status
    // field.
    const auto failed = [&](int code) {
        return std::unexpected(Error{Error::Kind::Broken, Status::Ok,
                                     "cannot start " + vorelcore_error::plain_or_quoted(argv.front()) + ": " +
                                         vorelcore_error::os_error_text(code)});
    };
    int pair[2];
    // A single stream socket serves as both the child's standard input and standard output, so
    // requests and replies share one descriptor in the parent.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return failed(errno);
    int errors[2];
    // Standard error gets its own pipe so the program's messages never mix with protocol bytes.
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        const int code = errno;
        ::close(pair[0]);
        ::close(pair[1]);
        return failed(code);
    }
    // When above_stdio fails it has already closed the original, so a -1 here leaves nothing to
    // close for that descriptor.
    int ours = above_stdio(pair[0]);
    int theirs = above_stdio(pair[1]);
    int error_read = above_stdio(errors[0]);
    int error_write = above_stdio(errors[1]);
    // Skips -1 entries, so it stays correct after theirs and error_write have been closed and set
    // to -1 below.
    const auto close_all = [&] {
        for (int fd : {ours, theirs, error_read, error_write}) {
            if (fd >= 0) ::close(fd);
        }
    };
    // If any move failed, every descriptor still open is closed before reporting.
    if (ours < 0 || theirs < 0 || error_read < 0 || error_write < 0) {
        const int code = errno;
        close_all();
        return failed(code);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 in the child lose close-on-exec, while the originals keep it and
    // close at exec.
    posix_spawn_file_actions_adddup2(&actions, theirs, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, theirs, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error_write, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with an empty signal mask and default handling for these signals. A parent
    // that ignores SIGPIPE or blocks signals therefore does not pass that on to the program.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    // The exec interface takes char*, so const is cast away. The strings in argv must outlive the
    // spawn call.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH and returns its error code directly rather than through errno,
    // hence failed(rc).
    const int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    // Once the child exists, the parent closes the child's ends. If it kept them, the socket and
    // pipe would never report end of file after the program exits.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(std::exchange(theirs, -1));
    ::close(std::exchange(error_write, -1));
    // At this point close_all only closes ours and error_read, because the other two are already
    // -1.
    if (rc != 0) {
        close_all();
        return failed(rc);
    }
    // Both remaining descriptors are read without blocking, so wait() and poll decide when to
    // block.
    set_nonblocking(ours);
    set_nonblocking(error_read);
    return Transport(ours, error_read, pid, idle_timeout);
}

// Unread bytes. This view points into input_, and a later receive_some may move or reallocate that
// storage, so it must be used or copied before waiting again.
std::span<const std::uint8_t> Transport::buffered() const {
    return std::span<const std::uint8_t>(input_).subspan(input_start_, input_end_ - input_start_);
}

// count must not exceed what is buffered. Once everything is consumed, both indexes reset to zero,
// so the next read starts at the front without a memmove.
void Transport::consume(std::size_t count) {
    input_start_ += count;
    if (input_start_ == input_end_) input_start_ = input_end_ = 0;
}

// Reads until the pipe is empty or closed and keeps only the last kErrorTail bytes. Example: a
// 4000-byte tail plus a 200-byte read is 4200 bytes, so the first 104 are dropped. On end of file
// the pipe is closed and set to -1, so poll stops watching it.
void Transport::drain_errors() {
    if (errors_ < 0) return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(errors_, buffer, sizeof buffer);
        if (n > 0) {
            error_tail_.append(buffer, static_cast<std::size_t>(n));
            if (error_tail_.size() > kErrorTail) error_tail_.erase(0, error_tail_.size() - kErrorTail);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            ::close(errors_);
            errors_ = -1;
        }
        return;
    }
}

Result<void> Transport::receive_some() {
    // Room for a good read after what is buffered: what was consumed is
    // moved out of the way first, and the storage grows only when that is
    // not enough.
    constexpr std::size_t kStep = 256 * 1024;
    // Example: storage 262144 bytes, end at 204800, start at 153600. Only 57344 bytes are free, so
    // 51200 bytes move to the front and end becomes 51200. That leaves 210944 free, still less
    // than kStep, so the storage grows to 51200 + 262144.
    if (input_.size() - input_end_ < kStep && input_start_ > 0) {
        std::memmove(input_.data(), input_.data() + input_start_, input_end_ - input_start_);
        input_end_ -= input_start_;
        input_start_ = 0;
    }
    if (input_.size() - input_end_ < kStep) input_.resize(input_end_ + kStep);
    for (;;) {
        // One successful recv per call is enough; fill loops when more is needed. End of file (n
        // == 0) and hard errors go to lost(), which ends the program.
        const ssize_t n = ::recv(socket_, input_.data() + input_end_, input_.size() - input_end_, MSG_DONTWAIT);
        if (n > 0) {
            input_end_ += static_cast<std::size_t>(n);
            return {};
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {};
        return std::unexpected(lost());
    }
}

// The deadline is set afresh on each call, and fill calls wait once per read. The idle timeout
// therefore limits silence, not the length of a whole transfer.
Result<void> Transport::wait(Wait what) {
    if (socket_ < 0) return std::unexpected(lost());
    const auto deadline = Clock::now() + idle_timeout_;
    for (;;) {
        // Once kMaxBuffered bytes wait unread, POLLIN is no longer asked for. A Writable wait
        // inside a long send then stops growing the buffer.
        const bool room = buffered().size() < kMaxBuffered;
        // The error pipe is watched only while it is open: with errors_ at -1, poll is given just
        // the first entry.
        pollfd fds[2] = {
            {socket_, static_cast<short>((what == Wait::Writable ? POLLOUT : 0) | (room ? POLLIN : 0)), 0},
            {errors_, POLLIN, 0},
        };
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // On timeout the program is killed at once. The seconds are rounded up, so a 1500 ms
        // timeout reads "no answer in 2 s".
        if (left.count() <= 0) {
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(idle_timeout_).count();
            finish(false);
            return std::unexpected(broken("no answer in " + std::to_string(seconds) + " s"));
        }
        // A single poll sleeps at most 60 s, and each round rechecks the deadline, so long
        // timeouts still fit poll's int argument.
        const int ready = ::poll(fds, errors_ >= 0 ? 2 : 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(lost());
        }
        // Standard error is drained whenever it is readable, so the program never blocks on a full
        // pipe.
        if (errors_ >= 0 && fds[1].revents != 0) drain_errors();
        // Incoming replies are read even while waiting to write. Otherwise both sides could block
        // with full buffers.
        if (fds[0].revents & POLLIN) {
            if (auto got = receive_some(); !got) return got;
            if (what == Wait::Readable) return {};
        }
        if (what == Wait::Writable && (fds[0].revents & POLLOUT)) return {};
        // A hangup or error without readable data means the peer is gone. When POLLIN came with
        // it, the read above has already either taken data or failed.
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            if (!(fds[0].revents & POLLIN)) return std::unexpected(lost());
        }
    }
}

// Loops over partial sends until every byte is handed to the socket. MSG_NOSIGNAL turns a closed
// peer into an EPIPE error, which goes to lost(), instead of a SIGPIPE. On EAGAIN it waits to
// become writable, which also keeps reading replies.
Result<void> Transport::send(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        if (socket_ < 0) return std::unexpected(lost());
        const ssize_t n = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (auto ready = wait(Wait::Writable); !ready) return ready;
            continue;
        }
        return std::unexpected(lost());
    }
    return {};
}

// Blocks until at least count bytes are buffered or the wait fails. Each round adds at most one
// recv's worth.
Result<void> Transport::fill(std::size_t count) {
    while (buffered().size() < count) {
        if (auto got = wait(Wait::Readable); !got) return got;
    }
    return {};
}

// A negative exit_status_ means finish has not collected a status.
std::string Transport::exit_text() {
    if (exit_status_ < 0) return "the program did not end";
    if (WIFEXITED(exit_status_)) return "the program ended with status " + std::to_string(WEXITSTATUS(exit_status_));
    if (WIFSIGNALED(exit_status_)) return "the program was ended by signal " + std::to_string(WTERMSIG(exit_status_));
    return "the program ended";
}

// Closes the connection, lets the program end (killing it when it does
// not, or at once when `grace` is false) and collects what it wrote to
// standard error.
void Transport::finish(bool grace) {
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
    // Polls with WNOHANG every 5 ms and drains standard error on each round, so a program blocked
    // writing to the pipe can still end. After kExitGrace it is killed and waited for without
    // WNOHANG.
    if (pid_ > 0) {
        if (!grace) ::kill(pid_, SIGKILL);
        const auto deadline = Clock::now() + kExitGrace;
        int status = 0;
        for (;;) {
            drain_errors();
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_ || (done < 0 && errno != EINTR)) break;
            if (Clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Recorded for exit_text. pid_ becomes -1 so later calls to finish skip the wait.
        exit_status_ = status;
        pid_ = -1;
        // A last drain picks up text written just before the program ended, before the pipe is
        // closed below.
        drain_errors();
    }
    if (errors_ >= 0) {
        ::close(errors_);
        errors_ = -1;
    }
}

// Only the first reason is kept. Every later error repeats the original cause rather than a
// follow-on symptom of the dead connection.
Error Transport::fail(std::string reason) {
    if (!reason_) reason_ = std::move(reason);
    return Error{Error::Kind::Broken, Status::Ok, *reason_};
}

// finish runs first so that the error tail and exit status are complete before the text is chosen.
// The program's last meaningful stderr line is preferred, and exit_text is the fallback.
Error Transport::lost() {
    finish();
    const std::string said = last_line(error_tail_);
    return fail(said.empty() ? exit_text() : vorelcore_error::plain_or_quoted(said));
}

// A protocol error also ends the program, so no later request runs on a connection in an unknown
// state.
Error Transport::broken(std::string what) {
    finish();
    return fail(std::move(what));
}

// -------------------------------------------------------------- attributes

bool Attributes::is_link() const { return permissions && (*permissions & 0170000) == 0120000; }
// Compare the POSIX file-type bits (mask 0170000) with the regular-file, directory and
// symbolic-link values. When permissions were not sent, all three return false.
bool Attributes::is_regular() const { return permissions && (*permissions & 0170000) == 0100000; }
bool Attributes::is_directory() const { return permissions && (*permissions & 0170000) == 0040000; }

// ------------------------------------------------------------------ client

// A request being built: length, type, then the fields.
class Client::Packet {
public:
    // The first four bytes are left for the length, which finished fills in; byte 4 is the packet
    // type.
    explicit Packet(std::uint8_t type) : bytes_(5, 0) { bytes_[4] = type; }
    Packet& u32(std::uint32_t value) {
        const std::size_t at = bytes_.size();
        bytes_.resize(at + 4);
        put_u32(bytes_.data() + at, value);
        return *this;
    }
    // High half first, matching Reader::u64.
    Packet& u64(std::uint64_t value) { return u32(static_cast<std::uint32_t>(value >> 32)).u32(static_cast<std::uint32_t>(value)); }
    Packet& string(std::string_view text) {
        u32(static_cast<std::uint32_t>(text.size()));
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return *this;
    }
    // The length counts everything after the length field. Example:
    // Packet(kClose).u32(id).string("h") is 5 + 4 + 4 + 1 = 14 bytes, so the length written is 10.
    std::span<const std::uint8_t> finished() const {
        put_u32(const_cast<std::uint8_t*>(bytes_.data()), static_cast<std::uint32_t>(bytes_.size() - 4));
        return bytes_;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

Result<void> Client::send(const Packet& packet) { return transport_.send(packet.finished()); }

// The length must cover the type byte and the id, and may not exceed kMaxPacket. After the check,
// the reads of the type and id cannot fail. The body is copied before consume, because the
// buffered view stops being valid once more input arrives.
Result<Client::Reply> Client::receive() {
    VOREL_TRY(transport_.fill(4));
    std::uint32_t length = 0;
    Reader(transport_.buffered()).u32(length);
    if (length < 5 || length > kMaxPacket) return std::unexpected(broken("the SFTP server sent a malformed reply"));
    VOREL_TRY(transport_.fill(4 + length));
    const auto packet = transport_.buffered().subspan(4, length);
    Reply reply;
    reply.type = packet[0];
    Reader(packet.subspan(1)).u32(reply.id);
    reply.body.assign(packet.begin() + 5, packet.end());
    transport_.consume(4 + length);
    return reply;
}

// For one request at a time: the reply must carry the same id. A STATUS reply with any code other
// than Ok becomes a Refused error. An Ok status and every other reply type are returned for the
// caller to check.
Result<Client::Reply> Client::exchange(const Packet& packet, std::uint32_t id) {
    VOREL_TRY(send(packet));
    auto reply = receive();
    if (!reply) return reply;
    if (reply->id != id) return std::unexpected(broken("the SFTP server answered a request that was not asked"));
    if (reply->type == kStatus) {
        std::uint32_t code = 0;
        if (!Reader(reply->body).u32(code)) return std::unexpected(broken("the SFTP server sent a malformed reply"));
        if (code != static_cast<std::uint32_t>(Status::Ok)) return std::unexpected(refused(static_cast<Status>(code)));
    }
    return reply;
}

// exchange has already turned every non-Ok status into an error, so any STATUS reply that reaches
// here means success.
Result<void> Client::expect_ok(const Packet& packet, std::uint32_t id) {
    auto reply = exchange(packet, id);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (reply->type != kStatus) return std::unexpected(broken("the SFTP server sent an unexpected reply"));
    return {};
}

Result<Client> Client::start(Transport transport) {
    Client client(std::move(transport));
    // INIT with length 5, the type byte, and version 3 as a 32-bit integer.
    std::vector<std::uint8_t> init = {0, 0, 0, 5, kInit, 0, 0, 0, 3};
    VOREL_TRY(client.transport_.send(init));
    VOREL_TRY(client.transport_.fill(4));
    std::uint32_t length = 0;
    Reader(client.transport_.buffered()).u32(length);
    // The VERSION reply has no request id; the four bytes after its type are the version. For that
    // reason receive cannot be used, and the same bounds checks are repeated here.
    if (length < 5 || length > kMaxPacket) return std::unexpected(client.broken("the SFTP server sent a malformed reply"));
    VOREL_TRY(client.transport_.fill(4 + length));
    const auto packet = client.transport_.buffered().subspan(4, length);
    Reader reader(packet.subspan(1));
    std::uint32_t version = 0;
    if (packet[0] != kVersion || !reader.u32(version)) {
        return std::unexpected(client.broken("the SFTP server sent a malformed reply"));
    }
    if (version != 3) return std::unexpected(client.broken("the SFTP server speaks version " + std::to_string(version) + ", not 3"));
    // The rest of the reply is name/data string pairs naming the server's extensions. A pair cut
    // short fails the handshake.
    while (!reader.empty()) {
        std::string name;
        std::string data;
        if (!reader.string(name) || !reader.string(data)) {
            return std::unexpected(client.broken("the SFTP server sent a malformed reply"));
        }
        client.extensions_.emplace(std::move(name), std::move(data));
    }
    // Consumed only after parsing, because packet and reader point into the buffer.
    client.transport_.consume(4 + length);

    // The chunk is the smallest of the read limit, the write limit and kMaxChunk, further capped
    // to leave 1024 bytes of each packet for headers. It is adopted only if at least 1024.
    // Example: with a larger kMaxChunk, limits 34000/32768/32768 give 32768, and 34000 − 1024 =
    // 32976 leaves it at 32768. A zero read limit gives 0, so the default chunk_ stays.
    if (client.offers(kLimits)) {
        const std::uint32_t id = client.next_id();
        auto reply = client.exchange(Packet(kExtended).u32(id).string(kLimits), id);
        if (!reply) return std::unexpected(std::move(reply.error()));
        Reader limits(reply->body);
        std::uint64_t max_packet = 0;
        std::uint64_t max_read = 0;
        std::uint64_t max_write = 0;
        if (reply->type != kExtendedReply || !limits.u64(max_packet) || !limits.u64(max_read) || !limits.u64(max_write)) {
            return std::unexpected(client.broken("the SFTP server sent a malformed reply"));
        }
        std::uint64_t chunk = std::min<std::uint64_t>({max_read, max_write, kMaxChunk});
        if (max_packet > 1024) chunk = std::min<std::uint64_t>(chunk, max_packet - 1024);
        if (chunk >= 1024) client.chunk_ = static_cast<std::size_t>(chunk);
    }
    return client;
}

// A NoSuchFile refusal becomes an empty optional rather than an error; every other failure passes
// through. The request is LSTAT, so a link is described itself and is_link can be true.
Result<std::optional<Attributes>> Client::lstat(const std::string& path) {
    const std::uint32_t id = next_id();
    auto reply = exchange(Packet(kLstat).u32(id).string(path), id);
    if (!reply) {
        if (reply.error().refused(Status::NoSuchFile)) return std::nullopt;
        return std::unexpected(std::move(reply.error()));
    }
    Reader reader(reply->body);
    Attributes attributes;
    if (reply->type != kAttrs || !read_attributes(reader, attributes)) {
        return std::unexpected(broken("the SFTP server sent an unexpected reply"));
    }
    return attributes;
}

Result<void> Client::mkdir(const std::string& path, std::uint32_t permissions) {
    const std::uint32_t id = next_id();
    // The attributes sent carry only the permissions flag and value.
    return expect_ok(Packet(kMkdir).u32(id).string(path).u32(kAttrPermissions).u32(permissions), id);
}

Result<Client::Handle> Client::open(const std::string& path, std::uint32_t flags, std::uint32_t permissions) {
    const std::uint32_t id = next_id();
    Packet packet(kOpen);
    packet.u32(id).string(path).u32(flags);
    // Permissions are sent only when creating. Otherwise an empty attribute block (flags 0) fills
    // the required field.
    if (flags & kCreate) {
        packet.u32(kAttrPermissions).u32(permissions);
    } else {
        packet.u32(0);
    }
    auto reply = exchange(packet, id);
    if (!reply) return std::unexpected(std::move(reply.error()));
    Reader reader(reply->body);
    Handle handle;
    // Handles longer than 256 bytes are refused. They are repeated in every READ and WRITE
    // request, and write_all sizes its buffer from them.
    if (reply->type != kHandle || !reader.string(handle) || handle.size() > 256) {
        return std::unexpected(broken("the SFTP server sent an unexpected reply"));
    }
    return handle;
}

Result<void> Client::close(const Handle& handle) {
    const std::uint32_t id = next_id();
    return expect_ok(Packet(kClose).u32(id).string(handle), id);
}

Result<void> Client::remove(const std::string& path) {
    const std::uint32_t id = next_id();
    return expect_ok(Packet(kRemove).u32(id).string(path), id);
}

Result<void> Client::rename_replacing(const std::string& from, const std::string& to) {
    // Without the extension in the VERSION reply, returns Unsupported without sending anything.
    if (!offers(kPosixRename)) {
        return std::unexpected(Error{Error::Kind::Unsupported, Status::OpUnsupported,
                                     "the SFTP server does not offer posix-rename@openssh.com"});
    }
    const std::uint32_t id = next_id();
    return expect_ok(Packet(kExtended).u32(id).string(kPosixRename).string(from).string(to), id);
}

Result<void> Client::fsync(const Handle& handle) {
    // Returns Unsupported locally when the extension was not offered, so callers can skip the
    // sync.
    if (!offers(kFsync)) {
        return std::unexpected(
            Error{Error::Kind::Unsupported, Status::OpUnsupported, "the SFTP server does not offer fsync@openssh.com"});
    }
    const std::uint32_t id = next_id();
    return expect_ok(Packet(kExtended).u32(id).string(kFsync).string(handle), id);
}

// The reply is 11 unsigned 64-bit fields. Only bfree, bavail and bit 0 of flag, which becomes
// read_only, are kept.
Result<FileSystemStats> Client::statvfs(const std::string& path) {
    if (!offers(kStatvfs)) {
        return std::unexpected(
            Error{Error::Kind::Unsupported, Status::OpUnsupported, "the SFTP server does not offer statvfs@openssh.com"});
    }
    const std::uint32_t id = next_id();
    auto reply = exchange(Packet(kExtended).u32(id).string(kStatvfs).string(path), id);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // bsize, frsize, blocks, bfree, bavail, files, ffree, favail, fsid, flag, namemax
    std::uint64_t fields[11] = {};
    Reader reader(reply->body);
    for (std::uint64_t& field : fields) {
        if (reply->type != kExtendedReply || !reader.u64(field)) {
            return std::unexpected(broken("the SFTP server sent an unexpected reply"));
        }
    }
    return FileSystemStats{fields[3], fields[4], (fields[9] & 0x1) != 0};
}

// Refines a generic Failure refusal with a statvfs of the directory. Any other error, a missing
// extension or a failed statvfs returns the error unchanged. Example: bavail 0 turns the text into
// "No space left on device (sftp status N)".
Error Client::explain(Error error, const std::string& directory) {
    if (!error.refused(Status::Failure) || !offers(kStatvfs)) return error;
    auto stats = statvfs(directory);
    if (!stats) return error;
    if (stats->read_only) error.text = status_text(Status::Failure, "Read-only file system");
    else if (stats->blocks_free == 0 || stats->blocks_available == 0) {
        error.text = status_text(Status::Failure, "No space left on device");
    }
    return error;
}

Result<std::uint64_t> Client::write_all(const Handle& handle, const Source& source) {
    // One buffer holds a whole WRITE request; the source fills its data
    // part in place.
    const std::size_t header = 4 + 1 + 4 + 4 + handle.size() + 8 + 4;
    // The header is 4 length + 1 type + 4 id + 4 handle length + the handle + 8 offset + 4 data
    // length, so a 4-byte handle gives 29 bytes. The data part holds up to chunk_ bytes.
    std::vector<std::uint8_t> buffer(header + chunk_);
    std::uint64_t offset = 0;
    std::vector<std::uint32_t> in_flight;
    std::optional<Error> first_error;
    bool end = false;
    for (;;) {
        while (!end && !first_error && in_flight.size() < kWindow) {
            // The source writes into the span and returns the byte count: 0 at the end, kStop to
            // abort.
            const std::size_t n = source(std::span<std::uint8_t>(buffer).subspan(header, chunk_));
            // An abort stops new requests, but the replies to requests already sent are still
            // collected before Aborted is returned.
            if (n == kStop) {
                first_error = Error{Error::Kind::Aborted, Status::Ok, {}};
                break;
            }
            if (n == 0) {
                end = true;
                break;
            }
            const std::uint32_t id = next_id();
            std::uint8_t* at = buffer.data();
            // The length excludes its own four bytes. Example: header 29 and n 1000 give 1025.
            put_u32(at, static_cast<std::uint32_t>(header - 4 + n));
            at[4] = kWritePacket;
            put_u32(at + 5, id);
            put_u32(at + 9, static_cast<std::uint32_t>(handle.size()));
            std::memcpy(at + 13, handle.data(), handle.size());
            put_u32(at + 13 + handle.size(), static_cast<std::uint32_t>(offset >> 32));
            put_u32(at + 17 + handle.size(), static_cast<std::uint32_t>(offset));
            put_u32(at + 21 + handle.size(), static_cast<std::uint32_t>(n));
            // send returns only after every byte has gone to the socket, so the buffer can be
            // refilled for the next request at once.
            VOREL_TRY(transport_.send(std::span<const std::uint8_t>(buffer).first(header + n)));
            in_flight.push_back(id);
            offset += n;
        }
        // The loop ends only when nothing is in flight, even after an error. No stale reply is
        // left for the next request to read.
        if (in_flight.empty()) break;
        auto reply = receive();
        if (!reply) return std::unexpected(std::move(reply.error()));
        // Replies may arrive in any order and are matched by id. An id not in flight, or a reply
        // that is not STATUS, breaks the connection.
        const auto it = std::ranges::find(in_flight, reply->id);
        std::uint32_t code = 0;
        if (it == in_flight.end() || reply->type != kStatus || !Reader(reply->body).u32(code)) {
            return std::unexpected(broken("the SFTP server sent an unexpected reply"));
        }
        in_flight.erase(it);
        // Only the first refusal is kept, and it stops further sending. Later refusals are read
        // and dropped.
        if (code != static_cast<std::uint32_t>(Status::Ok) && !first_error) first_error = refused(static_cast<Status>(code));
    }
    if (first_error) return std::unexpected(std::move(*first_error));
    // offset now equals the total number of bytes the server acknowledged writing.
    return offset;
}

Result<std::uint64_t> Client::read_all(const Handle& handle, const Sink& sink, std::uint64_t limit) {
    struct Request {
        std::uint64_t offset;
        std::uint32_t length;
    };
    // Maps request id to the offset and length asked, so each reply can be placed.
    std::map<std::uint32_t, Request> in_flight;
    // A DATA reply kept whole until its turn: its bytes are body[at, at + size).
    struct Piece {
        std::vector<std::uint8_t> body;
        std::size_t at;
        std::size_t size;
        std::span<const std::uint8_t> bytes() const { return std::span<const std::uint8_t>(body).subspan(at, size); }
    };
    // Keyed by offset and held until every byte before it has been delivered, so the sink sees the
    // file strictly in order.
    std::map<std::uint64_t, Piece> arrived;
    std::uint64_t next = 0;       // where the next new request starts
    std::uint64_t delivered = 0;  // bytes handed to the sink, in order
    // The lowest offset at which the server answered Eof.
    std::optional<std::uint64_t> end;
    std::optional<Error> first_error;

    const auto request = [&](std::uint64_t offset, std::uint32_t length) -> Result<void> {
        const std::uint32_t id = next_id();
        if (auto sent = send(Packet(kReadPacket).u32(id).string(handle).u64(offset).u32(length)); !sent) return sent;
        in_flight.emplace(id, Request{offset, length});
        return {};
    };

    for (;;) {
        // Requests may start at limit itself, so a file exactly limit bytes long still gets the
        // read that returns Eof. Example: limit 100, chunk 64: requests at 0 and 64 go out, then
        // next is 128 and stops. A 36-byte reply at 64 triggers a request at 100 for 28 bytes,
        // which returns Eof, so end is 100 and 100 bytes are delivered.
        while (!end && !first_error && in_flight.size() < kWindow && next <= limit) {
            VOREL_TRY(request(next, static_cast<std::uint32_t>(chunk_)));
            next += chunk_;
        }
        if (in_flight.empty()) break;
        auto reply = receive();
        if (!reply) return std::unexpected(std::move(reply.error()));
        const auto it = in_flight.find(reply->id);
        if (it == in_flight.end()) return std::unexpected(broken("the SFTP server answered a request that was not asked"));
        const Request asked = it->second;
        in_flight.erase(it);
        Reader reader(reply->body);
        if (reply->type == kStatus) {
            std::uint32_t code = 0;
            if (!reader.u32(code)) return std::unexpected(broken("the SFTP server sent a malformed reply"));
            if (code == static_cast<std::uint32_t>(Status::Eof)) {
                // The smallest Eof offset wins; value_or makes the first one count as itself.
                end = std::min(end.value_or(asked.offset), asked.offset);
            } else if (!first_error) {
                first_error = refused(static_cast<Status>(code));
            }
            continue;
        }
        std::span<const std::uint8_t> data;
        // An empty DATA reply, or one longer than was asked, is rejected, so every reply either
        // advances or ends the stretch.
        if (reply->type != kData || !reader.bytes(data) || data.empty() || data.size() > asked.length) {
            return std::unexpected(broken("the SFTP server sent an unexpected reply"));
        }
        // A short read re-requests only the missing gap, and only while no error has been
        // recorded.
        if (data.size() < asked.length && !first_error) {
            // A short read: ask for the rest of that stretch again.
            if (auto sent = request(asked.offset + data.size(), static_cast<std::uint32_t>(asked.length - data.size()));
                !sent) {
                return std::unexpected(std::move(sent.error()));
            }
        }
        // Records where the data sits inside the body. The body then moves into the Piece whole,
        // and the bytes are kept without another copy.
        const auto at = static_cast<std::size_t>(data.data() - reply->body.data());
        arrived.emplace(asked.offset, Piece{std::move(reply->body), at, data.size()});
        // Delivers every piece that now continues the delivered prefix. Passing limit or a false
        // return from the sink aborts.
        while (!first_error && !arrived.empty() && arrived.begin()->first == delivered) {
            const auto bytes = arrived.begin()->second.bytes();
            delivered += bytes.size();
            if (delivered > limit || !sink(bytes)) first_error = Error{Error::Kind::Aborted, Status::Ok, {}};
            arrived.erase(arrived.begin());
        }
    }
    if (first_error) return std::unexpected(std::move(*first_error));
    // Success needs an Eof and at least every byte before the lowest Eof offset delivered.
    // Otherwise the file is reported as changed.
    if (!end || delivered < *end) {
        return std::unexpected(Error{Error::Kind::Refused, Status::Failure, "the file changed while it was read"});
    }
    return delivered;
}

}  // namespace voreldeploy_adapters::sftp
