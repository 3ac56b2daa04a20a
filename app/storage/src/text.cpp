// Unicode letter and digit classes and character counting for the store.
#include "text.hpp"

#include <unicode/uchar.h>

namespace store::text {

// Classifies code points, and counts or cuts text by code point, so an "e" followed by a combining
// accent counts as two characters. ASCII is answered by range checks without calling ICU.
// first_chars returns a view into its argument, valid only as long as those bytes are.
bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const auto code = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(code);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::size_t char_count(std::string_view s) {
  std::size_t count = 0;
  for_each_char(s, [&](char32_t, std::string_view) { ++count; });
  return count;
}

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  std::size_t end = 0;
  for_each_char(s, [&](char32_t, std::string_view bytes) {
    if (count < n) {
      // The cut is measured in bytes: the first 2 characters of "äbc", with a precomposed ä, take
      // 3.
      end += bytes.size();
      ++count;
    }
  });
  return s.substr(0, end);
}

}  // namespace store::text
