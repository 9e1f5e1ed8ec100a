#include "voreldeploy_adapters/local_fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "payload.hpp"
#include "releases.hpp"
#include "vorelcore_error/text.hpp"
#include "vorelcore_error/try.hpp"
#include "vorelcore_fs/fs.hpp"

namespace voreldeploy_adapters::local_fs {

namespace fs = std::filesystem;
using vorelcore_crypto::hash::ContentHash;
using voreldeploy_contracts::run::Applied;
using voreldeploy_contracts::run::Failed;
using voreldeploy_contracts::run::StepOutcome;
using voreldeploy_contracts::run::Verified;
using voreldeploy_contracts::target::TargetType;
using namespace voreldeploy_contracts::plan;

namespace {

using vorelcore_fs::Fd;
using ArtifactId = voreldeploy_contracts::ids::ArtifactId;

// An ACTIVE file larger than this cannot hold an artifact id.
constexpr std::size_t kMaxActiveBytes = 4096;

const std::string kActive = "ACTIVE";
const std::string kActiveTemp = ".ACTIVE.tmp";
const std::string kReleases = "releases";

using payload::io_error;
using payload::Reporter;

AdapterError corrupt_active() { return CorruptState{"ACTIVE pointer is not a valid artifact id"}; }

// A file operation's failure on `path`. A link where the layout holds a
// directory or a file is state this adapter never writes: it is refused,
// naming the path, and never followed.
AdapterError fs_error(const vorelcore_fs::Error& error, const fs::path& path) {
    if (error.kind == vorelcore_fs::Error::Kind::SymbolicLink) {
        return CorruptState{path.string() + " is a symbolic link; links in a target directory are never followed"};
    }
    return payload::file_error(error);
}

// A release file is written out to the disk in stretches of this size.
constexpr std::uint64_t kStretch = std::uint64_t{8} << 20;

// Starts writing a file being filled to disk as it grows, a stretch at a
// time. Left alone, the kernel would hold the whole copy in memory and only
// begin writing it when the file is flushed, so all of the write would be
// waited for at the end; started early, it proceeds while the rest is
// copied and read back. Only a hint: the flush before the file is published
// is what makes it durable.
class EarlyWriteback {
public:
    explicit EarlyWriteback(int fd) : fd_(fd) {}
    void wrote(std::size_t bytes) {
        written_ += bytes;
        if (written_ - started_ < kStretch) return;
        start(written_);
    }
    // Starts whatever is not started yet.
    void finish() { start(written_); }
    std::uint64_t written() const { return written_; }

private:
    void start(std::uint64_t end) {
        if (end > started_) {
            ::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(end - started_),
                              SYNC_FILE_RANGE_WRITE);
        }
        started_ = end;
    }
    int fd_;
    std::uint64_t written_ = 0;
    std::uint64_t started_ = 0;
};

// Copies what is left to read from `in` to `out`, in the kernel when it
// can, reported as Writing of `total` bytes.
[[nodiscard]] AdapterResult<void> copy_fd_to(int in, int out, EarlyWriteback& writeback, std::uint64_t total,
                                             const Reporter& report) {
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, payload::kChunk * 4, 0);
        if (n > 0) {
            writeback.wrote(static_cast<std::size_t>(n));
            report(ProgressPhase::Writing, writeback.written(), total);
            continue;
        }
        if (n == 0) return {};
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
            return std::unexpected(io_error(errno));
        }
        break;  // not possible between these files: copy through a buffer from here on
    }
    std::vector<std::uint8_t> buffer(payload::kChunk);
    for (;;) {
        auto n = vorelcore_fs::read_some(in, buffer);
        if (!n) return std::unexpected(io_error(n.error().code));
        if (*n == 0) return {};
        if (auto written = vorelcore_fs::write_all(out, std::span<const std::uint8_t>(buffer.data(), *n)); !written) {
            return std::unexpected(io_error(written.error().code));
        }
        writeback.wrote(*n);
        report(ProgressPhase::Writing, writeback.written(), total);
    }
}

