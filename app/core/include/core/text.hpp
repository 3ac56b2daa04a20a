// UTF-8 text rules shared by every module: reading one character, white
// space, trimming, blank checks, validity and repair, ASCII case folding and
// cutting at a character boundary.
//
// Malformed bytes, one rule everywhere: where the bytes are not well-formed
// UTF-8, each maximal subpart (the longest start of a well-formed sequence, or
// a single byte when none) is one malformed unit. Overlong forms, surrogates
// (U+D800-U+DFFF) and values above U+10FFFF are malformed. A malformed unit
//   - is read by `next_code_point` as U+FFFD with `valid` false,
//   - is never white space, so trimming keeps it and it makes text non-blank,
//   - becomes one U+FFFD in `lossy_utf8`,
//   - makes `is_valid_utf8` false.
// All functions are pure and may be called from any thread.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace core::text {

// The Unicode White_Space property: what "blank" and "trim" mean for titles,
// notes, keys and generated text alike.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

struct CodePoint {
  char32_t value;      // U+FFFD when not valid
  std::size_t length;  // bytes taken, at least 1
  bool valid;
};

// The character that starts at byte `at` (which must be below s.size()).
CodePoint next_code_point(std::string_view s, std::size_t at);

bool is_valid_utf8(std::string_view s);
// `c` as UTF-8; a surrogate or a value above U+10FFFF is written as U+FFFD.
void append_utf8(std::string& out, char32_t c);
// Each malformed unit replaced by U+FFFD; valid text comes back unchanged.
std::string lossy_utf8(std::string_view s);

// Unicode white space off both ends / the end only.
std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);
// Only " \t\n\v\f\r": for protocol framing (JSON lines, event streams), not
// for anything a person typed.
std::string_view trim_ascii(std::string_view s);
// Empty or Unicode white space only.
bool is_blank(std::string_view s);

// A-Z mapped to a-z (or a-z to A-Z); every other byte is kept, so UTF-8
// stays valid and no locale is consulted. For extensions, schemes, host
// names and keys, never for what a person wrote.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string ascii_lower(std::string_view s);
// The value of one hexadecimal digit (either case), or -1 for any other byte.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
std::string ascii_upper(std::string_view s);

// Same length in bytes and equal after ascii_lower; every other byte must
// match exactly.
bool ascii_fold_equal(std::string_view a, std::string_view b);

// The longest start of `s` of at most `max_bytes` bytes that does not split
// a character.
std::string_view cut_at_boundary(std::string_view s, std::size_t max_bytes);

// The text in double quotes with \" \\ \n \r \t escaped and other control
// characters as \u{hex}, as error texts show a value the user gave.
std::string debug_quote(std::string_view s);

}  // namespace core::text
