/*
 * Converts between bytes and hexadecimal text. decode and decode_array size a buffer and pass it
 * to decode_into, which does all the digit checking, and encode builds on encode_to.
 */
#include "vorelcore_contracts/hex.hpp"

#include "vorelcore_error/try.hpp"

namespace vorelcore_contracts::hex {

std::expected<void, DecodeFault> decode_into(std::string_view text, std::span<std::uint8_t> out) {
    if (text.size() != 2 * out.size()) return std::unexpected(DecodeFault{DecodeFault::Kind::Length, 0});
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto high = digit_value(text[2 * i]);
        const auto low = digit_value(text[2 * i + 1]);
        // The offset is the start of the pair even when only its second digit is bad: for "0g" it
        // is 0.
        if (!high || !low) return std::unexpected(DecodeFault{DecodeFault::Kind::Digit, 2 * i});
        out[i] = static_cast<std::uint8_t>(*high << 4 | *low);
    }
    return {};
}

std::expected<std::vector<std::uint8_t>, DecodeFault> decode(std::string_view text) {
    // An odd length is reported before any buffer is allocated; empty text yields an empty vector.
    if (text.size() % 2 != 0) return std::unexpected(DecodeFault{DecodeFault::Kind::Length, 0});
    std::vector<std::uint8_t> out(text.size() / 2);
    VOREL_TRY(decode_into(text, out));
    return out;
}

void encode_to(std::span<const std::uint8_t> bytes, std::string& out) {
    out.reserve(out.size() + 2 * bytes.size());
    for (const std::uint8_t byte : bytes) {
        out.push_back(digit_char(byte >> 4));
        // digit_char masks to the low nibble, so the whole byte can be passed.
        out.push_back(digit_char(byte));
    }
}

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    encode_to(bytes, out);
    return out;
}

}  // namespace vorelcore_contracts::hex
