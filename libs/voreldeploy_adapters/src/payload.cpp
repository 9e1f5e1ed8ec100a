/*
 * Opens an artifact payload, either borrowed bytes in memory or a regular file held by descriptor,
 * takes its size once, and computes its BLAKE3 digest in kChunk-sized pieces while reporting
 * progress. Both paths send a report at zero before any data and one after each piece. For a file,
 * hash rewinds the descriptor before and after reading, so whoever reads fd() next starts at byte
 * zero.
 */
#include "payload.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "vorelcore_error/text.hpp"

namespace voreldeploy_adapters::payload {

using vorelcore_crypto::hash::Blake3Hasher;
using vorelcore_crypto::hash::ContentHash;

AdapterError io_error(int code) { return Io{vorelcore_error::os_error_text(code)}; }

AdapterError file_error(const vorelcore_fs::Error& error) {
    // NotRegularFile carries no meaningful OS code, so it gets fixed text; every other kind is
    // turned into text from its code.
    if (error.kind == vorelcore_fs::Error::Kind::NotRegularFile) return Io{"not a regular file"};
    return io_error(error.code);
}

// Hashes from the descriptor's current offset until read_some returns zero. A failed read discards
// the partial digest.
AdapterResult<ContentHash> hash_fd(int fd, ProgressPhase phase, std::uint64_t total, const Reporter& report) {
    Blake3Hasher hasher;
    std::vector<std::uint8_t> buffer(kChunk);
    std::uint64_t done = 0;
    report(phase, 0, total);
    for (;;) {
        auto n = vorelcore_fs::read_some(fd, buffer);
        if (!n) return std::unexpected(io_error(n.error().code));
        if (*n == 0) break;
        hasher.update(std::span<const std::uint8_t>(buffer.data(), *n));
        done += *n;
        report(phase, done, total);
    }
    return hasher.finalize();
}

// The null observer makes every report a no-op, so the phase and total passed here never reach
// anyone.
AdapterResult<ContentHash> hash_fd(int fd) { return hash_fd(fd, ProgressPhase::VerifyingWritten, 0, Reporter(nullptr)); }

AdapterResult<Payload> Payload::open(const ArtifactPayload& payload) {
    Payload opened;
    if (const auto* bytes = std::get_if<PayloadBytes>(&payload)) {
        opened.bytes_ = bytes->bytes;
        opened.size_ = bytes->bytes.size();
        return opened;
    }
    auto file = vorelcore_fs::open_regular(std::get<PayloadFile>(payload).path);
    if (!file) return std::unexpected(file_error(file.error()));
    struct stat st {};
    // The size comes from the opened descriptor rather than the path, so it describes the same
    // file that is later hashed and read.
    if (::fstat(file->get(), &st) != 0) return std::unexpected(io_error(errno));
    opened.size_ = static_cast<std::uint64_t>(st.st_size);
    opened.file_.emplace(std::move(*file));
    return opened;
}

AdapterResult<ContentHash> Payload::hash(const Reporter& report) {
    if (file_) {
        // An earlier read may have moved the offset. The second rewind runs only after a
        // successful hash, because a failure is returned as is.
        if (::lseek(file_->get(), 0, SEEK_SET) != 0) return std::unexpected(io_error(errno));
        auto hash = hash_fd(file_->get(), ProgressPhase::HashingPayload, size_, report);
        if (hash && ::lseek(file_->get(), 0, SEEK_SET) != 0) return std::unexpected(io_error(errno));
        return hash;
    }
    // In memory: hashed in the same chunks, so that progress comes alike.
    Blake3Hasher hasher;
    std::uint64_t done = 0;
    report(ProgressPhase::HashingPayload, 0, size_);
    // For 600 KiB in memory, the reports come at 0, 256 KiB, 512 KiB and 600 KiB. An empty payload
    // reports only 0 of 0.
    for (auto rest = bytes_; !rest.empty();) {
        const auto chunk = rest.first(std::min(rest.size(), kChunk));
        hasher.update(chunk);
        rest = rest.subspan(chunk.size());
        done += chunk.size();
        report(ProgressPhase::HashingPayload, done, size_);
    }
    return hasher.finalize();
}

}  // namespace voreldeploy_adapters::payload
