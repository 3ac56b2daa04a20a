// Dictation's speech model: the whisper transcriber on "ggml-base.en.bin",
// built once by the first take and reused by every later one.
#include "audio/dictation/dictation.hpp"
#include "audio/transcribe/transcriber.hpp"

namespace dictation {
namespace {

// Swapped for dictation's own wording: "failed to load model: bad file" becomes "failed to load
// whisper model: bad file". Errors without this prefix pass unchanged.
constexpr std::string_view kLoaderPrefix = "failed to load model: ";

class WhisperDecoder final : public Decoder {
 public:
  explicit WhisperDecoder(transcribe::Transcriber t) : transcriber_(std::move(t)) {}
  // A failed transcription gives an empty list, the same as one that found no text, so the caller
  // can't tell them apart.
  std::vector<std::string> decode(std::span<const float> samples_16k) override {
    std::vector<std::string> texts;
    auto segments = transcriber_.transcribe(samples_16k, 0, "", std::nullopt);
    if (!segments) return texts;
    for (auto& s : *segments) texts.push_back(std::move(s.text));
    return texts;
  }

 private:
  transcribe::Transcriber transcriber_;
};

}  // namespace

// Fetches the model if it is missing, without progress reports, so the first call can last as long
// as the download.
Result<std::unique_ptr<Decoder>> build_whisper_state(const models::ModelHost& host) {
  auto path = TRY(models::ensure_model(host, nullptr));
  auto made = transcribe::Transcriber::create(path.string());
  if (!made) {
    // A view into `made`'s error, which must outlive it; the text is copied when the message is
    // built.
    std::string_view error = made.error();
    if (!error.starts_with(kLoaderPrefix)) return core::fail(std::string(error));
    error.remove_prefix(kLoaderPrefix.size());
    return core::fail("failed to load whisper model: " + std::string(error));
  }
  return std::unique_ptr<Decoder>(std::make_unique<WhisperDecoder>(std::move(*made)));
}

}  // namespace dictation
