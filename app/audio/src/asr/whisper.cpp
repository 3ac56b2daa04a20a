// The whisper speech engine: forwards chunks and the bias prompt to its
// Transcriber.
#include "audio/asr/whisper.hpp"

namespace asr::whisper {

Result<std::unique_ptr<WhisperEngine>> WhisperEngine::create(const std::string& model_path) {
  auto transcriber = TRY(transcribe::Transcriber::create(model_path));
  return std::make_unique<WhisperEngine>(std::move(transcriber));
}

WhisperEngine::WhisperEngine(transcribe::Transcriber transcriber) : transcriber_(std::move(transcriber)) {}

Result<Segments> WhisperEngine::transcribe(std::span<const float> samples, int64_t offset_ms,
                                           const std::string& speaker, const EngineBias& bias) {
  return transcriber_.transcribe(samples, offset_ms, speaker, bias.initial_prompt);
}

}  // namespace asr::whisper
