// On-device transcription with whisper.cpp.
//
//   auto transcriber = TRY(transcribe::Transcriber::create(model_path));
//   auto segments = TRY(transcriber.transcribe(samples_16k, offset_ms, "Me", prompt));
//
// One Transcriber holds one loaded model and one decoding state behind a
// mutex: calls from several threads queue, one chunk decodes at a time. Call
// it from worker threads only; a chunk takes seconds.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/transcribe/segment.hpp"
#include "core/result.hpp"

namespace transcribe {

// Decoding threads for a machine with `hardware` threads (0: unknown):
// two are left for capture and the UI, and at least two decode.
int decode_threads(unsigned hardware);

// Loads, once, the processor's best CPU module of a build with run-time
// instruction-set selection (a no-op in a build with one fixed variant).
// False when no module could be loaded. Transcriber::create calls it; code
// that calls whisper.cpp directly calls it first.
bool load_cpu_backend();

// One decoded whisper segment as the transcriber keeps it: times from
// hundredths of a second to milliseconds after `offset_ms`, text repaired
// (invalid UTF-8 -> U+FFFD) and trimmed. Empty or filler text: nullopt.
std::optional<Segment> segment_from_whisper(std::string_view raw_text, int64_t t0_centis, int64_t t1_centis,
                                            int64_t offset_ms, const std::string& speaker);

class Transcriber {
 public:
  // Errors: "failed to load model: <detail>" for a missing, empty or
  // malformed file; the library's text when the decoding state cannot be made.
  [[nodiscard]] static Result<Transcriber> create(const std::string& model_path);

  Transcriber(Transcriber&&) noexcept;
  Transcriber& operator=(Transcriber&&) noexcept;
  ~Transcriber();

  // `samples`: 16 kHz mono. `offset_ms`: where the first sample sits in the
  // recording. Every segment gets `speaker`. An empty or absent prompt means
  // no initial prompt. Errors: "transcription failed: <detail>".
  [[nodiscard]] Result<std::vector<Segment>> transcribe(std::span<const float> samples, int64_t offset_ms,
                                          const std::string& speaker,
                                          const std::optional<std::string>& initial_prompt);

 private:
  struct Model;
  explicit Transcriber(std::unique_ptr<Model> model);
  std::unique_ptr<Model> model_;
};

}  // namespace transcribe
