#pragma once
// Passing an error up: the one way a function hands a callee's error to its
// own caller.
//
//   VOREL_TRY(key.verify_bytes(bytes, signature));
//   VOREL_ASSIGN_OR_RETURN(auto bytes, canonical::canonical_bytes(event));
//
// Both evaluate the expression once. When it failed, the enclosing function
// returns its error, converted into the function's own error type when the
// two differ: that type must be constructible from the callee's (explicitly
// is enough), or the line does not compile. When it succeeded, VOREL_TRY
// drops the value and VOREL_ASSIGN_OR_RETURN moves it into `lhs`: a
// declaration (`auto x`, `const T& x`, `T x`) or an existing object. A
// result named by an lvalue is copied from, never moved from.
//
// The enclosing function returns some std::expected, spelled out (a lambda
// needs its `-> std::expected<...>`). `lhs` must not contain a bare comma;
// name such a type with an alias first.
#include <expected>
#include <type_traits>
#include <utility>

namespace vorelcore_error::detail {

// A callee's error on its way out of the caller. Converts into any
// std::expected whose error type can be built from it.
template <class E>
class PassedError {
public:
    explicit PassedError(E error) : error_(std::move(error)) {}

    template <class T, class F>
        requires std::is_constructible_v<F, E&&>
    operator std::expected<T, F>() && {
        return std::expected<T, F>(std::unexpect, std::move(error_));
    }

private:
    E error_;
};

// The error of a failed result: moved out of a temporary, copied out of a
// named one.
template <class R>
PassedError<typename std::remove_cvref_t<R>::error_type> pass_error(R&& result) {
    return PassedError<typename std::remove_cvref_t<R>::error_type>(std::forward<R>(result).error());
}

}  // namespace vorelcore_error::detail

#define VOREL_TRY_CONCAT_INNER_(a, b) a##b
#define VOREL_TRY_CONCAT_(a, b) VOREL_TRY_CONCAT_INNER_(a, b)

#define VOREL_TRY(...)                                                              \
    do {                                                                            \
        auto&& vorel_try_result_ = (__VA_ARGS__);                                   \
        if (!vorel_try_result_) {                                                   \
            return ::vorelcore_error::detail::pass_error(                           \
                std::forward<decltype(vorel_try_result_)>(vorel_try_result_));      \
        }                                                                           \
    } while (false)

// Expands to more than one statement: give it braces where a single
// statement is expected.
#define VOREL_ASSIGN_OR_RETURN(lhs, ...) \
    VOREL_ASSIGN_OR_RETURN_IMPL_(VOREL_TRY_CONCAT_(vorel_try_result_, __COUNTER__), lhs, __VA_ARGS__)

#define VOREL_ASSIGN_OR_RETURN_IMPL_(result, lhs, ...)                                               \
    auto&& result = (__VA_ARGS__);                                                                   \
    if (!result) return ::vorelcore_error::detail::pass_error(std::forward<decltype(result)>(result)); \
    lhs = *std::forward<decltype(result)>(result)
