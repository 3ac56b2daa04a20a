// Stateless sample routines shared by every audio path: the speech gate, the
// two downmixes to mono, the 16 kHz resampler, and the default-microphone
// lookup. Samples are 32-bit floats, nominally in [-1, 1]; multi-channel
// input is interleaved. The sample routines never fail and keep no state, so
// any thread (including a real-time capture callback) may call them.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace audio {

// The threshold every caller uses in front of a speech engine.
inline constexpr float kSpeechThreshold = 0.006f;

// Root mean square, accumulated in 64 bits; 0 for an empty slice.
float rms(std::span<const float> samples);

// True when the slice is loud enough overall, or when at least ten 30 ms
// frames (480 samples) stand three times above the slice's own noise floor.
bool has_speech(std::span<const float> samples, float threshold);

// Plain mean of the channels; a trailing partial frame is dropped.
std::vector<float> downmix_to_mono(std::span<const float> interleaved, std::size_t channels);

// Mean of the channels that carry signal (at least 1 % of the loudest
// channel's energy), so a dead channel does not halve a live microphone.
std::vector<float> downmix_mic_to_mono(std::span<const float> interleaved, std::size_t channels);

// Linear interpolation to 16000 samples per second (mono, no low-pass).
std::vector<float> resample_to_16k(std::span<const float> samples, uint32_t rate);

enum class SampleFormat { I16, I32, F32, Other };

struct InputConfig {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

struct InputDevice {
  std::string id;    // what the audio system opens
  std::string name;  // shown to the user
};

struct DefaultInput {
  InputDevice device;
  InputConfig config;
};

// The audio system's side of the default-microphone lookup; the capture
// layer provides the real one, tests provide fakes.
class InputHost {
 public:
  virtual ~InputHost() = default;
  virtual std::optional<InputDevice> default_input_device() = 0;
  [[nodiscard]] virtual Result<InputConfig> default_input_config(const InputDevice& device) = 0;
};

// Replaces the process-wide host (nullptr: no audio system, no devices).
void set_input_host(std::shared_ptr<InputHost> host);
std::shared_ptr<InputHost> input_host();

// Errors: "no input (microphone) device found",
// "no default input config: <audio system's text>".
[[nodiscard]] Result<DefaultInput> default_input(InputHost& host);
[[nodiscard]] Result<DefaultInput> default_input();

}  // namespace audio
