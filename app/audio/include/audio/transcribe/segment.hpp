// The transcript segment: the one record in which every speech engine, the
// recorder, the importers, storage and the UI exchange recognised speech.
// JSON: {"t0_ms":..,"t1_ms":..,"text":..,"speaker":..}; all four keys are
// required when read (or a positional array of the four values).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace transcribe {

struct Segment {
  int64_t t0_ms = 0;  // from the start of the recording or imported file
  int64_t t1_ms = 0;
  std::string text;     // trimmed
  std::string speaker;  // "Me", "Others", "Speaker N" or a person's name

  Json to_json() const;
  static Result<Segment> from_json(const Json& json);

  bool operator==(const Segment&) const = default;
};

// True for whisper's filler output on silence or noise: bracketed sound
// descriptions and a few stock phrases ("thank you", "bye", ...).
bool is_hallucination(std::string_view text);

}  // namespace transcribe