// Writes the payload to `out`, reported as Writing; returns how many
// bytes that was.
[[nodiscard]] AdapterResult<std::uint64_t> write_payload(const payload::Payload& source, int out,
                                                        const Reporter& report) {
    EarlyWriteback writeback(out);
    report(ProgressPhase::Writing, 0, source.size());
    if (source.fd() >= 0) {
        VOREL_TRY(copy_fd_to(source.fd(), out, writeback, source.size(), report));
    } else {
        for (auto rest = source.bytes(); !rest.empty();) {
            const auto chunk = rest.first(std::min(rest.size(), payload::kChunk));
            if (auto written = vorelcore_fs::write_all(out, chunk); !written) {
                return std::unexpected(io_error(written.error().code));
            }
            rest = rest.subspan(chunk.size());
            writeback.wrote(chunk.size());
            report(ProgressPhase::Writing, writeback.written(), source.size());
        }
    }
    writeback.finish();
    return writeback.written();
}

// Waits until the first `size` bytes of `fd` are written out to the disk,
// a stretch at a time, reported as Flushing. The flush that publishes the
// file (which also writes its size and empties the disk's cache) is what
// makes it durable; waiting here first only lets the wait be seen.
[[nodiscard]] AdapterResult<void> wait_for_write_out(int fd, std::uint64_t size, const Reporter& report) {
    report(ProgressPhase::Flushing, 0, size);
    for (std::uint64_t done = 0; done < size;) {
        const std::uint64_t stretch = std::min(kStretch, size - done);
        if (::sync_file_range(fd, static_cast<off_t>(done), static_cast<off_t>(stretch),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_error(errno));
        }
        done += stretch;
        report(ProgressPhase::Flushing, done, size);
    }
    return {};
}

std::string release_name(const ArtifactId& id) { return id.to_string() + ".bin"; }

// A directory of the layout, opened: names in it are looked up relative to
// the descriptor, never through a link; `path` is only for messages.
struct OpenDir {
    Fd fd;
    fs::path path;

    fs::path operator/(const std::string& name) const { return path / name; }
};

// The root, made (durably) when missing. A root that is a link is refused.
AdapterResult<OpenDir> make_root(const fs::path& root) {
    if (auto made = vorelcore_fs::make_directories(root); !made) return std::unexpected(fs_error(made.error(), root));
    auto fd = vorelcore_fs::open_directory(root, vorelcore_fs::Links::Refuse);
    if (!fd) return std::unexpected(fs_error(fd.error(), root));
    return OpenDir{std::move(*fd), root};
}

// The root as it is, for reading; nullopt when there is none.
AdapterResult<std::optional<OpenDir>> existing_root(const fs::path& root) {
    auto fd = vorelcore_fs::open_directory(root, vorelcore_fs::Links::Refuse);
    if (!fd) {
        if (fd.error().is_os(ENOENT)) return std::nullopt;
        return std::unexpected(fs_error(fd.error(), root));
    }
    return OpenDir{std::move(*fd), root};
}

// Locks the root against every other process writing into it, waiting
// for one that holds it; the lock goes when the descriptor is closed.
AdapterResult<void> lock(const OpenDir& root) {
    if (auto locked = vorelcore_fs::lock_exclusive(root.fd.get()); !locked) {
        return std::unexpected(fs_error(locked.error(), root.path));
    }
    return {};
}

// The root, made when missing, and locked.
AdapterResult<OpenDir> lock_root(const fs::path& root) {
    auto dir = make_root(root);
    if (!dir) return dir;
    if (auto locked = lock(*dir); !locked) return std::unexpected(std::move(locked.error()));
    return dir;
}

// `releases`, made (durably) when missing.
AdapterResult<OpenDir> make_releases(const OpenDir& root) {
    const fs::path path = root / kReleases;
    if (auto made = vorelcore_fs::make_directory_at(root.fd.get(), kReleases); !made) {
        return std::unexpected(fs_error(made.error(), path));
    }
    auto fd = vorelcore_fs::open_directory_at(root.fd.get(), kReleases);
    if (!fd) return std::unexpected(fs_error(fd.error(), path));
    return OpenDir{std::move(*fd), path};
}

