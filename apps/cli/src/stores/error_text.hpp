#pragma once
// The program's errors are their display texts. A library error becomes one
// through its fixed message, for passing it up as text:
//   VOREL_TRY(as_text(engine::run::verify_run_integrity(run, key)));
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace razavovivodidi {

// `result` with its error, if any, replaced by the error's display text.
template <class T, class E>
[[nodiscard]] std::expected<T, std::string> as_text(std::expected<T, E>&& result) {
    if (!result) return std::unexpected(result.error().message());
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

}  // namespace razavovivodidi
