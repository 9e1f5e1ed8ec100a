#pragma once
// The shape of every error that is one of several plain structs (the
// engine's, the adapters', the ruleset checks', the bundle checks'): a
// std::variant of the structs, built implicitly from any one of them, asked
// which one it holds, and rendered by its own fixed display texts.
//
//   class EngineError : public vorelcore_error::VariantError<EngineError, PlanInvalid, ...> {
//   public:
//       using VariantError::VariantError;
//       std::string message() const;  // the fixed display text
//   };
//
// `Self` supplies message(); this base gives it equality and operator<<.
#include <cstddef>
#include <ostream>
#include <type_traits>
#include <utility>
#include <variant>

namespace vorelcore_error {

template <class Self, class... Alternatives>
class VariantError {
public:
    using Variant = std::variant<Alternatives...>;

    // Exactly one of the alternatives, nothing that merely converts to one.
    template <class V>
        requires(std::is_same_v<std::remove_cvref_t<V>, Alternatives> || ...)
    VariantError(V&& alternative) : variant_(std::forward<V>(alternative)) {}

    const Variant& variant() const { return variant_; }
    // The position of the held alternative in the list above.
    std::size_t index() const { return variant_.index(); }
    template <class V>
    bool is() const {
        return std::holds_alternative<V>(variant_);
    }
    template <class V>
    const V* get_if() const {
        return std::get_if<V>(&variant_);
    }

    friend bool operator==(const VariantError&, const VariantError&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Self& error) { return out << error.message(); }

private:
    Variant variant_;
};

}  // namespace vorelcore_error
