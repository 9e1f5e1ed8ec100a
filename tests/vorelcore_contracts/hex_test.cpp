/*
 * Exercises the hex codec through its public calls. `encode` writes lower-case digit pairs, and
 * `encode_to` appends them to an existing string. `decode` accepts either case and returns bytes
 * or a `DecodeFault` holding a kind and the offset of the first bad pair. `decode_array` wants
 * exactly two digits per byte. The single-digit helpers map one character to its value and one
 * value back to a character.
 */
#include "vorelcore_contracts/hex.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace hex = vorelcore_contracts::hex;
using Fault = hex::DecodeFault;
using Bytes = std::vector<std::uint8_t>;

// Copies each character as one byte, so ASCII test strings can stand in for byte vectors on both
// sides of a comparison.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// RFC 4648, section 10: the base16 test vectors (upper case there).
struct Vector {
    std::string_view data;
    std::string_view upper;
};
constexpr Vector kRfc4648[] = {
    {"", ""},         {"f", "66"},          {"fo", "666F"},         {"foo", "666F6F"},
    {"foob", "666F6F62"}, {"fooba", "666F6F6261"}, {"foobar", "666F6F626172"},
};

// Folds only 'A' to 'F', which is all a hex string can hold; every other character is copied
// unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

TEST(Hex, PublishedVectorsEncodeLowerAndDecodeInEitherCase) {
    for (const auto& v : kRfc4648) {
        SCOPED_TRACE(v.upper);
        EXPECT_EQ(hex::encode(bytes_of(v.data)), lower(v.upper));
        EXPECT_EQ(hex::decode(v.upper), bytes_of(v.data));
        EXPECT_EQ(hex::decode(lower(v.upper)), bytes_of(v.data));
    }
}

// Bytes 0 to 255 cover every digit pair; checking the first and last eight characters pins down
// both the order and the lower case.
TEST(Hex, EveryByteRoundTrips) {
    Bytes all(256);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
    const std::string text = hex::encode(all);
    EXPECT_EQ(text.substr(0, 8), "00010203");
    EXPECT_EQ(text.substr(text.size() - 8), "fcfdfeff");
    EXPECT_EQ(hex::decode(text), all);

    std::string appended = "blake3:";
    // The existing prefix must survive: `encode_to` appends after it rather than replacing the
    // string.
    hex::encode_to(std::array<std::uint8_t, 2>{0xab, 0x0c}, appended);
    EXPECT_EQ(appended, "blake3:ab0c");
}

// The offset is where the bad pair starts, not where the bad digit is. In "0a0x" the bad 'x' sits
// at index 3 but the fault says 2. "abc" holds only valid digits yet fails on length at offset 0,
// so length is judged before any digit.
TEST(Hex, FaultsNameTheFirstBadPair) {
    struct Case {
        const char* what;
        std::string text;
        Fault fault;
    };
    const Case cases[] = {
        {"odd length", "abc", {Fault::Kind::Length, 0}},
        {"letter g", "00g0", {Fault::Kind::Digit, 2}},
        {"second digit bad", "0a0x", {Fault::Kind::Digit, 2}},
        {"two bad pairs: the first wins", "zz00zz", {Fault::Kind::Digit, 0}},
        {"sign", "+f", {Fault::Kind::Digit, 0}},
        {"prefix", "0x00", {Fault::Kind::Digit, 0}},
        {"space", "00 0", {Fault::Kind::Digit, 2}},
        {"non-ASCII pair", "00\xc3\xa9", {Fault::Kind::Digit, 2}},
        {"NUL", std::string("0\0", 2), {Fault::Kind::Digit, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto decoded = hex::decode(c.text);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), c.fault);
    }
}

TEST(Hex, FixedSizeDecodingWantsExactlyTwoDigitsPerByte) {
    using Four = std::array<std::uint8_t, 4>;
    // Mixed case is accepted here just as in `decode`.
    EXPECT_EQ(hex::decode_array<4>("DeadBeef"), (Four{0xde, 0xad, 0xbe, 0xef}));
    // Too short, one digit over and one whole byte over all give Length at offset 0, so the size
    // is checked before any digit is read.
    for (const std::string_view text : {"", "deadbee", "deadbeef0", "deadbeef00"}) {
        SCOPED_TRACE(text);
        const auto decoded = hex::decode_array<4>(text);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), (Fault{Fault::Kind::Length, 0}));
    }
    // With the length right, a bad digit at index 7 is reported at 6, the start of its pair.
    EXPECT_EQ(hex::decode_array<4>("deadbeeg").error(), (Fault{Fault::Kind::Digit, 6}));
}

TEST(Hex, DigitsOneAtATime) {
    for (char c = '0'; c <= '9'; ++c) EXPECT_EQ(hex::digit_value(c), c - '0');
    for (char c = 'a'; c <= 'f'; ++c) EXPECT_EQ(hex::digit_value(c), c - 'a' + 10);
    for (char c = 'A'; c <= 'F'; ++c) EXPECT_EQ(hex::digit_value(c), c - 'A' + 10);
    // Each printable entry is the ASCII neighbour just outside a digit range: '/' and ':' around
    // '0' to '9', '@' and 'G' around 'A' to 'F', '`' and 'g' around 'a' to 'f'. Space, NUL and a
    // high byte, which may be negative as a char, are also refused.
    for (const char c : {'/', ':', '@', 'G', '`', 'g', ' ', '\0', '\xff'}) EXPECT_FALSE(hex::digit_value(c)) << c;
    // `digit_char` writes lower case, matching what `encode` produces.
    EXPECT_EQ(hex::digit_char(0), '0');
    EXPECT_EQ(hex::digit_char(10), 'a');
    EXPECT_EQ(hex::digit_char(15), 'f');
}

}  // namespace
