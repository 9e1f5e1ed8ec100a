/*
 * Turns JSON text into a Value tree, or into a ReadError whose message comes with a count of
 * consumed bytes; position_at and located_message turn that count into a line and column. parse
 * runs RapidJSON's iterative reader over a memory stream, with numbers delivered as their literal
 * text. TreeBuilder takes each reader event and keeps a stack of open containers, plus the key
 * each one was opened under. It stamps every value with the stream offset where it ends. An error
 * the builder raised itself wins over the reader's code, and after the value only white space may
 * follow.
 */
#include "vorelcore_json/parse.hpp"

#include <charconv>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "vorelcore_error/text.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wclass-memaccess"  // a GCC-only warning; clang has no such group
#endif
#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>
#pragma GCC diagnostic pop

namespace vorelcore_json {

bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

Value::Value(std::int64_t i) {
    // Non-negative integers are kept in the unsigned alternative, which is also where number_value
    // puts a literal like "5", so Value(int64 5) and the parsed 5 compare equal; only negatives
    // keep the signed alternative.
    if (i >= 0) {
        data_ = static_cast<std::uint64_t>(i);
    } else {
        data_ = i;
    }
}

Position position_at(std::string_view text, std::size_t consumed) {
    // An offset past the end is clamped, so it points just after the last byte.
    if (consumed > text.size()) consumed = text.size();
    Position pos;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < consumed; ++i) {
        if (text[i] == '\n') {
            ++pos.line;
            line_start = i + 1;
        }
    }
    // The column counts bytes since the last newline, not characters: for "ab\ncd" with consumed
    // 4, line_start is 3 and the column is 1, and the line is one above Position's default.
    pos.column = consumed - line_start;
    return pos;
}

