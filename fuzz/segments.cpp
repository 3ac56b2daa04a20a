// The stored transcript column: a JSON list of segments. What reads must
// write back and read again to the same segments.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "storage/meeting_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = core::json::parse(text);
  if (!json) return 0;
  auto segments = core::json::decode<std::vector<store::Segment>>(*json);
  if (!segments) return 0;
  Json written = Json::array();
  for (const auto& s : *segments) written.push_back(s.to_json());
  auto again = core::json::parse(written.dump(-1, ' ', false, Json::error_handler_t::strict));
  if (!again) std::abort();
  auto reread = core::json::decode<std::vector<store::Segment>>(*again);
  if (!reread || *reread != *segments) std::abort();
  return 0;
}
