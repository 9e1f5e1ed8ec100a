// The contents of a seed file: 64 hex digits, one trailing newline allowed;
// the mode check refuses what group or others may read or write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorelcore_contracts/hex.hpp"
#include "vorelcore_crypto/seed.hpp"

namespace vorelcore_crypto::seed {
namespace {

// RFC 8032 test 1: this seed has this public key.
constexpr std::string_view kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr std::string_view kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// The plain, newline-ended and uppercase spellings must all give the same verifying key, so letter
// case and one trailing newline are not part of the seed value.
TEST(SeedFile, SixtyFourDigitsAndAtMostOneNewlineMakeTheKey) {
    std::string upper(kSeed);
    // Casting to unsigned char before std::toupper keeps the call defined for every byte, since a
    // negative char argument is undefined behaviour.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& text : {std::string(kSeed), std::string(kSeed) + "\n", upper}) {
        auto key = signing_key_from_seed_text(text);
        // ASSERT_TRUE leaves the test on failure, so key-> below is never reached with an error;
        // the streamed message shows why the text was refused.
        ASSERT_TRUE(key) << key.error().message();
        EXPECT_EQ(vorelcore_contracts::hex::encode(key->verifying_key().to_bytes()), kPublic);
    }
}

// The length check wins over the digit check: seed plus "\r\n" is refused as 66 bytes even though
// '\r' is not a digit. Only text of exactly 64 bytes, or 65 ending in one newline, reaches the
// per-byte scan, which reports the offset of the first bad byte, such as 41 for the injected 'g'.
TEST(SeedFile, AnythingElseIsRefusedWithoutShowingTheSeed) {
    const std::string seed(kSeed);
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases{
        {"", "seed file must hold 64 hexadecimal digits and at most one trailing newline, found 0 bytes"},
        {seed.substr(0, 63), "seed file must hold 64 hexadecimal digits and at most one trailing newline, found 63 bytes"},
        {seed + "0", "seed file must hold 64 hexadecimal digits and at most one trailing newline, found 65 bytes"},
        {seed + "\n\n", "seed file must hold 64 hexadecimal digits and at most one trailing newline, found 66 bytes"},
        {seed + "\r\n", "seed file must hold 64 hexadecimal digits and at most one trailing newline, found 66 bytes"},
        {" " + seed.substr(1), "seed file holds a character that is not a hexadecimal digit at byte 0"},
        {seed.substr(0, 41) + "g" + seed.substr(42), "seed file holds a character that is not a hexadecimal digit at byte 41"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto key = signing_key_from_seed_text(c.text);
        ASSERT_FALSE(key);
        EXPECT_EQ(key.error().message(), c.error);
        // The first eight seed digits must not appear in any message, so a refusal cannot echo key
        // material into a log.
        EXPECT_EQ(key.error().message().find(seed.substr(0, 8)), std::string::npos);
    }
}

// Owner-only modes pass, including 0400 and 0700. 0100600 carries file-type bits above the
// permissions and still passes. Any group or other read or write bit is refused.
TEST(SeedFile, OnlyTheOwnerMayReadOrWriteIt) {
    for (unsigned mode : {0600U, 0400U, 0700U, 0100600U}) {
        EXPECT_TRUE(check_seed_file_mode("seed", mode)) << mode;
    }
    for (unsigned mode : {0640U, 0604U, 0620U, 0602U, 0666U}) {
        EXPECT_FALSE(check_seed_file_mode("seed", mode)) << mode;
    }
    // The path is printed exactly as passed, quotes and backslash included, and only the
    // permission bits appear in the message: 0100644 is shown as 0644.
    auto refused = check_seed_file_mode("\"keys/seed\\n\"", 0100644U);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "seed file \"keys/seed\\n\" may be read or written by group or others (mode 0644); it must be 0600");
}

}  // namespace
}  // namespace vorelcore_crypto::seed