// `releases` as it is; nullopt when there is none (or a file has its name:
// no release can be in it).
AdapterResult<std::optional<OpenDir>> existing_releases(const OpenDir& root) {
    const fs::path path = root / kReleases;
    auto fd = vorelcore_fs::open_directory_at(root.fd.get(), kReleases);
    if (!fd) {
        if (fd.error().is_os(ENOENT) || fd.error().is_os(ENOTDIR)) return std::nullopt;
        return std::unexpected(fs_error(fd.error(), path));
    }
    return OpenDir{std::move(*fd), path};
}

// Whether `dir` (when there is one) holds `name`; a link there is refused.
AdapterResult<bool> holds_file(const std::optional<OpenDir>& dir, const std::string& name) {
    if (!dir) return false;
    auto st = vorelcore_fs::stat_at(dir->fd.get(), name);
    if (!st) {
        if (st.error().is_os(ENOENT)) return false;
        return std::unexpected(fs_error(st.error(), *dir / name));
    }
    if (S_ISLNK(st->st_mode)) return std::unexpected(fs_error({vorelcore_fs::Error::Kind::SymbolicLink, 0}, *dir / name));
    return true;
}

AdapterResult<void> refuse_link(const OpenDir& dir, const std::string& name) {
    if (auto checked = vorelcore_fs::refuse_link_at(dir.fd.get(), name); !checked) {
        return std::unexpected(fs_error(checked.error(), dir / name));
    }
    return {};
}

AdapterResult<ContentHash> hash_file_at(const OpenDir& dir, const std::string& name) {
    auto fd = vorelcore_fs::open_regular_at(dir.fd.get(), name);
    if (!fd) return std::unexpected(fs_error(fd.error(), dir / name));
    return payload::hash_fd(fd->get());
}

AdapterResult<std::optional<ArtifactId>> read_active_in(const OpenDir& root) {
    auto fd = vorelcore_fs::open_regular_at(root.fd.get(), kActive);
    if (!fd) {
        if (fd.error().is_os(ENOENT)) return std::nullopt;
        return std::unexpected(fs_error(fd.error(), root / kActive));
    }
    auto text = vorelcore_fs::read_all(fd->get(), kMaxActiveBytes);
    if (!text) {
        if (text.error().kind == vorelcore_fs::Error::Kind::TooLarge) return std::unexpected(corrupt_active());
        return std::unexpected(fs_error(text.error(), root / kActive));
    }
    return parse_active_pointer(*text);
}

// Replaces ACTIVE; the caller holds the root's lock.
AdapterResult<void> write_active_in(const OpenDir& root, const std::optional<ArtifactId>& id) {
    if (auto checked = refuse_link(root, kActive); !checked) return checked;
    const std::string text = id ? id->to_string() : std::string();
    if (auto replaced = vorelcore_fs::replace_at(root.fd.get(), kActive, kActiveTemp, text, 0644); !replaced) {
        return std::unexpected(fs_error(replaced.error(), root / kActiveTemp));
    }
    return {};
}

AdapterResult<void> check_target(const voreldeploy_contracts::target::DeployTarget& target) {
    return releases::check_target(target, TargetType::LocalFilesystem);
}

using releases::is_health_step;
using releases::is_unsupported_step;
using releases::step_artifact;

}  // namespace

AdapterResult<std::optional<voreldeploy_contracts::ids::ArtifactId>> parse_active_pointer(std::string_view text) {
    if (text.size() > kMaxActiveBytes) return std::unexpected(CorruptState{"ACTIVE pointer is not a valid artifact id"});
    if (vorelcore_error::check_utf8(text)) return std::unexpected(Io{"stream did not contain valid UTF-8"});
    const std::string_view trimmed = vorelcore_error::trim_unicode_whitespace(text);
    if (trimmed.empty()) return std::nullopt;
    auto id = voreldeploy_contracts::ids::ArtifactId::parse(trimmed);
    if (!id) return std::unexpected(CorruptState{"ACTIVE pointer is not a valid artifact id"});
    return *id;
}

