#include "seed_file.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>

#include "document_io.hpp"
#include "error_text.hpp"
#include "hex.hpp"
#include "vorelcore_contracts/hex.hpp"
#include "vorelcore_crypto/seed.hpp"
#include "vorelcore_error/text.hpp"
#include "vorelcore_error/try.hpp"
#include "vorelcore_fs/fs.hpp"

namespace razavovivodidi::seed_file {
namespace {

using vorelcore_crypto::keys::SigningKey;

// Owner read and write only, as ssh wants of a private key.
constexpr mode_t kSeedFileMode = 0600;

// A string whose bytes are wiped when it goes, whichever way out.
struct WipedText {
    std::string text;
    WipedText() = default;
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() { sodium_memzero(text.data(), text.size()); }
};

}  // namespace

std::string refusing_to_replace(const std::filesystem::path& path) {
    return "refusing to replace existing file " + vorelcore_error::plain_or_quoted(path.string()) +
           ": it may hold the only copy of a signing key \u2014 move it away first";
}

std::expected<SigningKey, std::string> read_seed_file(const std::filesystem::path& path) {
    const std::string shown = vorelcore_error::plain_or_quoted(path.string());
    const auto fail = [&](const std::string& why) { return std::unexpected("reading " + shown + ": " + why); };
    // The seed file is the operator's own path; only its last component
    // must not be a link, so that a link planted in its place cannot lend
    // it another file's contents or mode.
    auto fd = vorelcore_fs::open_regular_at(AT_FDCWD, path.string());
    if (!fd) {
        switch (fd.error().kind) {
            case vorelcore_fs::Error::Kind::SymbolicLink: return fail("a seed file must not be a symbolic link");
            case vorelcore_fs::Error::Kind::NotRegularFile: return fail("a seed file must be a regular file");
            default: return fail(os_error_text(fd.error().code));
        }
    }
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return fail(os_error_text(errno));
    VOREL_TRY(as_text(vorelcore_crypto::seed::check_seed_file_mode(shown, st.st_mode)));
    WipedText seed;
    auto text = vorelcore_fs::read_all(fd->get(), vorelcore_crypto::seed::kMaxSeedFileSize,
                                       vorelcore_crypto::seed::kMaxSeedFileSize);
    if (!text) {
        if (text.error().kind == vorelcore_fs::Error::Kind::TooLarge) {
            // Only the size is told; the bytes read stay unseen.
            return fail(vorelcore_crypto::seed::SeedFileError(
                            vorelcore_crypto::seed::SeedFileLength{static_cast<std::size_t>(st.st_size)})
                            .message());
        }
        return fail(os_error_text(text.error().code));
    }
    seed.text = std::move(*text);
    auto key = vorelcore_crypto::seed::signing_key_from_seed_text(seed.text);
    if (!key) return fail(key.error().message());
    return std::move(*key);
}

std::expected<SigningKey, std::string> signing_key(const std::optional<std::string>& seed_hex,
                                                   const std::optional<std::filesystem::path>& seed_path) {
    if (seed_path) return read_seed_file(*seed_path);
    return signing_key_from_hex(seed_hex.value_or(std::string{}));
}

std::expected<SigningKey, std::string> create_seed_file(const std::filesystem::path& path) {
    SigningKey key = SigningKey::generate();
    WipedText seed;
    seed.text.reserve(2 * SigningKey::kSeedSize + 1);  // no reallocation leaves a copy behind
    vorelcore_contracts::hex::encode_to(key.seed(), seed.text);
    seed.text += '\n';
    if (auto created = create_new_file(path, seed.text, kSeedFileMode); !created) {
        if (created.error().code == EEXIST && !created.error().creating_parent) {
            return std::unexpected(refusing_to_replace(path));
        }
        return std::unexpected(write_failure_text(path, created.error()));
    }
    return key;
}

}  // namespace razavovivodidi::seed_file
