// The speech engine interface every recogniser implements, and the records
// that travel with it. An engine is owned by one worker (one recording or one
// import) and called only from that worker's thread.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/transcribe/segment.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace asr {

struct BiasTerm {
  std::string term;                      // 1 to 80 bytes
  std::vector<std::string> sounds_like;  // spellings the recogniser may produce instead
  float weight = 1.0f;                   // 0.1 to 10

  Json to_json() const;  // {"term", "weight", "sounds_like"}
  [[nodiscard]] static Result<BiasTerm> from_json(const Json& json);
  bool operator==(const BiasTerm&) const = default;
};

struct EngineBias {
  std::vector<BiasTerm> terms;  // in merge order
  std::optional<std::string> initial_prompt;

  Json to_json() const;  // {"initial_prompt": string or null, "terms": [...]}
  [[nodiscard]] static Result<EngineBias> from_json(const Json& json);
  bool operator==(const EngineBias&) const = default;
};

struct EngineInfo {
  std::string id;     // the value to pass back as the requested engine
  std::string label;  // shown to the user
  bool available = false;
  bool is_default = false;

  Json to_json() const;
  [[nodiscard]] static Result<EngineInfo> from_json(const Json& json);
  bool operator==(const EngineInfo&) const = default;
};

using Segments = std::vector<transcribe::Segment>;

class AsrEngine {
 public:
  virtual ~AsrEngine() = default;

  virtual std::string id() const = 0;

  // `samples`: 16 kHz mono; `offset_ms`: time of the first sample within the
  // recording; every segment carries `speaker`.
  [[nodiscard]] virtual Result<Segments> transcribe(std::span<const float> samples, int64_t offset_ms,
                                      const std::string& speaker, const EngineBias& bias) = 0;

  // Segments the engine still holds back at the end of the audio.
  [[nodiscard]] virtual Result<Segments> finish() { return Segments{}; }
};

}  // namespace asr