AdapterResult<StepOutcome> LocalFilesystemAdapter::verify_active() const {
    auto root = existing_root(root_);
    if (!root) return std::unexpected(std::move(root.error()));
    if (!*root) return Failed{"no active release on this target"};
    auto active = read_active_in(**root);
    if (!active) return std::unexpected(std::move(active.error()));
    if (!*active) return Failed{"no active release on this target"};
    auto releases = existing_releases(**root);
    if (!releases) return std::unexpected(std::move(releases.error()));
    const std::string name = release_name(**active);
    if (const auto recorded = applied_.find(**active); recorded != applied_.end()) {
        if (!*releases) return std::unexpected(io_error(ENOENT));
        auto hash = hash_file_at(**releases, name);
        if (!hash) return std::unexpected(std::move(hash.error()));
        if (!hash->ct_eq(recorded->second)) return Failed{"active release digest no longer matches what was applied"};
        return Verified{};
    }
    auto present = holds_file(*releases, name);
    if (!present) return std::unexpected(std::move(present.error()));
    if (!*present) return Failed{"active release is not present on disk"};
    return Verified{};
}

AdapterResult<StepOutcome> LocalFilesystemAdapter::apply_artifact(const AdapterRequest& request) {
    VOREL_ASSIGN_OR_RETURN(const auto artifact, step_artifact(request));
    if (request.payload == nullptr) return std::unexpected(MissingPayload{});
    const auto& declared = artifact->artifact_hash;
    const ArtifactId& id = artifact->id;

    // Each phase below says what it guarantees by the time the next begins.
    // 1. Hashing: a payload file is opened once and hashed through that
    //    descriptor; nothing is written for bytes that do not match their
    //    declared digest.
    const Reporter report(request.progress);
    VOREL_ASSIGN_OR_RETURN(auto source, payload::Payload::open(*request.payload));
    VOREL_ASSIGN_OR_RETURN(const ContentHash payload_hash, source.hash(report));
    if (!payload_hash.ct_eq(declared)) return Failed{"artifact payload does not match its declared digest"};

    // From here on this process alone writes into the root; another one
    // waits until the release is published and activated.
    VOREL_ASSIGN_OR_RETURN(const auto root, lock_root(root_));
    VOREL_TRY(refuse_link(root, kActive));
    VOREL_ASSIGN_OR_RETURN(const auto releases, make_releases(root));
    const std::string name = release_name(id);
    VOREL_TRY(refuse_link(releases, name));

    // 2. Writing: the same descriptor is copied to a temporary name, which
    //    is removed on every way out until it is published (and on SIGINT,
    //    SIGTERM, SIGHUP). Its write-out to the disk starts as it grows.
    const std::string temp_name = "." + id.to_string() + ".tmp";
    auto temp = vorelcore_fs::TempFile::create(releases.fd.get(), temp_name, 0644);
    if (!temp) return std::unexpected(fs_error(temp.error(), releases / temp_name));
    VOREL_ASSIGN_OR_RETURN(const std::uint64_t written, write_payload(source, temp->fd(), report));

    // 3. Verifying what landed, while the disk writes it: the payload could
    //    have changed between hashing and copying, or the write could have
    //    gone wrong, so the temporary file is read back and hashed again.
    //    The release's name never holds bytes that do not match.
    if (::lseek(temp->fd(), 0, SEEK_SET) != 0) return std::unexpected(io_error(errno));
    VOREL_ASSIGN_OR_RETURN(const ContentHash landed,
                           payload::hash_fd(temp->fd(), ProgressPhase::VerifyingWritten, written, report));
    if (!landed.ct_eq(declared)) return Failed{"materialised artifact failed post-write digest verification"};

    // 4. Flushing, then publishing: the bytes and the file's size reach the
    //    disk before the file is renamed to the release's name, and the
    //    rename reaches it before ACTIVE is replaced, so ACTIVE only ever
    //    names bytes that are on the disk.
    VOREL_TRY(wait_for_write_out(temp->fd(), written, report));
    if (auto published = temp->publish(name); !published) return std::unexpected(io_error(published.error().code));

    VOREL_ASSIGN_OR_RETURN(const auto previous, read_active_in(root));
    VOREL_TRY(write_active_in(root, id));
    applied_.insert_or_assign(id, declared);
    history_.push_back(previous);
    return Applied{};
}

