// Unicode text helpers of the store that need ICU (letters and digits) or
// count characters. UTF-8 is read by core::text, whose rule for malformed
// bytes applies: a malformed unit reads as U+FFFD, which is neither a letter,
// a digit nor white space.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace store::text {

// Calls f(code_point, bytes) for every character.
template <class F>
void for_each_char(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = core::text::next_code_point(s, i);
    f(c.value, s.substr(i, c.length));
    i += c.length;
  }
}

bool is_alphanumeric(char32_t c);  // Alphabetic or numeric (Nd, Nl, No)

std::size_t char_count(std::string_view s);
// The first n characters.
std::string_view first_chars(std::string_view s, std::size_t n);

}  // namespace store::text
