// UTF-8 trimming, repair, lower-casing and character-class filtering; ICU
// answers the Unicode property questions.
#include "unicode_text.hpp"
#include "core/text.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

namespace audio::text {
namespace {

struct Decoded {
  char32_t code;  // valid only when length > 0 and ok
  std::size_t length;
  bool ok;
};

// Decodes one code point at `i`. An invalid sequence reports the length of
// its maximal subpart (at least 1).
Decoded decode(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  char32_t code;
  unsigned char lo = 0x80, hi = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    need = 1;
    code = b0 & 0x1f;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    need = 2;
    code = b0 & 0x0f;
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    need = 3;
    code = b0 & 0x07;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    return {0, 1, false};
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) return {0, k, false};
    const unsigned char b = byte(i + k);
    const unsigned char low = k == 1 ? lo : 0x80;
    const unsigned char high = k == 1 ? hi : 0xbf;
    if (b < low || b > high) return {0, k, false};
    code = (code << 6) | (b & 0x3f);
  }
  return {code, need + 1, true};
}

using core::text::is_white_space;

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto d = decode(text, start);
    if (!d.ok || !is_white_space(d.code)) break;
    start += d.length;
  }
  // Scan forward so the end is found on a character boundary.
  std::size_t end = start, i = start;
  while (i < text.size()) {
    auto d = decode(text, i);
    i += d.length;
    if (!d.ok || !is_white_space(d.code)) end = i;
  }
  return text.substr(start, end - start);
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    auto d = decode(bytes, i);
    if (d.ok)
      out.append(bytes.substr(i, d.length));
    else
      out.append("\xEF\xBF\xBD");
    i += d.length;
  }
  return out;
}

std::string to_lower(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string keep_alphanumeric_and_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto d = decode(text, i);
    if (d.ok) {
      const auto c = static_cast<UChar32>(d.code);
      const auto type = u_charType(c);
      const bool numeric = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
      if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || numeric || is_white_space(d.code))
        out.append(text.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

bool same_term(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace audio::text
