#include "vorelcore_crypto/canonical.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "vorelcore_error/text.hpp"
#include "vorelcore_error/try.hpp"

namespace vorelcore_crypto::canonical {

using vorelcore_error::CoreError;
using vorelcore_json::Array;
using vorelcore_json::Member;
using vorelcore_json::Object;
using vorelcore_json::Value;

namespace {

// ------------------------------------------------------------ composition

// One composable pair: an ASCII base letter, a combining mark, and the
// precomposed character that replaces the two. Only these pairs compose;
// this is deliberately not full Unicode normalisation.
struct Composition {
    char base;
    char32_t mark;
    char32_t composed;
};

constexpr char32_t kGrave = 0x0300;
constexpr char32_t kAcute = 0x0301;
constexpr char32_t kCircumflex = 0x0302;
constexpr char32_t kTilde = 0x0303;
constexpr char32_t kDiaeresis = 0x0308;
constexpr char32_t kRing = 0x030A;
constexpr char32_t kCaron = 0x030C;

constexpr std::array kCompositions = {
    Composition{'A', kGrave, 0x00C0},      Composition{'A', kAcute, 0x00C1},
    Composition{'A', kCircumflex, 0x00C2}, Composition{'A', kTilde, 0x00C3},
    Composition{'A', kDiaeresis, 0x00C4},  Composition{'A', kRing, 0x00C5},
    Composition{'a', kGrave, 0x00E0},      Composition{'a', kAcute, 0x00E1},
    Composition{'a', kCircumflex, 0x00E2}, Composition{'a', kTilde, 0x00E3},
    Composition{'a', kDiaeresis, 0x00E4},  Composition{'a', kRing, 0x00E5},
    Composition{'E', kGrave, 0x00C8},      Composition{'E', kAcute, 0x00C9},
    Composition{'E', kCircumflex, 0x00CA}, Composition{'E', kDiaeresis, 0x00CB},
    Composition{'e', kGrave, 0x00E8},      Composition{'e', kAcute, 0x00E9},
    Composition{'e', kCircumflex, 0x00EA}, Composition{'e', kDiaeresis, 0x00EB},
    Composition{'I', kGrave, 0x00CC},      Composition{'I', kAcute, 0x00CD},
    Composition{'I', kCircumflex, 0x00CE}, Composition{'I', kDiaeresis, 0x00CF},
    Composition{'i', kGrave, 0x00EC},      Composition{'i', kAcute, 0x00ED},
    Composition{'i', kCircumflex, 0x00EE}, Composition{'i', kDiaeresis, 0x00EF},
    Composition{'O', kGrave, 0x00D2},      Composition{'O', kAcute, 0x00D3},
    Composition{'O', kCircumflex, 0x00D4}, Composition{'O', kTilde, 0x00D5},
    Composition{'O', kDiaeresis, 0x00D6},  Composition{'o', kGrave, 0x00F2},
    Composition{'o', kAcute, 0x00F3},      Composition{'o', kCircumflex, 0x00F4},
    Composition{'o', kTilde, 0x00F5},      Composition{'o', kDiaeresis, 0x00F6},
    Composition{'U', kGrave, 0x00D9},      Composition{'U', kAcute, 0x00DA},
    Composition{'U', kCircumflex, 0x00DB}, Composition{'U', kDiaeresis, 0x00DC},
    Composition{'u', kGrave, 0x00F9},      Composition{'u', kAcute, 0x00FA},
    Composition{'u', kCircumflex, 0x00FB}, Composition{'u', kDiaeresis, 0x00FC},
    Composition{'C', kCaron, 0x010C},      Composition{'c', kCaron, 0x010D},
    Composition{'S', kCaron, 0x0160},      Composition{'s', kCaron, 0x0161},
    Composition{'Z', kCaron, 0x017D},      Composition{'z', kCaron, 0x017E},
    Composition{'N', kTilde, 0x00D1},      Composition{'n', kTilde, 0x00F1},
    Composition{'Y', kAcute, 0x00DD},      Composition{'y', kAcute, 0x00FD},
    Composition{'y', kDiaeresis, 0x00FF},
};

// Every mark and every result lies in U+0080..U+07FF: two UTF-8 bytes each.
constexpr bool two_byte_utf8(char32_t c) { return c >= 0x80 && c <= 0x7FF; }
static_assert(std::ranges::all_of(kCompositions, [](const Composition& c) {
    return two_byte_utf8(c.mark) && two_byte_utf8(c.composed);
}));

constexpr unsigned char utf8_lead(char32_t c) { return static_cast<unsigned char>(0xC0 | (c >> 6)); }
constexpr unsigned char utf8_trail(char32_t c) { return static_cast<unsigned char>(0x80 | (c & 0x3F)); }

// Every mark begins with this byte in UTF-8, so a text without it is
// already normalised: one byte search instead of a walk.
constexpr unsigned char kMarkLead = 0xCC;
static_assert(std::ranges::all_of(kCompositions, [](const Composition& c) { return utf8_lead(c.mark) == kMarkLead; }));

bool may_compose(std::string_view text) { return text.find(static_cast<char>(kMarkLead)) != std::string_view::npos; }

// The precomposed character for `base` followed by the two bytes of a
// combining mark, or nothing.
const Composition* find_composition(unsigned char base, unsigned char lead, unsigned char trail) {
    for (const Composition& c : kCompositions) {
        if (static_cast<unsigned char>(c.base) == base && utf8_lead(c.mark) == lead && utf8_trail(c.mark) == trail) {
            return &c;
        }
    }
    return nullptr;
}

// ------------------------------------------------------------------- paths

std::string joined(const Path& path) {
    if (path.empty()) return "<root>";
    std::string out;
    for (const std::string& part : path) {
        if (!out.empty()) out.push_back('.');
        out += vorelcore_error::plain_or_quoted(part);
    }
    return out;
}

// Pushes one level onto the path and pops it again however the scope ends,
// so the caller's path is left as it was even after an error.
class PathLevel {
public:
    PathLevel(Path& path, std::string part) : path_(path) { path_.push_back(std::move(part)); }
    ~PathLevel() { path_.pop_back(); }
    PathLevel(const PathLevel&) = delete;
    PathLevel& operator=(const PathLevel&) = delete;

private:
    Path& path_;
};

// ----------------------------------------------------------------- writing

// Appends to a byte vector through a cursor: the vector grows by doubling
// and is cut to the bytes written when the writer is done, so each token
// costs a bounds check and a copy rather than a push_back per byte.
class Writer {
public:
    explicit Writer(Bytes& out) : out_(out), used_(out.size()) {}
    ~Writer() { out_.resize(used_); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Room for `n` more bytes at the cursor; `advance` then says how many
    // were written.
    std::uint8_t* room(std::size_t n) {
        if (out_.size() - used_ < n) grow(n);
        return out_.data() + used_;
    }
    void advance(std::size_t n) { used_ += n; }

    void put(char c) {
        *room(1) = static_cast<std::uint8_t>(c);
        ++used_;
    }
    void put(std::string_view text) {
        if (text.empty()) return;
        std::memcpy(room(text.size()), text.data(), text.size());
        used_ += text.size();
    }

    // Where the cursor is, and taking back everything written after it.
    std::size_t mark() const { return used_; }
    void rewind(std::size_t mark) { used_ = mark; }

private:
    [[gnu::noinline]] void grow(std::size_t n) {
        out_.resize(std::max(out_.size() * 2, used_ + std::max(n, std::size_t{256})));
    }

    Bytes& out_;
    std::size_t used_;
};

// Bytes written as they are inside a string: everything but the controls
// below U+0020, '"' and '\'. '/', U+007F and every byte of a non-ASCII
// character are raw.
constexpr bool is_raw(unsigned char byte) { return byte >= 0x20 && byte != '"' && byte != '\\'; }

// The escape of a byte that is not raw, written at `out`; returns its length.
std::size_t put_escape(unsigned char byte, std::uint8_t* out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out[0] = '\\';
    switch (byte) {
    case '\b': out[1] = 'b'; return 2;
    case '\t': out[1] = 't'; return 2;
    case '\n': out[1] = 'n'; return 2;
    case '\f': out[1] = 'f'; return 2;
    case '\r': out[1] = 'r'; return 2;
    case '"': out[1] = '"'; return 2;
    case '\\': out[1] = '\\'; return 2;
    default:
        out[1] = 'u';
        out[2] = '0';
        out[3] = '0';
        out[4] = static_cast<std::uint8_t>(kHex[byte >> 4]);
        out[5] = static_cast<std::uint8_t>(kHex[byte & 0x0F]);
        return 6;
    }
}

constexpr std::size_t kLongestEscape = 6;

// Writes `text` quoted and escaped. Sixteen bytes at a time where SSE2 is
// there (every x86-64): each block is stored whole, then the cursor only
// moves past its raw bytes, so the room asked for covers one block beyond
// the text. With `stop_at_marks`, a byte that may begin a combining mark
// stops the write and nothing is kept (false).
bool write_string(std::string_view text, Writer& out, bool stop_at_marks = false) {
    const auto* src = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    constexpr std::size_t kBlock = 16;
    const std::size_t start = out.mark();
    // Room for what is left of the text, the closing quote, one escape and
    // a block's spill.
    const auto room_for = [&](std::size_t from) { return (n - from) + 1 + kLongestEscape + kBlock; };
    std::uint8_t* dst = out.room(1 + room_for(0));
    std::size_t w = 0;
    dst[w++] = '"';
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128i below_space = _mm_set1_epi8(0x1F);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // Not looking for marks: the quote again, which changes nothing.
    const __m128i mark_lead = _mm_set1_epi8(static_cast<char>(stop_at_marks ? kMarkLead : '"'));
#endif
    while (true) {
#ifdef __SSE2__
        for (; i + kBlock <= n; i += kBlock, w += kBlock) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + w), block);
            const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(block, below_space), block);  // block <= 0x1F
            const __m128i special =
                _mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(block, quote)),
                             _mm_or_si128(_mm_cmpeq_epi8(block, backslash), _mm_cmpeq_epi8(block, mark_lead)));
            if (const int found = _mm_movemask_epi8(special); found != 0) {
                const auto raw = static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(found)));
                i += raw;
                w += raw;
                break;
            }
        }
