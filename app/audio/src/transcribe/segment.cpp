// The filler filter applied to every whisper segment.
#include "audio/transcribe/segment.hpp"

#include <array>

#include "../unicode_text.hpp"
#include "core/text.hpp"

namespace transcribe {

// Tells whether a segment is filler: it opens and closes with matching round or square brackets,
// or equals a stock phrase once lower-cased and stripped of punctuation. "Thank you!" is filtered,
// "thank you all" is kept, and empty text gives false.
bool is_hallucination(std::string_view raw) {
  const std::string_view trimmed = core::text::trim(raw);
  if (!trimmed.empty()) {
    const char first = trimmed.front(), last = trimmed.back();
    if ((first == '(' && last == ')') || (first == '[' && last == ']')) return true;
  }
  const std::string letters = audio::text::keep_alphanumeric_and_space(audio::text::to_lower(trimmed));
  // Trimmed again because removing punctuation can expose a blank: "- so" becomes " so".
  const std::string_view core_text = core::text::trim(letters);
  static constexpr std::array<std::string_view, 7> kFillers = {
      "so", "you", "bye", "thank you", "please subscribe", "thanks for watching", "thank you for watching"};
  for (auto filler : kFillers)
    if (core_text == filler) return true;
  return false;
}

}  // namespace transcribe
