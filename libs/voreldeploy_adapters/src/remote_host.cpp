#include "voreldeploy_adapters/remote_host.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "payload.hpp"
#include "releases.hpp"
#include "vorelcore_error/text.hpp"
#include "vorelcore_error/try.hpp"
#include "voreldeploy_adapters/local_fs.hpp"

namespace voreldeploy_adapters::remote_host {

using vorelcore_crypto::hash::Blake3Hasher;
using vorelcore_crypto::hash::ContentHash;
using voreldeploy_contracts::run::Applied;
using voreldeploy_contracts::run::Failed;
using voreldeploy_contracts::run::StepOutcome;
using voreldeploy_contracts::target::TargetType;
using namespace voreldeploy_contracts::plan;
using ArtifactId = voreldeploy_contracts::ids::ArtifactId;

namespace {

// An ACTIVE file larger than this cannot hold an artifact id.
constexpr std::size_t kMaxActiveBytes = 4096;
constexpr std::uint32_t kFileMode = 0644;
constexpr std::uint32_t kDirectoryMode = 0755;

AdapterError corrupt_active() { return CorruptState{"ACTIVE pointer is not a valid artifact id"}; }

// The next bytes of an opened payload, for the upload, counted for the
// progress reports; a read error is kept for `error()`.
class PayloadReader {
public:
    explicit PayloadReader(const payload::Payload& payload) : payload_(payload) {}

    // How many bytes went into `buffer`, 0 at the end, nullopt on an error.
    std::optional<std::size_t> read(std::span<std::uint8_t> buffer) {
        if (payload_.fd() < 0) {
            const auto bytes = payload_.bytes();
            const std::size_t n = std::min<std::size_t>(buffer.size(), bytes.size() - offset_);
            std::memcpy(buffer.data(), bytes.data() + offset_, n);
            offset_ += n;
            return n;
        }
        for (;;) {
            const ssize_t n = ::read(payload_.fd(), buffer.data(), buffer.size());
            if (n >= 0) {
                offset_ += static_cast<std::uint64_t>(n);
                return static_cast<std::size_t>(n);
            }
            if (errno == EINTR) continue;
            error_ = errno;
            return std::nullopt;
        }
    }
    std::uint64_t done() const { return offset_; }
    bool failed() const { return error_ != 0; }
    AdapterError error() const { return payload::io_error(error_); }

private:
    const payload::Payload& payload_;
    std::uint64_t offset_ = 0;
    int error_ = 0;
};

std::string parent_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// The host, the open session and what this adapter value applied.
class RemoteHostAdapter::Remote final : public releases::ReleaseStore {
public:
    Remote(hosts::RemoteHost host, ssh::Options options) : host_(std::move(host)), options_(std::move(options)) {}

    const hosts::RemoteHost& host() const { return host_; }
    releases::Activations& activations() { return activations_; }

    // The session, opened on first use.
    AdapterResult<sftp::Client*> client() {
        if (session_) return &session_->client;
        auto known = ssh::KnownHosts::create(host_);
        if (!known) return std::unexpected(Io{"writing a private known_hosts file: " + known.error()});
        auto client = ssh::connect(host_, known->file(), options_);
        if (!client) return std::unexpected(connection_error(client.error()));
        session_.emplace(Session{std::move(*known), std::move(*client)});
        return &session_->client;
    }

    // A connection that failed is not used again; the next operation opens
    // a new one.
    template <class T>
    AdapterResult<T> settle(AdapterResult<T> result) {
        if (!result && result.error().template is<Connection>()) session_.reset();
        return result;
    }

    AdapterResult<void> make_root() {
        VOREL_TRY(client());
        const std::string& root = host_.root.as_str();
        auto found = inspect(root);
        if (!found) return std::unexpected(std::move(found.error()));
        if (*found) {
            if ((*found)->is_directory()) return {};
            return std::unexpected(Io{shown(root) + ": not a directory"});
        }
        // Every missing directory above the root, as `mkdir -p` would; the
        // directories above it are the host's own and may be links.
        for (std::size_t at = root.find('/', 1); at != std::string::npos; at = root.find('/', at + 1)) {
            const std::string parent = root.substr(0, at);
            auto above = session_->client.lstat(parent);
            if (!above) return std::unexpected(error_on(above.error(), parent));
            if (*above) continue;
            if (auto made = make_directory(parent); !made) return made;
        }
        return make_directory(root);
    }

