// Unicode text helpers of the store (character classes through ICU). UTF-8
// is walked code point by code point; an invalid byte counts as one
// character that is neither a letter, a digit nor white space.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace store::text {

// Calls f(code_point, bytes) for every character; code_point < 0 for an
// invalid byte.
template <class F>
void for_each_char(std::string_view s, F&& f);

bool is_alphanumeric(std::int32_t c);  // Alphabetic or numeric (Nd, Nl, No)
bool is_white_space(std::int32_t c);   // White_Space property

std::string_view trim(std::string_view s);        // Unicode white space, both ends
std::string_view trim_end(std::string_view s);
bool is_blank(std::string_view s);
std::size_t char_count(std::string_view s);
// The first n characters.
std::string_view first_chars(std::string_view s, std::size_t n);
// Invalid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

}  // namespace store::text

#include <unicode/utf8.h>

namespace store::text {

template <class F>
void for_each_char(std::string_view s, F&& f) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  std::int32_t length = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < length) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    f(static_cast<std::int32_t>(c), s.substr(static_cast<std::size_t>(start),
                                             static_cast<std::size_t>(i - start)));
  }
}

}  // namespace store::text
