/*
 * Checks the VOREL_TRY and VOREL_ASSIGN_OR_RETURN macros by running them inside small functions
 * that return std::expected, then looking at what those functions return and how far they got. The
 * compile-time checks fix which caller results a PassedError may turn into. The runtime tests
 * cover stopping at the first failure, converting the callee's error into the caller's type, void
 * results, move-only values, evaluating the argument once, and leaving a named result intact.
 */
#include "vorelcore_error/try.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// A callee's error, and two caller error types built from it: one
// implicitly, one only explicitly.
struct LowError {
    std::string text;
};
struct WideError {
    WideError(LowError e) : text("wide: " + e.text) {}
    std::string text;
};
struct StrictError {
    explicit StrictError(const LowError& e) : text("strict: " + e.text) {}
    std::string text;
};
struct UnrelatedError {};

using vorelcore_error::detail::PassedError;
// PassedError<LowError> must become an expected whose error is LowError itself, or a type built
// from it implicitly (WideError) or only explicitly (StrictError), but never an unrelated error
// type.
static_assert(std::is_convertible_v<PassedError<LowError>, std::expected<int, LowError>>);
static_assert(std::is_convertible_v<PassedError<LowError>, std::expected<void, WideError>>);
static_assert(std::is_convertible_v<PassedError<LowError>, std::expected<int, StrictError>>);
static_assert(!std::is_convertible_v<PassedError<LowError>, std::expected<int, UnrelatedError>>);

// Bumps *calls on each invocation so callers can see which calls ran. A failure carries "no " plus
// the value, e.g. low(false, 2, ...) fails with "no 2".
std::expected<int, LowError> low(bool ok, int value, int* calls) {
    ++*calls;
    if (!ok) return std::unexpected(LowError{"no " + std::to_string(value)});
    return value;
}

// Records how far it got, so a test can see that a failure stops it.
template <class E>
std::expected<int, E> sum_of_two(bool first_ok, bool second_ok, std::vector<std::string>& trace) {
    // On the all-success path three calls have run by the time the trace line is built, hence
    // "calls 3".
    int calls = 0;
    // A const declaration must work as well; on failure the function returns here and nothing
    // reaches trace.
    VOREL_ASSIGN_OR_RETURN(const int a, low(first_ok, 1, &calls));
    trace.push_back("first");
    VOREL_ASSIGN_OR_RETURN(int b, low(second_ok, 2, &calls));
    trace.push_back("second");
    VOREL_TRY(low(true, 3, &calls));
    trace.push_back("calls " + std::to_string(calls));
    return a + b;
}

TEST(VorelTry, SuccessRunsOnAndFailureReturnsTheFirstError) {
    struct Case {
        const char* what;
        bool first_ok;
        bool second_ok;
        std::vector<std::string> trace;
        std::expected<int, std::string> result;
    };
    // A failing first call leaves the trace empty; when both would fail, the second call never
    // runs, so the error is "no 1".
    const Case cases[] = {
        {"both succeed", true, true, {"first", "second", "calls 3"}, 3},
        {"first fails", false, true, {}, std::unexpected("no 1")},
        {"second fails", true, false, {"first"}, std::unexpected("no 2")},
        {"both fail: the first one counts", false, false, {}, std::unexpected("no 1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> trace;
        const auto result = sum_of_two<LowError>(c.first_ok, c.second_ok, trace);
        EXPECT_EQ(trace, c.trace);
        ASSERT_EQ(result.has_value(), c.result.has_value());
        if (result) {
            EXPECT_EQ(*result, *c.result);
        } else {
            EXPECT_EQ(result.error().text, c.result.error());
        }
    }
}

TEST(VorelTry, ConvertsTheErrorIntoTheCallersType) {
    std::vector<std::string> trace;
    // WideError prefixes "wide: " to "no 2"; trace is shared by these calls and not checked.
    EXPECT_EQ(sum_of_two<WideError>(true, false, trace).error().text, "wide: no 2");
    EXPECT_EQ(sum_of_two<StrictError>(false, true, trace).error().text, "strict: no 1");
    EXPECT_EQ(sum_of_two<StrictError>(true, true, trace).value(), 3);
}

// VOREL_TRY gets a const lvalue expected<void, LowError>, and its error has to become a WideError.
std::expected<void, WideError> check(const std::expected<void, LowError>& outcome, bool* reached_end) {
    VOREL_TRY(outcome);
    *reached_end = true;
    return {};
}

TEST(VorelTry, WorksWithVoidResultsAndLeavesANamedResultAlone) {
    bool reached_end = false;
    EXPECT_TRUE(check({}, &reached_end).has_value());
    EXPECT_TRUE(reached_end);

    reached_end = false;
    const std::expected<void, LowError> failed = std::unexpected(LowError{"refused"});
    const auto result = check(failed, &reached_end);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, "wide: refused");
    EXPECT_FALSE(reached_end);
    EXPECT_EQ(failed.error().text, "refused");  // copied, not moved from
}

std::expected<std::unique_ptr<int>, LowError> boxed(int value) { return std::make_unique<int>(value); }

std::expected<int, LowError> unbox_twice(int* evaluations) {
    std::unique_ptr<int> existing;
    // The comma expression is parenthesised so the macro sees a single argument; the test requires
    // *evaluations to end at 1. The value goes into the already-declared unique_ptr.
    VOREL_ASSIGN_OR_RETURN(existing, (++*evaluations, boxed(20)));
    VOREL_ASSIGN_OR_RETURN(auto fresh, boxed(22));
    return *existing + *fresh;
}

TEST(VorelAssignOrReturn, MovesMoveOnlyValuesIntoNewAndExistingObjectsAndEvaluatesOnce) {
    int evaluations = 0;
    EXPECT_EQ(unbox_twice(&evaluations).value(), 42);
    EXPECT_EQ(evaluations, 1);
}

std::expected<std::string, LowError> copy_out(std::expected<std::string, LowError>& named) {
    // named is an lvalue, so the string must be copied out; the test checks that named still holds
    // "kept".
    VOREL_ASSIGN_OR_RETURN(std::string copy, named);
    return copy + "!";
}

TEST(VorelAssignOrReturn, CopiesFromANamedResult) {
    std::expected<std::string, LowError> named = std::string("kept");
    EXPECT_EQ(copy_out(named).value(), "kept!");
    EXPECT_EQ(named.value(), "kept");
}

}  // namespace