    // `releases` under a root that exists.
    AdapterResult<void> make_releases() { return make_directory(releases_path()); }

    AdapterResult<std::optional<ArtifactId>> read_active() override {
        VOREL_TRY(client());
        auto root = inspect(host_.root.as_str());
        if (!root) return std::unexpected(std::move(root.error()));
        if (!*root) return std::nullopt;
        const std::string active = host_.root.join("ACTIVE");
        auto found = inspect(active);
        if (!found) return std::unexpected(std::move(found.error()));
        if (!*found) return std::nullopt;
        if (!(*found)->is_regular()) return std::unexpected(Io{shown(active) + ": not a regular file"});
        if ((*found)->size.value_or(0) > kMaxActiveBytes) return std::unexpected(corrupt_active());
        std::string text;
        auto read = read_file(active, kMaxActiveBytes, [&](std::span<const std::uint8_t> bytes) {
            text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            return true;
        });
        if (!read) return std::unexpected(std::move(read.error()));
        return local_fs::parse_active_pointer(text);
    }

    AdapterResult<void> write_active(const std::optional<ArtifactId>& id) override {
        if (auto made = make_root(); !made) return made;
        const std::string active = host_.root.join("ACTIVE");
        VOREL_TRY(inspect(active));
        const std::string text = id ? id->to_string() : std::string();
        std::size_t sent = 0;
        const std::string temp = host_.root.join(".ACTIVE.tmp");
        auto uploaded = upload(temp, [&](std::span<std::uint8_t> buffer) {
            const std::size_t n = std::min(buffer.size(), text.size() - sent);
            std::memcpy(buffer.data(), text.data() + sent, n);
            sent += n;
            return n;
        });
        if (!uploaded) return uploaded;
        return rename(temp, active);
    }

    AdapterResult<bool> holds_release(const ArtifactId& id) override {
        VOREL_ASSIGN_OR_RETURN(const auto found, inspect_release(id));
        return found.has_value();
    }

    AdapterResult<ContentHash> hash_release(const ArtifactId& id) override {
        auto found = inspect_release(id);
        if (!found) return std::unexpected(std::move(found.error()));
        const std::string path = release_path(id);
        if (!*found) return std::unexpected(Io{shown(path) + ": " + sftp::status_text(sftp::Status::NoSuchFile)});
        if (!(*found)->is_regular()) return std::unexpected(Io{shown(path) + ": not a regular file"});
        return hash_file(path);
    }

    AdapterResult<StepOutcome> apply_artifact(const AdapterRequest& request) {
        VOREL_ASSIGN_OR_RETURN(const auto* artifact, releases::step_artifact(request));
        if (request.payload == nullptr) return std::unexpected(MissingPayload{});
        const ContentHash& declared = artifact->artifact_hash;
        const ArtifactId& id = artifact->id;

        // Nothing is sent, and no connection made, for bytes that do not
        // match their declared digest.
        VOREL_ASSIGN_OR_RETURN(payload::Payload opened, payload::Payload::open(*request.payload));
        const payload::Reporter report(request.progress);
        VOREL_ASSIGN_OR_RETURN(const ContentHash payload_hash, opened.hash(report));
        if (!payload_hash.ct_eq(declared)) return Failed{"artifact payload does not match its declared digest"};

        VOREL_TRY(make_root());
        VOREL_TRY(inspect(host_.root.join("ACTIVE")));
        VOREL_TRY(make_releases());
        const std::string release = release_path(id);
        VOREL_TRY(inspect(release));

        const std::string temp = releases_path() + "/." + id.to_string() + ".tmp";
        PayloadReader reader(opened);
        report(ProgressPhase::Writing, 0, opened.size());
        auto uploaded = upload(temp, [&](std::span<std::uint8_t> buffer) {
            const auto n = reader.read(buffer);
            report(ProgressPhase::Writing, reader.done(), opened.size());
            return n.value_or(sftp::Client::kStop);
        });
        if (!uploaded) return std::unexpected(reader.failed() ? reader.error() : std::move(uploaded.error()));

        // The payload could have changed between hashing and sending, or
        // the bytes could have been damaged on the way or on the host's
        // disk: what landed is read back and checked before it gets the
        // release's name, so that name never holds bytes that do not match.
        auto landed = hash_file(temp, &report, opened.size());
        if (!landed) {
            discard(temp);
            return std::unexpected(std::move(landed.error()));
        }
        if (!landed->ct_eq(declared)) {
            discard(temp);
            return Failed{"materialised artifact failed post-write digest verification"};
        }
        if (auto renamed = rename(temp, release); !renamed) {
            discard(temp);
            return std::unexpected(std::move(renamed.error()));
        }
        VOREL_TRY(activations_.activate(*this, id, declared));
        return Applied{};
    }

private:
    struct Session {
        ssh::KnownHosts known;  // outlives the client, which ends ssh
        sftp::Client client;
    };