#endif
        while (i < n && is_raw(src[i]) && !(stop_at_marks && src[i] == kMarkLead)) dst[w++] = src[i++];
        if (i == n) break;
        if (is_raw(src[i])) {  // kMarkLead, asked for
            out.rewind(start);
            return false;
        }
        w += put_escape(src[i++], dst + w);
        out.advance(w);
        dst = out.room(room_for(i));
        w = 0;
    }
    dst[w++] = '"';
    out.advance(w);
    return true;
}

// A string as it is in a document: normalised, then written.
void write_normalized_string(std::string_view text, Writer& out) {
    if (!write_string(text, out, true)) write_string(normalize(text), out);
}

// Byte order (unsigned bytes: UTF-8 byte order, which is also code point
// order), as std::string compares; keys are short and mostly differ early,
// so a plain loop beats a call to memcmp.
int key_order(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Sorts a short list by insertion, a long one by merging; both stable.
template <class Entry, class Less>
void stable_sort_small(std::span<Entry> list, Less less) {
    if (list.size() > 16) {
        std::ranges::stable_sort(list, less);
        return;
    }
    for (std::size_t i = 1; i < list.size(); ++i) {
        Entry moving = list[i];
        std::size_t j = i;
        for (; j > 0 && less(moving, list[j - 1]); --j) list[j] = list[j - 1];
        list[j] = moving;
    }
}

template <class Number>
void write_number(Number number, Writer& out) {
    constexpr std::size_t kLongest = 32;  // the shortest round-trip form of any double fits
    char* first = reinterpret_cast<char*>(out.room(kLongest));
    const auto result = std::to_chars(first, first + kLongest, number);
    out.advance(static_cast<std::size_t>(result.ptr - first));
}

// Writes a value's canonical bytes in one walk. Two kinds of value go in:
//
//   Checked: a value as documents carry it. Strings and keys are
//     normalised; a floating-point number, a key that normalisation could
//     change and two equal keys all stop the walk (false), and the caller
//     takes the slow road through canonicalize(), which names the problem
//     exactly where it stands and also handles the keys that change.
//   Trusted: a value canonicalize() made. Written as it is, floating-point
//     numbers and repeated keys included; never stops.
//
// The members of an object are ordered through one scratch list shared by
// every level: each object sorts its own segment at the end of it.
template <bool Checked>
class CanonicalWalk {
public:
    explicit CanonicalWalk(Bytes& out) : out_(out) {}

    bool write(const Value& value) {
        return std::visit([&](const auto& data) { return write(data); }, value.data());
    }

private:
    struct Entry {
        std::string_view key;
        const Value* value;
    };

    bool write(vorelcore_json::Null) {
        out_.put("null");
        return true;
    }
    bool write(bool data) {
        out_.put(data ? std::string_view("true") : std::string_view("false"));
        return true;
    }
    bool write(std::uint64_t data) {
        write_number(data, out_);
        return true;
    }
    bool write(std::int64_t data) {
        write_number(data, out_);
        return true;
    }
    bool write(double data) {
        if constexpr (Checked) {
            return false;
        } else {
            // canonicalize refuses these; should one be passed in anyway,
            // it is written in its shortest round-trip form (JSON has no
            // form for NaN or infinity, so those become null).
            if (std::isfinite(data)) {
                write_number(data, out_);
            } else {
                out_.put("null");
            }
            return true;
        }
    }
    bool write(const std::string& data) {
        if constexpr (Checked) {
            write_normalized_string(data, out_);
        } else {
            write_string(data, out_);
        }
        return true;
    }
    bool write(const Array& data) {
        out_.put('[');
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (i != 0) out_.put(',');
            if (!write(data[i])) return false;
        }
        out_.put(']');
        return true;
    }
    bool write(const Object& data) {
        const std::size_t begin = members_.size();
        for (const Member& member : data) {
            if (Checked && may_compose(member.key)) return false;
            members_.push_back(Entry{member.key, &member.value});
        }
        const auto segment = std::span(members_).subspan(begin);
        const auto by_key = [](const Entry& a, const Entry& b) { return key_order(a.key, b.key) < 0; };
        if (!std::ranges::is_sorted(segment, by_key)) stable_sort_small(segment, by_key);
        if (Checked && std::ranges::adjacent_find(segment, [](const Entry& a, const Entry& b) {
                           return key_order(a.key, b.key) == 0;
                       }) != segment.end()) {
            return false;
        }

        out_.put('{');
        for (std::size_t i = begin; i < begin + data.size(); ++i) {
            if (i != begin) out_.put(',');
            write_string(members_[i].key, out_);
            out_.put(':');
            // Nested objects push behind this segment and take their entries
            // off again, so members_[i] stays put (by index; the list may move).
            if (!write(*members_[i].value)) return false;
        }
        out_.put('}');
        members_.resize(begin);
        return true;
    }

    Writer out_;
    std::vector<Entry> members_;
};

}  // namespace

