// The one UTF-8 decoder of the app and the text rules built on it. Checking
// each continuation byte against the range its lead byte allows is what makes
// overlong forms and surrogates stop at their maximal subpart.
#include "core/text.hpp"

#include <cstdio>

namespace core::text {
namespace {

// Decodes UTF-8 one code point at a time and builds validation, repair, trimming and cutting on
// that decoder. next_code_point() reports a value, a length and a validity flag; its length is at
// least 1 even for malformed input, so callers that advance by it always reach the end. The ASCII
// helpers and debug_quote() work on single bytes instead and leave multi-byte sequences as they
// are.
constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";
constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

CodePoint malformed(std::size_t length) { return {kReplacement, length, false}; }

}  // namespace

// `at` must lie inside `s`, since the lead byte is read unchecked. For E2 82 AC the lead gives 2,
// then (2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC with length 3.
CodePoint next_code_point(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t continuations;
  char32_t value;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    // Stray continuation bytes, C0, C1 and anything from F5 up cannot start a sequence, so one
    // byte is skipped.
    return malformed(1);
  }
  for (std::size_t k = 1; k <= continuations; ++k) {
    if (at + k >= s.size()) return malformed(k);
    const unsigned char b = byte(k);
    // The length covers the bytes accepted so far, not the offending one. In E2 82 41 the bad part
    // is 2 bytes long and the 41 is decoded next as "A".
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return malformed(k);
    value = (value << 6) | (b & 0x3F);
  }
  return {value, continuations + 1, true};
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = next_code_point(s, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

// Surrogates and values above U+10FFFF become U+FFFD, so the appended bytes are valid UTF-8.
void append_utf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    out.append(kReplacementBytes);
  } else if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Each malformed part becomes one U+FFFD: 41 E2 82 42 turns into "A", one replacement and "B". The
// result can be longer than the input, as one bad byte becomes three.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = next_code_point(s, i);
    if (c.valid) out.append(s.substr(i, c.length));
    else out.append(kReplacementBytes);
    i += c.length;
  }
  return out;
}

std::string_view trim_end(std::string_view s) {
  // Walks forward so the end lands on a character boundary.
  std::size_t keep = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto c = next_code_point(s, i);
    i += c.length;
    // Malformed bytes count as content and are kept.
    if (!c.valid || !is_white_space(c.value)) keep = i;
  }
  return s.substr(0, keep);
}

// Returns a view into the caller's bytes, so it is valid only as long as they are.
std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    auto c = next_code_point(s, start);
    if (!c.valid || !is_white_space(c.value)) break;
    start += c.length;
  }
  return trim_end(s.substr(start));
}

std::string_view trim_ascii(std::string_view s) {
  auto first = s.find_first_not_of(kAsciiSpace);
  if (first == std::string_view::npos) return {};
  // Both searches succeed here, because the first one found a byte that is not a space.
  return s.substr(first, s.find_last_not_of(kAsciiSpace) - first + 1);
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// Folds ASCII letters only; other bytes must match exactly.
bool ascii_fold_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Keeps whole code points within max_bytes: an "a" followed by a 3-byte character cut at 3 gives
// "a", since 1 + 3 = 4 exceeds the limit.
std::string_view cut_at_boundary(std::string_view s, std::size_t max_bytes) {
  std::size_t end = 0;
  while (end < s.size()) {
    auto next = end + next_code_point(s, end).length;
    if (next > max_bytes) break;
    end = next;
  }
  return s.substr(0, end);
}

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  // The unsigned type matters: as negative chars, bytes from 0x80 up would pass the < 0x20 test
  // and be escaped.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace core::text
