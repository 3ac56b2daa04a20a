// Failures are values: every fallible function returns Result<T>, whose
// error is the display text handed unchanged to the caller (and the UI).
#pragma once
#include <expected>
#include <string>
#include <utility>

namespace core {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace core

using core::Result;
using core::Status;

// Propagate an error out of the enclosing function; evaluates to the value.
// Usage: auto db = TRY(store::open(path));
#define TRY(expr)                                                   \
  ({                                                                \
    auto _try_result = (expr);                                      \
    if (!_try_result) return std::unexpected(std::move(_try_result).error()); \
    std::move(_try_result).value();                                 \
  })

// For Result<void>.
#define TRY_VOID(expr)                                              \
  do {                                                              \
    auto _try_result = (expr);                                      \
    if (!_try_result) return std::unexpected(std::move(_try_result).error()); \
  } while (0)
