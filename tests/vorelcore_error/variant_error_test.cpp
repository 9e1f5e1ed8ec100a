/*
 * Tests VariantError through NameError, which passes itself plus the alternatives Missing and
 * TooLong to the base and inherits its constructors. The checks cover which types convert into
 * NameError, the index, is and get_if queries, streaming that writes the same text as message(),
 * and equality.
 */
#include "vorelcore_error/variant_error.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <type_traits>

namespace {

struct Missing {
    friend bool operator==(const Missing&, const Missing&) = default;
};
struct TooLong {
    std::size_t length = 0;
    friend bool operator==(const TooLong&, const TooLong&) = default;
};
// Converts to TooLong, but is not one.
struct Length {
    // Even with this conversion, the static_assert below requires that NameError cannot be built
    // from a Length: converting to an alternative is not enough.
    operator TooLong() const { return TooLong{7}; }
};

class NameError : public vorelcore_error::VariantError<NameError, Missing, TooLong> {
public:
    using VariantError::VariantError;
    std::string message() const {
        // get_if returns a non-null pointer only while TooLong is held; otherwise Missing is held
        // and the fixed text is returned.
        if (const auto* e = get_if<TooLong>()) return "name is " + std::to_string(e->length) + " bytes long";
        return "name is missing";
    }
};

static_assert(std::is_convertible_v<Missing, NameError>);
static_assert(std::is_convertible_v<const TooLong&, NameError>);
static_assert(!std::is_constructible_v<NameError, Length>);
static_assert(!std::is_constructible_v<NameError, std::string>);

TEST(VariantError, HoldsOneAlternativeAndRendersItsText) {
    struct Case {
        NameError error;
        std::size_t index;
        bool missing;
        std::string text;
    };
    const Case cases[] = {
        {Missing{}, 0, true, "name is missing"},
        {TooLong{70}, 1, false, "name is 70 bytes long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.index(), c.index);
        EXPECT_EQ(c.error.is<Missing>(), c.missing);
        EXPECT_EQ(c.error.is<TooLong>(), !c.missing);
        EXPECT_EQ(c.error.get_if<Missing>() != nullptr, c.missing);
        EXPECT_EQ(c.error.message(), c.text);
        std::ostringstream streamed;
        streamed << c.error;
        EXPECT_EQ(streamed.str(), c.text);
    }
}

TEST(VariantError, EqualityComparesAlternativeAndFields) {
    EXPECT_EQ(NameError(TooLong{3}), NameError(TooLong{3}));
    EXPECT_NE(NameError(TooLong{3}), NameError(TooLong{4}));
    // Different alternatives compare unequal, even when TooLong has its default length of 0.
    EXPECT_NE(NameError(Missing{}), NameError(TooLong{0}));
}

}  // namespace
