// JSON for records and commands. `Json` keeps insertion order, so records are
// written with their fields in declaration order. Decoding reports errors with
// the texts the UI expects:
//   "missing field `x`", "duplicate field `x`",
//   "invalid type: string \"a\", expected i64", "invalid value: integer `-1`, expected u32".
//
// Records implement   static Result<T> from_json(const Json&)   (usually with
// RecordReader) and   Json to_json() const.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace core {

using Json = nlohmann::ordered_json;

namespace json {

// Parses text; a key given twice inside one object fails with
// "duplicate field `key`". Syntax errors give the parser's message.
[[nodiscard]] Result<Json> parse(std::string_view text);

// "string \"abc\"", "integer `5`", "floating point `1.5`", "boolean `true`",
// "null", "map", "sequence" - the way error texts name a value.
std::string describe(const Json& value);

std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);

template <class T>
struct Decoder;  // specialised below; records use T::from_json

template <class T>
[[nodiscard]] Result<T> decode(const Json& value) {
  return Decoder<T>::decode(value);
}

template <>
struct Decoder<std::string> {
  [[nodiscard]] static Result<std::string> decode(const Json& v) {
    if (!v.is_string()) return fail(invalid_type(v, "a string"));
    return v.get<std::string>();
  }
};

template <>
struct Decoder<bool> {
  [[nodiscard]] static Result<bool> decode(const Json& v) {
    if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
};

template <>
struct Decoder<double> {
  [[nodiscard]] static Result<double> decode(const Json& v) {
    if (!v.is_number()) return fail(invalid_type(v, "f64"));
    return v.get<double>();
  }
};

template <>
struct Decoder<float> {
  [[nodiscard]] static Result<float> decode(const Json& v) {
    if (!v.is_number()) return fail(invalid_type(v, "f32"));
    return v.get<float>();
  }
};

namespace detail {
template <class I>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  else return "integer";
}
}  // namespace detail

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Decoder<I> {
  [[nodiscard]] static Result<I> decode(const Json& v) {
    constexpr auto name = detail::int_name<I>();
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        return fail(invalid_value(v, name));
      return static_cast<I>(u);
    }
    if (v.is_number_integer()) {
      auto s = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<I>) {
        if (s < 0 || static_cast<std::uint64_t>(s) > std::numeric_limits<I>::max())
          return fail(invalid_value(v, name));
      } else {
        if (s < std::numeric_limits<I>::min() || s > std::numeric_limits<I>::max())
          return fail(invalid_value(v, name));
      }
      return static_cast<I>(s);
    }
    return fail(invalid_type(v, name));
  }
};

template <class T>
struct Decoder<std::optional<T>> {
  [[nodiscard]] static Result<std::optional<T>> decode(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = Decoder<T>::decode(v);
    if (!inner) return fail(inner.error());
    return std::optional<T>(std::move(*inner));
  }
};

template <class T>
struct Decoder<std::vector<T>> {
  [[nodiscard]] static Result<std::vector<T>> decode(const Json& v) {
    if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& element : v) {
      auto item = Decoder<T>::decode(element);
      if (!item) return fail(item.error());
      out.push_back(std::move(*item));
    }
    return out;
  }
};

template <>
struct Decoder<Json> {
  [[nodiscard]] static Result<Json> decode(const Json& v) { return v; }
};

template <class T>
  requires requires(const Json& j) {
    { T::from_json(j) } -> std::same_as<Result<T>>;
  }
struct Decoder<T> {
  [[nodiscard]] static Result<T> decode(const Json& v) { return T::from_json(v); }
};

// Reads one record's fields, from an object by snake_case key or from an
// array holding the values in field order. Unknown keys are ignored.
//
//   RecordReader r(json, "FullMeeting");
//   if (!r.ok()) return fail(r.error());
//   auto id = TRY(r.required<std::string>("id"));
//   auto project = TRY(r.optional<std::string>("project_id"));
class RecordReader {
 public:
  RecordReader(const Json& value, std::string_view record_name);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Missing key -> "missing field `key`".
  template <class T>
  [[nodiscard]] Result<T> required(std::string_view key) {
    const Json* v = find(key);
    if (!v) return fail("missing field `" + std::string(key) + "`");
    return Decoder<T>::decode(*v);
  }

  // Missing key or null -> nullopt.
  template <class T>
  [[nodiscard]] Result<std::optional<T>> optional(std::string_view key) {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>{};
    auto inner = Decoder<T>::decode(*v);
    if (!inner) return fail(inner.error());
    return std::optional<T>(std::move(*inner));
  }

  // Missing key or null -> fallback (fields with a default).
  template <class T>
  [[nodiscard]] Result<T> with_default(std::string_view key, T fallback) {
    const Json* v = find(key);
    if (!v || v->is_null()) return fallback;
    return Decoder<T>::decode(*v);
  }

  // Does not consume a position of the array form.
  bool has(std::string_view key) const;

 private:
  const Json* find(std::string_view key) const;

  const Json& value_;
  std::string error_;
  // For the array form: next positional index.
  mutable std::size_t next_index_ = 0;
};

}  // namespace json
}  // namespace core

using core::Json;
