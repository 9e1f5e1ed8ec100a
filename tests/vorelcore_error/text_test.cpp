/*
 * Checks the text helpers in vorelcore_error. check_utf8 returns nothing for well-formed input;
 * otherwise it gives the offset where valid text stops, the length of the bad sequence (empty when
 * the text ends mid-sequence) and a message. debug_quoted renders any bytes as a quoted, escaped
 * string. plain_or_quoted leaves ordinary text as typed and switches to that quoted form only when
 * something could end, split or disguise a line, and needs_quoting reports that choice.
 * trim_unicode_whitespace strips white space at both ends. debug_quoted also labels each
 * SCOPED_TRACE, so failing rows that hold control or invalid bytes still print readably.
 */
#include "vorelcore_error/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using vorelcore_error::check_utf8;
using vorelcore_error::debug_quoted;

using namespace std::string_literals;

// The s suffix builds each std::string with its full length, so the embedded NUL stays in the text
// instead of ending it. NUL, 0x01 and DEL are all valid UTF-8.
TEST(CheckUtf8, AcceptsWellFormedText) {
    const std::string valid[] = {
        ""s,
        "plain ascii \x01\x7f"s,
        "nul inside \0 text"s,
        "caf\xc3\xa9"s,                    // U+00E9
        "\xe2\x80\x94"s,                   // U+2014, three bytes
        "\xf0\x9f\x98\x80"s,               // U+1F600, four bytes
        "\xed\x9f\xbf"s,                   // U+D7FF, just below the surrogates
        "\xee\x80\x80"s,                   // U+E000, just above them
        "\xf4\x8f\xbf\xbf"s,               // U+10FFFF, the last code point
        "\xc2\x80\xdf\xbf\xe0\xa0\x80"s,   // smallest two- and three-byte forms
    };
    for (const auto& text : valid) {
        SCOPED_TRACE(debug_quoted(text));
        const auto error = check_utf8(text);
        // The streamed error->message() is evaluated only when the expectation fails, and that is
        // exactly when error holds a value.
        EXPECT_FALSE(error.has_value()) << error->message();
    }
}

