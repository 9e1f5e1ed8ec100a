/*
 * Validates, decodes, trims and escapes UTF-8 text by hand. utf8_step is the single classifier:
 * check_utf8 uses it to find the first error, and sequence_length and decode_at build on it to
 * read whole characters. trim_unicode_whitespace, needs_quoting and debug_quoted walk text with
 * these helpers, so every function agrees on which bytes form a valid character. Bytes below 0x80
 * are handled inline and never reach utf8_step.
 */
#include "vorelcore_error/text.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vorelcore_error {
namespace {

// The result of classifying one sequence. A length above zero means valid; a length of zero with
// `bad` set means invalid; a length of zero with `bad` empty means truncated.
struct Step {
    std::size_t length = 0;           // bytes of a valid sequence, 0 when invalid
    std::optional<std::size_t> bad;   // invalid: length of the bad prefix; empty: text ended early
};

// Classifies the sequence starting at text[i] (which is >= 0x80).
Step utf8_step(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i);
    std::size_t need = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    // C0 and C1 are excluded as leads because they could only encode overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        // E0 needs A0 or more next to reject overlong forms, and ED allows at most 9F to reject
        // the surrogates D800..DFFF.
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        // F0 needs 90 or more to reject overlong forms, and F4 allows at most 8F so nothing
        // exceeds U+10FFFF. A lead of F5 or above, or a lone continuation byte, fails with bad =
        // 1.
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {0, 1};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // The text ends before the sequence is complete, so the error is "incomplete" rather than
        // "invalid".
        if (i + k >= text.size()) return {0, std::nullopt};
        const std::uint8_t b = byte(i + k);
        const std::uint8_t min = k == 1 ? lo : 0x80;
        const std::uint8_t max = k == 1 ? hi : 0xBF;
        // `bad` counts the bytes before the offending one. For example, E2 82 41 gives k = 2, so
        // the invalid sequence is the two bytes E2 82.
        if (b < min || b > max) return {0, k};
    }
    return {need + 1, std::nullopt};
}

}  // namespace

std::string Utf8Error::message() const {
    if (error_len) {
        return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
               std::to_string(valid_up_to);
    }
    return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

std::optional<Utf8Error> check_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<std::uint8_t>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const Step step = utf8_step(text, i);
        // Stops at the first failure. For example, "a\xFF" yields {1, 1}: "invalid utf-8 sequence
        // of 1 bytes from index 1".
        if (step.length == 0) return Utf8Error{i, step.bad};
        i += step.length;
    }
    return std::nullopt;
}

bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Decodes the well-formed sequence of `length` bytes at text[i].
char32_t decode_at(std::string_view text, std::size_t i, std::size_t length) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[i + k]); };
    if (length == 1) return byte(0);
    // Keeps the payload bits of the lead byte, then appends six bits per continuation byte. For
    // example, E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    char32_t c = byte(0) & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(k) & 0x3F);
    return c;
}

// Returns 0 for an invalid or truncated sequence, which callers treat as "not a character".
std::size_t sequence_length(std::string_view text, std::size_t i) {
    if (static_cast<std::uint8_t>(text[i]) < 0x80) return 1;
    return utf8_step(text, i).length;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
    // Leading: walk forward over white-space characters.
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = sequence_length(text, begin);
        if (length == 0 || !is_unicode_whitespace(decode_at(text, begin, length))) break;
        begin += length;
    }
    // Trailing: find the start of each last character by skipping
    // continuation bytes backwards.
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        const std::size_t length = sequence_length(text, start);
        // The bytes from `start` to `end` must form exactly one valid character. A stray
        // continuation byte or an invalid byte stops the trim and is kept, so bytes that are not
        // UTF-8 are never trimmed.
        if (length != end - start || !is_unicode_whitespace(decode_at(text, start, length))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string os_error_text(int code) {
    // Produces strerror's text for the errno, followed by the code itself.
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

namespace {

// A non-ASCII character that must not be printed as it is: the C1 controls
// and the two Unicode line breaks that are not controls.
bool is_line_hazard(char32_t c) { return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

}  // namespace

bool needs_quoting(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F) return true;
            ++i;
            continue;
        }
        const std::size_t length = utf8_step(text, i).length;
        // Any non-ASCII byte that does not begin a valid character forces quoting, just as a C1
        // control or U+2028/U+2029 does.
        if (length == 0 || is_line_hazard(decode_at(text, i, length))) return true;
        i += length;
    }
    return false;
}

std::string plain_or_quoted(std::string_view text) {
    return needs_quoting(text) ? debug_quoted(text) : std::string(text);
}

std::string debug_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    char buf[16];
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
            }
            ++i;
            continue;
        }
        const Step step = utf8_step(text, i);
        if (step.length == 0) {
            // Only the first byte of a bad sequence is consumed, so each following byte is judged
            // again. For example, a truncated E2 82 at the end becomes "\xe2\x82".
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
            ++i;
        } else if (const char32_t code = decode_at(text, i, step.length); is_line_hazard(code)) {
            // C1 controls and the line/paragraph separators are escaped like C0 controls.
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(code));
            out += buf;
            i += step.length;
        } else {
            // A valid printable character is copied as its original bytes, unescaped.
            out.append(text.substr(i, step.length));
            i += step.length;
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace vorelcore_error
