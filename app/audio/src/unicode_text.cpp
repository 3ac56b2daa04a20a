// Lower-casing and character-class filtering; ICU answers the Unicode
// property questions, core::text reads the UTF-8.
#include "unicode_text.hpp"
#include "core/text.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

namespace audio::text {

// Lower-cases UTF-8 text through ICU and filters it by character class. The root locale keeps the
// result independent of the machine's language settings; Turkish rules, for one, would turn "I"
// into a dotless letter.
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
    auto d = core::text::next_code_point(text, i);
    if (d.valid) {
      const auto c = static_cast<UChar32>(d.value);
      const auto type = u_charType(c);
      // Covers number characters beyond the decimal digits, such as fractions and Roman numerals.
      const bool numeric = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
      if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || numeric || core::text::is_white_space(d.value))
        out.append(text.substr(i, d.length));
    }
    // Advances for invalid input too, which is thereby dropped without stopping the scan.
    i += d.length;
  }
  return out;
}

}  // namespace audio::text