std::string normalize(std::string_view text) {
    if (!may_compose(text)) return std::string(text);

    // Bases are ASCII letters and marks are two-byte sequences, so the walk
    // can go byte by byte: an ASCII byte is always a whole character, and any
    // other byte is passed through untouched. A pair that composes is
    // consumed whole, so its result never meets a following mark.
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto base = static_cast<unsigned char>(text[i]);
        if (base < 0x80 && text.size() - i >= 3) {
            const auto lead = static_cast<unsigned char>(text[i + 1]);
            const auto trail = static_cast<unsigned char>(text[i + 2]);
            if (const Composition* c = find_composition(base, lead, trail)) {
                out.push_back(static_cast<char>(utf8_lead(c->composed)));
                out.push_back(static_cast<char>(utf8_trail(c->composed)));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

std::expected<Value, CoreError> canonicalize(const Value& value, Path& path) {
    return std::visit(
        [&](const auto& data) -> std::expected<Value, CoreError> {
            using T = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<T, double>) {
                return std::unexpected(CoreError::canonical_serialization(
                    "floating-point number at " + joined(path) +
                    " cannot be canonicalised; use an integer or a decimal string in signed contracts"));
            } else if constexpr (std::is_same_v<T, std::string>) {
                return Value(normalize(data));
            } else if constexpr (std::is_same_v<T, Array>) {
                Array out;
                out.reserve(data.size());
                for (std::size_t index = 0; index < data.size(); ++index) {
                    PathLevel level(path, std::to_string(index));
                    VOREL_ASSIGN_OR_RETURN(Value element, canonicalize(data[index], path));
                    out.push_back(std::move(element));
                }
                return Value(std::move(out));
            } else if constexpr (std::is_same_v<T, Object>) {
                Object out;
                out.reserve(data.size());
                for (const Member& member : data) {
                    std::string key = normalize(member.key);
                    PathLevel level(path, key);
                    VOREL_ASSIGN_OR_RETURN(Value canonical, canonicalize(member.value, path));
                    vorelcore_json::push_member(out, std::move(key), std::move(canonical));
                }
                // std::string compares as unsigned bytes: UTF-8 byte order,
                // which is also code point order.
                std::ranges::stable_sort(out, {}, &Member::key);
                const auto twin = std::ranges::adjacent_find(out, {}, &Member::key);
                if (twin != out.end()) {
                    return std::unexpected(CoreError::canonical_serialization(
                        "duplicate object key " + vorelcore_error::debug_quoted(twin->key) +
                        " after Unicode normalisation"));
                }
                return Value(std::move(out));
            } else {
                // null, booleans and integers stay as they are.
                return Value(data);
            }
        },
        value.data());
}

void write_value(const Value& canonical, Bytes& out) { CanonicalWalk<false>(out).write(canonical); }

std::expected<Bytes, CoreError> canonical_value_bytes(const Value& value) {
    Bytes out;
    if (CanonicalWalk<true>(out).write(value)) return out;
    // Refused by the quick walk: canonicalize finds the exact error, or
    // builds the canonical value when only a key needed normalising.
    Path path;
    VOREL_ASSIGN_OR_RETURN(const Value canonical, canonicalize(value, path));
    out.clear();
    write_value(canonical, out);
    return out;
}

}  // namespace vorelcore_crypto::canonical
