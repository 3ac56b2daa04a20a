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
#include "storage/meeting_records.hpp"

namespace transcribe {

// Storage owns the record (it is kept in the transcript column); engines
// and importers use the same type.
using Segment = store::Segment;

// True for whisper's filler output on silence or noise: bracketed sound
// descriptions and a few stock phrases ("thank you", "bye", ...).
bool is_hallucination(std::string_view text);

}  // namespace transcribe