AdapterResult<StepOutcome> LocalFilesystemAdapter::apply(const AdapterRequest& request) {
    if (auto ok = check_target(request.target); !ok) return std::unexpected(std::move(ok.error()));
    if (std::holds_alternative<ValidateTarget>(request.step)) {
        if (auto root = make_root(root_); !root) return std::unexpected(std::move(root.error()));
        return Applied{};
    }
    if (is_health_step(request.step)) return verify_active();
    if (is_unsupported_step(request.step)) return std::unexpected(UnsupportedStep{std::string(step_label(request.step))});
    return apply_artifact(request);
}

AdapterResult<StepOutcome> LocalFilesystemAdapter::verify(const AdapterRequest& request) const {
    if (auto ok = check_target(request.target); !ok) return std::unexpected(std::move(ok.error()));
    if (std::holds_alternative<ValidateTarget>(request.step) || is_health_step(request.step)) return verify_active();
    if (is_unsupported_step(request.step)) return std::unexpected(UnsupportedStep{std::string(step_label(request.step))});

    auto artifact = step_artifact(request);
    if (!artifact) return std::unexpected(std::move(artifact.error()));
    const Failed missing{"no materialised artifact found on disk for this id"};
    auto root = existing_root(root_);
    if (!root) return std::unexpected(std::move(root.error()));
    if (!*root) return missing;
    auto releases = existing_releases(**root);
    if (!releases) return std::unexpected(std::move(releases.error()));
    const std::string name = release_name((*artifact)->id);
    auto present = holds_file(*releases, name);
    if (!present) return std::unexpected(std::move(present.error()));
    if (!*present) return missing;
    auto hash = hash_file_at(**releases, name);
    if (!hash) return std::unexpected(std::move(hash.error()));
    if (!hash->ct_eq((*artifact)->artifact_hash)) return Failed{"materialised artifact digest does not match the declared hash"};
    return Verified{};
}

AdapterResult<void> LocalFilesystemAdapter::rollback(const voreldeploy_contracts::target::DeployTarget& target) {
    if (auto ok = check_target(target); !ok) return ok;
    if (history_.empty()) return std::unexpected(NothingToRollBack{});
    const std::optional<ArtifactId> previous = history_.back();
    history_.pop_back();
    if (!previous) {
        auto root = lock_root(root_);
        if (!root) return std::unexpected(std::move(root.error()));
        return write_active_in(*root, std::nullopt);
    }
    const auto recorded = applied_.find(*previous);
    if (recorded == applied_.end()) return std::unexpected(NothingToRollBack{});

    auto root = existing_root(root_);
    if (!root) return std::unexpected(std::move(root.error()));
    if (!*root) return std::unexpected(RollbackTargetMissing{});
    if (auto locked = lock(**root); !locked) return locked;
    auto releases = existing_releases(**root);
    if (!releases) return std::unexpected(std::move(releases.error()));
    const std::string name = release_name(*previous);
    auto present = holds_file(*releases, name);
    if (!present) return std::unexpected(std::move(present.error()));
    if (!*present) return std::unexpected(RollbackTargetMissing{});
    auto hash = hash_file_at(**releases, name);
    if (!hash) return std::unexpected(std::move(hash.error()));
    if (!hash->ct_eq(recorded->second)) return std::unexpected(RollbackTargetCorrupted{});
    return write_active_in(**root, *previous);
}

}  // namespace voreldeploy_adapters::local_fs
