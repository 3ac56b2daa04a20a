// Unicode character classes, trimming and counting for the store.
#include "text.hpp"

#include <unicode/uchar.h>

namespace store::text {

bool is_alphanumeric(std::int32_t c) {
  if (c < 0) return false;
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_white_space(std::int32_t c) {
  if (c < 0) return false;
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0d);
  return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

std::string_view trim_end(std::string_view s) {
  std::size_t keep = 0;
  std::size_t offset = 0;
  for_each_char(s, [&](std::int32_t c, std::string_view bytes) {
    offset += bytes.size();
    if (!is_white_space(c)) keep = offset;
  });
  return s.substr(0, keep);
}

std::string_view trim(std::string_view s) {
  std::size_t start = s.size();
  std::size_t offset = 0;
  bool found = false;
  for_each_char(s, [&](std::int32_t c, std::string_view bytes) {
    if (!found && !is_white_space(c)) {
      start = offset;
      found = true;
    }
    offset += bytes.size();
  });
  return trim_end(s.substr(start));
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::size_t char_count(std::string_view s) {
  std::size_t count = 0;
  for_each_char(s, [&](std::int32_t, std::string_view) { ++count; });
  return count;
}

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  std::size_t end = 0;
  for_each_char(s, [&](std::int32_t, std::string_view bytes) {
    if (count < n) {
      end += bytes.size();
      ++count;
    }
  });
  return s.substr(0, end);
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for_each_char(s, [&](std::int32_t c, std::string_view bytes) {
    if (c < 0) out += "\xEF\xBF\xBD";
    else out += bytes;
  });
  return out;
}

}  // namespace store::text
