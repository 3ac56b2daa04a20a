// The speech engine "whisper": a Transcriber behind the AsrEngine interface.
// Only the bias's initial prompt reaches whisper; the weighted terms do not.
#pragma once
#include <memory>
#include <string>

#include "audio/asr/engine.hpp"
#include "audio/transcribe/transcriber.hpp"

namespace asr::whisper {

class WhisperEngine final : public AsrEngine {
 public:
  // Errors as Transcriber::create ("failed to load model: ...").
  [[nodiscard]] static Result<std::unique_ptr<WhisperEngine>> create(const std::string& model_path);
  explicit WhisperEngine(transcribe::Transcriber transcriber);

  std::string id() const override { return "whisper"; }
  [[nodiscard]] Result<Segments> transcribe(std::span<const float> samples, int64_t offset_ms, const std::string& speaker,
                              const EngineBias& bias) override;

 private:
  transcribe::Transcriber transcriber_;
};

}  // namespace asr::whisper
