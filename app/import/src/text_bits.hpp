// Small text rules the importers share: a file's extension, the control
// characters previews drop, and signed decimal numbers.
#pragma once
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace import::detail {

// Without the dot and in ASCII lower case; empty when there is none or it is
// not valid UTF-8.
inline std::string lower_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  if (!core::text::is_valid_utf8(ext)) return {};
  return core::text::ascii_lower(ext);
}

// Control characters (C0, DEL and C1) other than tab and line feed: the text
// of a preview never holds them.
constexpr bool is_dropped_control(char32_t c) {
  return (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F);
}

// An optional sign, then decimal digits, all of the text; none otherwise.
inline std::optional<std::int64_t> parse_signed(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace import::detail
