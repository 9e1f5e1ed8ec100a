#pragma once
// Documents on disk: every document a command reads or writes is one JSON
// value in one UTF-8 file. Errors come back as their one-line display texts
// in the forms "reading {path}: {why}", "parsing {path} as {label}: {why}"
// and "writing {path}: {why}".
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorelcore_crypto/envelope.hpp"
#include "vorelcore_error/text.hpp"
#include "vorelcore_error/try.hpp"
#include "vorelcore_json/codec.hpp"
#include "voreldeploy_contracts/approval.hpp"
#include "voreldeploy_contracts/drift.hpp"
#include "voreldeploy_contracts/manifest.hpp"
#include "voreldeploy_contracts/plan.hpp"
#include "voreldeploy_contracts/rollback.hpp"
#include "voreldeploy_contracts/target.hpp"

namespace razavovivodidi {

using vorelcore_error::os_error_text;

// The whole file as text; fails on any read error, on bytes that are not
// UTF-8 ("stream did not contain valid UTF-8") and on more than 64 MiB of
// any kind of file, pipe or device ("file is larger than the 64 MiB limit
// for a document"), so no input can take unbounded memory.
[[nodiscard]] std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

// Replaces the file at `path` with `bytes`, never leaving a truncated file
// where a good one stood: a temporary file beside the target is written,
// flushed to disk and renamed over it (a symlink is followed and what it
// points to is replaced). A path that exists but is not a regular file (a
// FIFO, /dev/stdout) is written directly. Missing parent directories are
// created first, each made durable in its own parent. An interrupt (SIGINT,
// SIGTERM, SIGHUP) while the temporary file exists removes it. `mode` sets
// the new file's permission bits; by default a replaced file keeps its bits
// and a new one gets 0666 less the umask.
[[nodiscard]] std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes,
                                            std::optional<mode_t> mode = std::nullopt);

// Why a file could not be written: the system error code (for a new file,
// EEXIST when something, even a dangling symbolic link, already has the
// name), and whether it came from making the missing parent directories.
struct WriteFailure {
    int code = 0;
    bool creating_parent = false;
};

// Creates the file at `path` with `bytes` and permission bits `mode`, and
// never replaces anything: the content is written to a temporary file beside
// it, flushed, and published with an exclusive rename (or a hard link), so
// an existing file — or one created meanwhile by another process — is left
// exactly as it was and no partial file ever bears the name. Missing parent
// directories are created first.
[[nodiscard]] std::expected<void, WriteFailure> create_new_file(const std::filesystem::path& path, std::string_view bytes,
                                                   mode_t mode);

// A failed write as every writer reports it: "writing {path}: {why}", or
// the system's own words when a parent directory could not be made.
std::string write_failure_text(const std::filesystem::path& path, const WriteFailure& failure);

// The same replacement for bytes that are not a document (payload files):
// any failure is the operating system's error text alone.
[[nodiscard]] std::expected<void, std::string> write_raw_file(const std::filesystem::path& path, std::string_view bytes);

// A path a document names (`named`), taken next to the document when it is
// relative, so it means the same file whatever the working directory. A
// document given as a bare file name is in the working directory.
inline std::filesystem::path beside(const std::filesystem::path& document, const std::filesystem::path& named) {
    if (named.is_absolute()) return named;
    return (document.has_parent_path() || document.has_filename() ? document.parent_path() : ".") / named;
}

// A document read once and kept two ways: its JSON value as written (what a
// seal covers, members this version does not declare included) and the
// typed document read from that very value.
template <class T>
struct AsWritten {
    T document;
    vorelcore_json::Value value;
};

template <vorelcore_json::HasCodec T>
[[nodiscard]] std::expected<AsWritten<T>, std::string> read_json_as_written(const std::filesystem::path& path) {
    auto text = read_text_file(path);
    VOREL_TRY(text);
    const auto fail = [&](const vorelcore_json::ReadError& error) {
        return std::unexpected("parsing " + vorelcore_error::plain_or_quoted(path.string()) + " as " +
                               vorelcore_json::document_label<T>() + ": " +
                               vorelcore_json::located_message(*text, error));
    };
    auto value = vorelcore_json::parse(*text);
    if (!value) return fail(value.error());
    auto document = vorelcore_json::from_value<T>(*value);
    if (!document) return fail(document.error());
    return AsWritten<T>{std::move(*document), std::move(*value)};
}

template <vorelcore_json::HasCodec T>
[[nodiscard]] std::expected<T, std::string> read_json(const std::filesystem::path& path) {
    auto read = read_json_as_written<T>(path);
    VOREL_TRY(read);
    return std::move(read->document);
}

// Pretty JSON with no newline at the end.
template <vorelcore_json::HasCodec T>
[[nodiscard]] std::expected<void, std::string> write_json(const std::filesystem::path& path, const T& value,
                                            std::optional<mode_t> mode = std::nullopt) {
    return write_file(path, vorelcore_json::to_pretty(value), mode);
}

// Pretty JSON and one newline on `out`.
template <vorelcore_json::HasCodec T>
[[nodiscard]] std::expected<void, std::string> print_json(const T& value, std::ostream& out) {
    out << vorelcore_json::to_pretty(value) << '\n' << std::flush;
    return {};
}

}  // namespace razavovivodidi
