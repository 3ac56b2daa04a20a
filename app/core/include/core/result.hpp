// Failures are values: every fallible function returns Result<T>, whose
// error is the display text handed unchanged to the caller (and the UI).
#pragma once
#include <expected>
#include <string>
#include <utility>

namespace core {

// A thin class over std::expected only so that it can be [[nodiscard]]: g++
// ignores the attribute on an alias, and a dropped Result is a lost error.
// It converts both ways with std::expected<T, std::string>.
template <class T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
 public:
  using Base = std::expected<T, std::string>;
  using Base::Base;
  using Base::operator=;
  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}

  template <class U>
  friend bool operator==(const Result& a, const Result<U>& b) {
    return static_cast<const Base&>(a) == static_cast<const typename Result<U>::Base&>(b);
  }
};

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