    std::string releases_path() const { return host_.root.join("releases"); }
    std::string release_path(const ArtifactId& id) const { return releases_path() + "/" + id.to_string() + ".bin"; }

    // How a remote path reads in messages: "{host}:{path}".
    std::string shown(const std::string& path) const {
        return vorelcore_error::plain_or_quoted(host_.name.as_str() + ":" + path);
    }

    AdapterError connection_error(const sftp::Error& error) const { return Connection{host_.name.as_str(), error.text}; }

    // A failed request on `path`: a refusal is the host's file-system error
    // (a bare "failure" sharpened when the file system is full or
    // read-only); anything else is the connection's.
    AdapterError error_on(const sftp::Error& error, const std::string& path) {
        if (error.kind != sftp::Error::Kind::Refused) return connection_error(error);
        return Io{shown(path) + ": " + session_->client.explain(error, parent_of(path)).text};
    }

    // What has the name, the name itself (a link is never followed, and is
    // refused); nullopt when nothing has it.
    AdapterResult<std::optional<sftp::Attributes>> inspect(const std::string& path) {
        auto found = session_->client.lstat(path);
        if (!found) return std::unexpected(error_on(found.error(), path));
        if (*found && (*found)->is_link()) {
            return std::unexpected(
                CorruptState{shown(path) + " is a symbolic link; links in a target directory are never followed"});
        }
        return *found;
    }

    // The release file's attributes, when the root, `releases` and the file
    // all exist; a link at any of the three is refused.
    AdapterResult<std::optional<sftp::Attributes>> inspect_release(const ArtifactId& id) {
        VOREL_TRY(client());
        for (const std::string& directory : {host_.root.as_str(), releases_path()}) {
            auto found = inspect(directory);
            if (!found) return std::unexpected(std::move(found.error()));
            if (!*found || !(*found)->is_directory()) return std::nullopt;
        }
        return inspect(release_path(id));
    }

    // Makes the directory unless it exists; one that exists must be a
    // directory, and not a link.
    AdapterResult<void> make_directory(const std::string& path) {
        auto found = inspect(path);
        if (!found) return std::unexpected(std::move(found.error()));
        if (*found) {
            if ((*found)->is_directory()) return {};
            return std::unexpected(Io{shown(path) + ": not a directory"});
        }
        auto made = session_->client.mkdir(path, kDirectoryMode);
        if (!made) {
            // Made meanwhile by someone else is as good.
            auto again = session_->client.lstat(path);
            if (again && *again && (*again)->is_directory()) return {};
            return std::unexpected(error_on(made.error(), path));
        }
        return {};
    }

    // Removes a temporary file after a failure; a failure to remove it is
    // ignored (the next upload replaces it).
    void discard(const std::string& path) {
        if (session_) (void)session_->client.remove(path);
    }

    // Writes a new file at `temp` with what `source` yields and has the
    // host flush it to disk. Anything already at `temp` is removed first,
    // and the file is created exclusively, so a link planted there is
    // never followed. A failure removes the file.
    AdapterResult<void> upload(const std::string& temp, const sftp::Client::Source& source) {
        sftp::Client& client = session_->client;
        if (auto removed = client.remove(temp); !removed && !removed.error().refused(sftp::Status::NoSuchFile)) {
            return std::unexpected(error_on(removed.error(), temp));
        }
        auto handle = client.open(temp, sftp::kWrite | sftp::kCreate | sftp::kExclusive, kFileMode);
        if (!handle) return std::unexpected(error_on(handle.error(), temp));
        auto written = client.write_all(*handle, source);
        std::optional<sftp::Result<void>> synced;
        if (written) synced = client.fsync(*handle);
        auto closed = client.close(*handle);
        std::optional<sftp::Error> failure;
        if (!written) failure = written.error();
        else if (!*synced) failure = synced->error();
        else if (!closed) failure = closed.error();
        if (!failure) return {};
        // A source that stopped knows why; the caller reports it.
        AdapterError error = failure->kind == sftp::Error::Kind::Aborted ? AdapterError(Io{"upload stopped"})
                                                                          : error_on(*failure, temp);
        discard(temp);
        return std::unexpected(std::move(error));
    }

