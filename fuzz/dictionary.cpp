// The user's dictionary and workspace card text into bias terms and the
// whisper prompt, which must stay within its byte limit and valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "audio/asr/biasing.hpp"
#include "core/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto dictionary = asr::biasing::parse_dictionary(text);
  auto card = asr::biasing::terms_from_workspace(text);
  auto merged = asr::biasing::merge_terms({dictionary, card});
  auto prompt = asr::biasing::whisper_prompt(merged);
  if (prompt && prompt->size() > 673) std::abort();
  if (prompt && core::text::is_valid_utf8(text) && !core::text::is_valid_utf8(*prompt)) std::abort();
  return 0;
}
