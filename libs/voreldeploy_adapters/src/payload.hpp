#pragma once
// An artifact's payload as an adapter reads it: opened once, so that what
// is written out comes from the file that was hashed even if its name is
// removed or pointed elsewhere meanwhile; hashed in chunks through a small
// buffer, so memory does not grow with the artifact; and the progress of
// each pass told to the caller's observer, when there is one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "vorelcore_crypto/hash.hpp"
#include "vorelcore_fs/fs.hpp"
#include "voreldeploy_adapters/adapter.hpp"

namespace voreldeploy_adapters::payload {

// Bytes are read and hashed through a buffer of this size. Hashing reads
// the buffer right after the kernel filled it, while it is still in the
// core's cache; larger buffers measured no faster and only hold memory.
inline constexpr std::size_t kChunk = std::size_t{256} << 10;

// The adapter error for a file operation that failed on the payload or on
// a file the adapter reads: the operating system's words, or "not a
// regular file".
AdapterError io_error(int code);
AdapterError file_error(const vorelcore_fs::Error& error);

// Reports to a request's observer; with none, a report is one test of a
// pointer.
class Reporter {
public:
    explicit Reporter(ProgressObserver* observer) : observer_(observer) {}
    void operator()(ProgressPhase phase, std::uint64_t done, std::uint64_t total) const {
        if (observer_ != nullptr) observer_->on_progress({phase, done, done > total ? done : total});
    }

private:
    ProgressObserver* observer_;
};

// BLAKE3 of what is left to read from `fd`, reported as `phase` of `total`
// bytes.
[[nodiscard]] AdapterResult<vorelcore_crypto::hash::ContentHash> hash_fd(int fd, ProgressPhase phase, std::uint64_t total,
                                                                         const Reporter& report);
// The same, with nobody to report to.
[[nodiscard]] AdapterResult<vorelcore_crypto::hash::ContentHash> hash_fd(int fd);

// The payload of one request, open for reading.
class Payload {
public:
    // A file is opened (a regular file only: a FIFO or a device is refused
    // without blocking) and its size taken; bytes in memory are borrowed.
    [[nodiscard]] static AdapterResult<Payload> open(const ArtifactPayload& payload);

    // Its size when it was opened.
    std::uint64_t size() const { return size_; }
    // The bytes of an in-memory payload; empty for a file.
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    // The open file, or -1 for bytes in memory.
    int fd() const { return file_ ? file_->get() : -1; }

    // BLAKE3 of the whole payload, reported as HashingPayload. A file is
    // read from its start and left at its start again, for the copy.
    [[nodiscard]] AdapterResult<vorelcore_crypto::hash::ContentHash> hash(const Reporter& report);

private:
    std::optional<vorelcore_fs::Fd> file_;
    std::span<const std::uint8_t> bytes_;
    std::uint64_t size_ = 0;
};

}  // namespace voreldeploy_adapters::payload