std::string located_message(std::string_view text, const ReadError& error) {
    const Position pos = position_at(text, error.consumed);
    return error.message + " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

namespace {

// A numeric literal as written: integers that fit 64 bits stay exact,
// everything else becomes a double.
std::optional<Value> number_value(std::string_view literal) {
    // Any '.', 'e' or 'E' sends the literal straight to double, so "1e2" becomes 100.0 rather than
    // an integer.
    const bool is_float = literal.find_first_of(".eE") != std::string_view::npos;
    const char* first = literal.data();
    const char* last = literal.data() + literal.size();
    if (!is_float) {
        if (literal.starts_with('-')) {
            std::int64_t i = 0;
            auto [ptr, ec] = std::from_chars(first, last, i);
            // A negative literal too large for int64, such as "-9223372036854775809", gives
            // result_out_of_range here and falls through to the double parse.
            if (ec == std::errc() && ptr == last) return Value(i);
        } else {
            std::uint64_t u = 0;
            auto [ptr, ec] = std::from_chars(first, last, u);
            // "18446744073709551616" exceeds uint64 and likewise falls through to double.
            if (ec == std::errc() && ptr == last) return Value(u);
        }
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(first, last, d);
    // The literal becomes nullopt only if even the double parse fails or stops early, for example
    // "1e400" out of range; RawNumber reports that as "number out of range".
    if (ec != std::errc() || ptr != last) return std::nullopt;
    return Value(d);
}

class TreeBuilder {
public:
    using Ch = char;

    // The stream is only read through Tell() to stamp offsets, so it must outlive the builder.
    explicit TreeBuilder(const rapidjson::MemoryStream* stream) : stream_(stream) {}

    bool Null() { return add(Value(vorelcore_json::Null{})); }
    bool Bool(bool b) { return add(Value(b)); }
    // Numbers always arrive as their literal (numbers-as-strings mode).
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(std::int64_t) { return false; }
    bool Uint64(std::uint64_t) { return false; }
    bool Double(double) { return false; }
    bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
        auto value = number_value(std::string_view(str, length));
        if (!value) return fail("number out of range");
        return add(std::move(*value));
    }
    bool String(const char* str, rapidjson::SizeType length, bool) {
        std::string text(str, length);
        // The decoded text is checked again for valid UTF-8; a truthy result from check_utf8 marks
        // it invalid, and returning false stops the reader with this message.
        if (vorelcore_error::check_utf8(text)) return fail("invalid unicode code point");
        return add(Value(std::move(text)));
    }
    // The iterative reader calls these before taking the bracket itself, so
    // the bracket counts as consumed here.
    bool StartObject() { return open(Value(Object{})); }
    bool Key(const char* str, rapidjson::SizeType length, bool) {
        std::string key(str, length);
        if (vorelcore_error::check_utf8(key)) return fail("invalid unicode code point");
        pending_key_ = std::move(key);
        // The key and its end offset wait here until the next add or open uses them.
        pending_key_end_ = consumed();
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(Value(Array{})); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    // Returned by reference so parse can move the error out.
    std::optional<ReadError>& own_error() { return own_error_; }
    Value take_root() { return std::move(root_); }
    bool inside_container() const { return !stack_.empty(); }
    // Only the innermost open container counts: inside {"a":[ this is false, because the array is
    // on top.
    bool inside_object() const { return !stack_.empty() && stack_.back().as_object() != nullptr; }

private:
    std::size_t consumed() const { return stream_->Tell(); }

    // Records the error at the current offset plus `extra`; the false return makes the reader stop
    // at once.
    bool fail(std::string message, std::size_t extra = 0) {
        own_error_ = ReadError{std::move(message), consumed() + extra};
        return false;
    }

    // The value is attached to the root when nothing is open, to the top object under the pending
    // key, or to the top array. The pending key is moved from, so each Key event feeds exactly one
    // value.
    bool add(Value value, std::size_t extra = 0) {
        value.set_end(consumed() + extra);
        if (stack_.empty()) {
            root_ = std::move(value);
        } else if (Object* object = stack_.back().as_object()) {
            object->push_back(Member{std::move(pending_key_), std::move(value), pending_key_end_});
        } else {
            stack_.back().as_array()->push_back(std::move(value));
        }
        return true;
    }

    bool open(Value container) {
        // The depth limit is checked before pushing; the extra 1 counts the bracket the reader has
        // not yet taken.
        if (stack_.size() >= kMaxDepth) return fail("recursion limit exceeded", 1);
        // The key this container will be stored under (unused inside arrays).
        keys_.emplace_back(std::move(pending_key_), pending_key_end_);
        stack_.push_back(std::move(container));
        return true;
    }

    bool close() {
        Value done = std::move(stack_.back());
        stack_.pop_back();
        auto [key, key_end] = std::move(keys_.back());
        keys_.pop_back();
        pending_key_ = std::move(key);
        pending_key_end_ = key_end;
        // The key saved in open is restored first, so the finished container lands under the right
        // key; one extra byte makes its end offset include the closing bracket.
        return add(std::move(done), 1);
    }

    const rapidjson::MemoryStream* stream_;
    std::vector<Value> stack_;
    std::vector<std::pair<std::string, std::size_t>> keys_;
    std::string pending_key_;
    std::size_t pending_key_end_ = 0;
    Value root_;
    std::optional<ReadError> own_error_;
};

// Only JSON's four white space bytes; any other byte after the value is trailing.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string syntax_message(rapidjson::ParseErrorCode code, bool at_end, bool in_object, bool in_container) {
    using namespace rapidjson;
    // An error at or past the end of the text means the input ran out. The message names what was
    // open: "[1," gives "EOF while parsing a list", and "{\"a\":" gives "EOF while parsing an
    // object".
    if (at_end) {
        switch (code) {
        case kParseErrorStringMissQuotationMark:
        case kParseErrorStringEscapeInvalid:
        case kParseErrorStringUnicodeEscapeInvalidHex:
            return "EOF while parsing a string";
        case kParseErrorNumberMissFraction:
        case kParseErrorNumberMissExponent:
            return "EOF while parsing a value";
        default:
            if (in_object) return "EOF while parsing an object";
            if (in_container) return "EOF while parsing a list";
            return "EOF while parsing a value";
        }
    }
    switch (code) {
    case kParseErrorDocumentEmpty: return "EOF while parsing a value";
    case kParseErrorDocumentRootNotSingular: return "trailing characters";
    case kParseErrorValueInvalid: return "expected value";
    case kParseErrorObjectMissName: return "key must be a string";
    case kParseErrorObjectMissColon: return "expected `:`";
    case kParseErrorObjectMissCommaOrCurlyBracket: return "expected `,` or `}`";
    case kParseErrorArrayMissCommaOrSquareBracket: return "expected `,` or `]`";
    case kParseErrorStringUnicodeEscapeInvalidHex: return "invalid escape";
    case kParseErrorStringUnicodeSurrogateInvalid: return "lone leading surrogate in hex escape";
    case kParseErrorStringEscapeInvalid: return "invalid escape";
    case kParseErrorStringMissQuotationMark:
        return "control character (\\u0000-\\u001F) found while parsing a string";
    case kParseErrorStringInvalidEncoding: return "invalid unicode code point";
    case kParseErrorNumberTooBig: return "number out of range";
    case kParseErrorNumberMissFraction:
    case kParseErrorNumberMissExponent: return "invalid number";
    default: return "expected value";
    }
}

// RapidJSON's own allocator hands back a null pointer when memory runs out,
// which the reader then writes through. This one throws std::bad_alloc, as
// every other allocation does, so running out of memory while reading stays
// an error the program can report.
class ThrowingAllocator {
public:
    [[maybe_unused]] static constexpr bool kNeedFree = true;  // read by RapidJSON's stack, not by this file
    void* Malloc(std::size_t size) {
        if (size == 0) return nullptr;
        return checked(std::malloc(size));
    }
    void* Realloc(void* original, std::size_t /*original_size*/, std::size_t size) {
        if (size == 0) {
            std::free(original);
            return nullptr;
        }
        return checked(std::realloc(original, size));  // on failure `original` stays the reader's to free
    }
    static void Free(void* pointer) { std::free(pointer); }

private:
    static void* checked(void* pointer) {
        if (pointer == nullptr) throw std::bad_alloc();
        return pointer;
    }
};

}  // namespace

std::expected<Value, ReadError> parse(std::string_view text) {
    // The stream reads exactly text.size() bytes; the text needs no terminating NUL.
    rapidjson::MemoryStream stream(text.data(), text.size());
    TreeBuilder builder(&stream);
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingAllocator> reader;
    // Iterative mode keeps nesting off the call stack, so depth is bounded by TreeBuilder's
    // kMaxDepth. Numbers arrive as literals through RawNumber, and the reader stops after one
    // value so trailing bytes are checked below.
    constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
                                rapidjson::kParseStopWhenDoneFlag;
    const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
    if (result.IsError()) {
        // When the builder stopped the reader, its own message and offset describe the failure
        // better than the reader's code.
        if (auto& own = builder.own_error()) return std::unexpected(std::move(*own));
        const std::size_t offset = result.Offset();
        const bool at_end = offset >= text.size();
        // offset + 1 counts the offending byte itself: an error the reader places at offset 3
        // gives consumed 4, which position_at reports as column 4 on a single-line text.
        const std::size_t consumed = at_end ? text.size() : offset + 1;
        return std::unexpected(ReadError{
            syntax_message(result.Code(), at_end, builder.inside_object(), builder.inside_container()), consumed});
    }
    // The reader stops after the value; anything but white space after it
    // (including a NUL byte, which the reader would take for the end) is an
    // error here.
    std::size_t i = stream.Tell();
    while (i < text.size() && is_json_space(text[i])) ++i;
    // i + 1 counts the stray byte as consumed: for "1 x" the stream stops at 1, the space is
    // skipped to i = 2, and the error reports 3.
    if (i < text.size()) return std::unexpected(ReadError{"trailing characters", i + 1});
    return builder.take_root();
}

}  // namespace vorelcore_json