// error_len counts the lead byte plus the continuation bytes accepted before the sequence failed.
// "\xe2\x82z" takes two bytes before 'z' is rejected, giving 2, while "\xc3\xa9\xc3(" fails on '('
// right after the lead at index 2, giving 1. Overlong forms, surrogates and leads above U+10FFFF
// fail at their second byte or at the lead, so they always give 1. When the text ends
// mid-sequence, error_len is nullopt and the message says incomplete.
TEST(CheckUtf8, ReportsWhereAndHowTextIsMalformed) {
    struct Case {
        std::string text;
        std::size_t valid_up_to;
        std::optional<std::size_t> error_len;
        std::string_view message;
    };
    const Case cases[] = {
        {"\xff"s, 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\x80"s, 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},  // lone continuation byte
        {"ab\xf5\x80\x80\x80"s, 2, 1, "invalid utf-8 sequence of 1 bytes from index 2"},
        // Overlong forms.
        {"\xc0\x80"s, 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xc1\xbf"s, 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xe0\x80\x80"s, 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xf0\x80\x80\x80"s, 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},
        // Surrogates and code points above U+10FFFF.
        {"x\xed\xa0\x80"s, 1, 1, "invalid utf-8 sequence of 1 bytes from index 1"},
        {"\xed\xbf\xbf"s, 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xf4\x90\x80\x80"s, 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},
        // A sequence broken off by a byte that cannot continue it.
        {"\xe2\x82z"s, 0, 2, "invalid utf-8 sequence of 2 bytes from index 0"},
        {"caf\xf0\x9f\x98z"s, 3, 3, "invalid utf-8 sequence of 3 bytes from index 3"},
        {"\xc3\xa9\xc3("s, 2, 1, "invalid utf-8 sequence of 1 bytes from index 2"},
        // A sequence cut short by the end of the text.
        {"a\xe2\x82"s, 1, std::nullopt, "incomplete utf-8 byte sequence from index 1"},
        {"\xc3"s, 0, std::nullopt, "incomplete utf-8 byte sequence from index 0"},
        {"\xc3\xa9\xf0\x9f\x98"s, 2, std::nullopt, "incomplete utf-8 byte sequence from index 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(debug_quoted(c.text));
        const auto error = check_utf8(c.text);
        ASSERT_TRUE(error.has_value());
        // valid_up_to is the offset of the bad sequence's first byte, which equals the length of
        // the well-formed prefix before it.
        EXPECT_EQ(error->valid_up_to, c.valid_up_to);
        EXPECT_EQ(error->error_len, c.error_len);
        EXPECT_EQ(error->message(), c.message);
    }
}

TEST(DebugQuoted, QuotesAndEscapesLikeADebugRendering) {
    struct Case {
        std::string text;
        std::string_view quoted;
    };
    const Case cases[] = {
        {""s, R"("")"},
        {"plain text"s, R"("plain text")"},
        {R"(say "hi" \ bye)"s, R"("say \"hi\" \\ bye")"},
        {"it's"s, R"("it's")"},
        {"\t\r\n"s, R"("\t\r\n")"},
        {"a\0b"s, R"("a\0b")"},
        {"\x01\x1b\x1f\x7f"s, R"("\u{1}\u{1b}\u{1f}\u{7f}")"},
        {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80"s, "\"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80\""},
        {"c1 \xc2\x85 \xc2\x9f \xc2\xa0"s, "\"c1 \\u{85} \\u{9f} \xc2\xa0\""},
        {"bad \xff byte"s, R"("bad \xff byte")"},
        {"cut \xe2\x82"s, R"("cut \xe2\x82")"},
        {"\xed\xa0\x80"s, R"("\xed\xa0\x80")"},
        {"ls \xe2\x80\xa8 ps \xe2\x80\xa9"s, R"("ls \u{2028} ps \u{2029}")"},  // Unicode line breaks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(debug_quoted(c.text), c.quoted);
    }
}

// Ordinary text stays exactly as typed; anything that could end, split or
// disguise the line it is printed in switches to the quoted form.
TEST(PlainOrQuoted, QuotesOnlyTextThatCouldBreakALine) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // A single hazard anywhere makes the whole string quoted: "tab\there" becomes
    // "\"tab\\there\"", with the safe part unchanged inside the quotes. Invalid UTF-8, such as a
    // lone 0x9b byte or a cut-off sequence, counts as a hazard, while U+00A0 and other printable
    // non-ASCII text does not.
    const Case cases[] = {
        {""s, ""s},
        {"plans/prod plan.json"s, "plans/prod plan.json"s},
        {R"(say "hi" \ bye)"s, R"(say "hi" \ bye)"s},  // quotes alone are not a hazard
        {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80 \xc2\xa0"s, "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80 \xc2\xa0"s},
        {"prod\r\nCLEARED: plan x"s, R"("prod\r\nCLEARED: plan x")"s},
        {"a\nb"s, R"("a\nb")"s},
        {"tab\there"s, R"("tab\there")"s},
        {"nul\0"s, R"("nul\0")"s},
        {"esc \x1b[2J"s, R"("esc \u{1b}[2J")"s},
        {"del \x7f"s, R"("del \u{7f}")"s},
        {"nel \xc2\x85 csi \xc2\x9b"s, R"("nel \u{85} csi \u{9b}")"s},
        {"ls \xe2\x80\xa8"s, R"("ls \u{2028}")"s},
        {"ps \xe2\x80\xa9"s, R"("ps \u{2029}")"s},
        {"lone \x9b byte"s, R"("lone \x9b byte")"s},
        {"cut \xe2\x82"s, R"("cut \xe2\x82")"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(debug_quoted(c.text));
        EXPECT_EQ(vorelcore_error::plain_or_quoted(c.text), c.shown);
        // needs_quoting must be true exactly when plain_or_quoted changed the text, so the empty
        // string needs no quoting.
        EXPECT_EQ(vorelcore_error::needs_quoting(c.text), c.shown != c.text);
    }
}

}  // namespace

// Only the leading and trailing runs are removed, so the inner space of "a b" stays. Multi-byte
// white space is stripped along with ASCII, while U+200B is kept because it is not white space. An
// invalid byte is never treated as white space and stops the trim, so " \xff " becomes "\xff".
TEST(TrimUnicodeWhitespace, StripsEveryWhiteSpaceCharacterAtBothEndsOnly) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n\r\v\f", ""},
        {"  a b  ", "a b"},
        {"\xc2\x85\xc2\xa0x\xe1\x9a\x80", "x"},                            // U+0085, U+00A0, U+1680
        {"\xe2\x80\x80\xe2\x80\x8a y \xe2\x80\xa8\xe2\x80\xa9", "y"},  // U+2000, U+200A, U+2028, U+2029
        {"\xe2\x80\xafz\xe2\x81\x9f\xe3\x80\x80", "z"},                   // U+202F, U+205F, U+3000
        {"\xe2\x80\x8bq\xe2\x80\x8b", "\xe2\x80\x8bq\xe2\x80\x8b"},     // U+200B is not white space
        {"\xc3\xa9 ", "\xc3\xa9"},
        {" \xff ", "\xff"},                                                      // not UTF-8: kept, never white
    };
    // Each row trims both ends in a single call, and debug_quoted labels the input so that
    // invisible characters can be seen on failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(debug_quoted(c.in));
        EXPECT_EQ(vorelcore_error::trim_unicode_whitespace(c.in), c.out);
    }
}
