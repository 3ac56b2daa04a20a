// Stateless sample routines shared by every audio path: the speech gate, the
// two downmixes to mono, the 16 kHz resampler, and the default-microphone
// lookup. Samples are 32-bit floats, nominally in [-1, 1]; multi-channel
// input is interleaved. The sample routines never fail and keep no state, so
// any thread (including a real-time capture callback) may call them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// resample_to_16k over audio that arrives in pieces: the pieces' outputs put
// together are exactly resample_to_16k of the whole, however it was cut.
// An output waits until the input it interpolates from has come. One thread
// at a time.
class Resampler16k {
 public:
  explicit Resampler16k(uint32_t rate);
  // The outputs that `more` completes.
  std::vector<float> push(std::span<const float> more);
  // The outputs still waiting, as if the input ended here; pushes after it
  // give nothing.
  std::vector<float> finish();

 private:
  uint32_t rate_;
  double ratio_;
  std::vector<float> kept_;     // input from kept_from_ on
  std::size_t kept_from_ = 0;
  std::size_t received_ = 0;
  std::size_t produced_ = 0;
  bool finished_ = false;
};

// Sample formats an audio system may report for a device. The microphone
// capture takes F32, I16 and U16 and refuses the rest by name.
enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };

// "I8", "I16", ..., "F64".
std::string_view format_name(SampleFormat format);
// Bytes of one sample.
std::size_t format_bytes(SampleFormat format);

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

// What an input stream calls, on the audio system's own thread.
struct InputCallbacks {
  // Interleaved samples in the stream's configured format, whole frames.
  std::function<void(std::span<const std::byte> interleaved)> data;
  // A stream failure, in the audio system's words.
  std::function<void(const std::string& text)> error;
};

// An open input stream. Dropping it stops the capture; after the destructor
// returns no callback runs any more.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Error: the audio system's text.
  virtual Status start() = 0;
};

// The audio system: the default-microphone lookup and stream building. The
// PulseAudio host is the real one; tests provide fakes. Any thread.
class InputHost {
 public:
  virtual ~InputHost() = default;
  virtual std::optional<InputDevice> default_input_device() = 0;
  [[nodiscard]] virtual Result<InputConfig> default_input_config(const InputDevice& device) = 0;
  // Error: the audio system's text (the caller adds its prefix).
  [[nodiscard]] virtual Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device,
                                                                  const InputConfig& config,
                                                                  InputCallbacks callbacks) = 0;
};

// Replaces the process-wide host (nullptr: no audio system, no devices).
void set_input_host(std::shared_ptr<InputHost> host);
std::shared_ptr<InputHost> input_host();

// Errors: "no input (microphone) device found",
// "no default input config: <audio system's text>".
[[nodiscard]] Result<DefaultInput> default_input(InputHost& host);
[[nodiscard]] Result<DefaultInput> default_input();

}  // namespace audio
