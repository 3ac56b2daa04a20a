// Lines from the outside helper programs: the system-audio helper's header,
// the speech helpers' replies and the language-model helpers' replies. The
// first byte picks the reader.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ai/apple_llm.hpp"
#include "ai/local_llm.hpp"
#include "audio/asr/apple_engine.hpp"
#include "audio/asr/sidecar_engine.hpp"
#include "audio/system_tap.hpp"
#include "core/json.hpp"

// Gives one input to one of five readers: the first byte modulo 5 selects it, so 7 reaches the
// same reader as 2. Selector 0 hands on the rest as raw text; the others need it to parse as JSON
// first. A line that a reader refuses is a normal end, while an abort marks an accepted value that
// breaks a rule checked here.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view line(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      auto header = system_tap::parse_header(line);
      if (header && (header->sample_rate == 0 || header->channels == 0 || header->channels > 64)) std::abort();
      return 0;
    }
    default:
      break;
  }
  auto json = core::json::parse(line);
  if (!json) return 0;
  switch (data[0] % 5) {
    case 1:
      (void)asr::sidecar_engine::Response::from_json(*json);
      break;
    case 2:
      if (auto reply = asr::apple_engine::Reply::from_json(*json); reply && reply->segments) {
        for (const auto& seg : *reply->segments) {
          auto segment = seg.to_segment("Speaker");
          // Equal times pass, so a segment from 0 to 0 is accepted.
          if (segment.t0_ms < 0 || segment.t1_ms < segment.t0_ms) std::abort();
        }
      }
      break;
    case 3:
      (void)apple_llm::HelperReply::from_json(*json);
      break;
    case 4:
      (void)local_llm::SidecarResponse::from_json(*json);
      break;
  }
  return 0;
}