    // Reads the file at `path` whole; more than `limit` bytes is a corrupt
    // ACTIVE (the only file read with a limit).
    AdapterResult<void> read_file(const std::string& path, std::uint64_t limit, const sftp::Client::Sink& sink) {
        sftp::Client& client = session_->client;
        auto handle = client.open(path, sftp::kRead, 0);
        if (!handle) return std::unexpected(error_on(handle.error(), path));
        auto read = client.read_all(*handle, sink, limit);
        auto closed = client.close(*handle);
        if (!read) {
            if (read.error().kind == sftp::Error::Kind::Aborted) return std::unexpected(corrupt_active());
            return std::unexpected(error_on(read.error(), path));
        }
        if (!closed) return std::unexpected(error_on(closed.error(), path));
        return {};
    }

    // BLAKE3 of the remote file; reported as VerifyingWritten of `total`
    // bytes when there is a reporter.
    AdapterResult<ContentHash> hash_file(const std::string& path, const payload::Reporter* report = nullptr,
                                         std::uint64_t total = 0) {
        Blake3Hasher hasher;
        std::uint64_t done = 0;
        if (report != nullptr) (*report)(ProgressPhase::VerifyingWritten, 0, total);
        auto read = read_file(path, UINT64_MAX, [&](std::span<const std::uint8_t> bytes) {
            hasher.update(bytes);
            done += bytes.size();
            if (report != nullptr) (*report)(ProgressPhase::VerifyingWritten, done, total);
            return true;
        });
        if (!read) return std::unexpected(std::move(read.error()));
        return hasher.finalize();
    }

    AdapterResult<void> rename(const std::string& from, const std::string& to) {
        if (auto renamed = session_->client.rename_replacing(from, to); !renamed) {
            return std::unexpected(error_on(renamed.error(), to));
        }
        return {};
    }

    hosts::RemoteHost host_;
    ssh::Options options_;
    std::optional<Session> session_;
    releases::Activations activations_;
};

RemoteHostAdapter::RemoteHostAdapter(hosts::RemoteHost host, ssh::Options options)
    : remote_(std::make_unique<Remote>(std::move(host), std::move(options))) {}

RemoteHostAdapter::~RemoteHostAdapter() = default;

const hosts::RemoteHost& RemoteHostAdapter::host() const { return remote_->host(); }

AdapterResult<ActiveRelease> RemoteHostAdapter::read_active_release() const {
    return remote_->settle(releases::read_active_release(*remote_));
}

AdapterResult<StepOutcome> RemoteHostAdapter::apply(const AdapterRequest& request) {
    VOREL_TRY(releases::check_target(request.target, TargetType::VorelOsNode));
    if (std::holds_alternative<ValidateTarget>(request.step)) {
        auto made = remote_->settle(remote_->make_root());
        if (!made) return std::unexpected(std::move(made.error()));
        return Applied{};
    }
    if (releases::is_health_step(request.step)) {
        return remote_->settle(remote_->activations().verify_active(*remote_));
    }
    if (releases::is_unsupported_step(request.step)) return std::unexpected(releases::unsupported(request.step));
    return remote_->settle(remote_->apply_artifact(request));
}

AdapterResult<StepOutcome> RemoteHostAdapter::verify(const AdapterRequest& request) const {
    VOREL_TRY(releases::check_target(request.target, TargetType::VorelOsNode));
    if (std::holds_alternative<ValidateTarget>(request.step) || releases::is_health_step(request.step)) {
        return remote_->settle(remote_->activations().verify_active(*remote_));
    }
    if (releases::is_unsupported_step(request.step)) return std::unexpected(releases::unsupported(request.step));
    auto artifact = releases::step_artifact(request);
    if (!artifact) return std::unexpected(std::move(artifact.error()));
    return remote_->settle(remote_->activations().verify_release(*remote_, **artifact));
}

AdapterResult<void> RemoteHostAdapter::rollback(const voreldeploy_contracts::target::DeployTarget& target) {
    if (auto ok = releases::check_target(target, TargetType::VorelOsNode); !ok) return ok;
    return remote_->settle(remote_->activations().roll_back(*remote_));
}

}  // namespace voreldeploy_adapters::remote_host
