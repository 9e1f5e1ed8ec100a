#pragma once
// Hexadecimal text for bytes: identifiers, digests, signatures and keys all
// pass through here. Decoding accepts digits in either case, two per byte,
// most significant nibble first, and nothing else (no prefix, no spaces, no
// trimming). It reports where it stopped, never why in words: each caller
// composes its own fixed message from the fault.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorelcore_error/try.hpp"

namespace vorelcore_contracts::hex {

// The value of one hexadecimal digit in either case.
[[nodiscard]] constexpr std::optional<std::uint8_t> digit_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// The lower-case digit of a value 0..15.
constexpr char digit_char(std::uint8_t nibble) { return "0123456789abcdef"[nibble & 0x0F]; }

// Why decoding stopped.
struct DecodeFault {
    enum class Kind : std::uint8_t {
        Length,  // the text has the wrong number of bytes (fixed size) or an odd one
        Digit,   // the pair at `offset` is not two hexadecimal digits
    };
    Kind kind = Kind::Digit;
    std::size_t offset = 0;  // Digit: byte offset of the first such pair; Length: 0

    friend bool operator==(const DecodeFault&, const DecodeFault&) = default;
};

// Decodes text of exactly 2 * out.size() bytes into `out`. Pairs are taken
// in order; the first pair that is not two digits stops it. On a fault,
// what `out` holds is unspecified.
[[nodiscard]] std::expected<void, DecodeFault> decode_into(std::string_view text, std::span<std::uint8_t> out);

// Exactly N bytes from 2 * N digits.
template <std::size_t N>
[[nodiscard]] std::expected<std::array<std::uint8_t, N>, DecodeFault> decode_array(std::string_view text) {
    std::array<std::uint8_t, N> out{};
    VOREL_TRY(decode_into(text, out));
    return out;
}

// Any even number of digits.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, DecodeFault> decode(std::string_view text);

// Two lower-case digits per byte, appended to `out`.
void encode_to(std::span<const std::uint8_t> bytes, std::string& out);
std::string encode(std::span<const std::uint8_t> bytes);

}  // namespace vorelcore_contracts::hex
