// Sample routines: speech gate, downmixes, 16 kHz resampling, and the
// default-microphone lookup over the installed InputHost.
#include "audio/audio.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace audio {
namespace {

constexpr std::size_t kFrame = 480;  // 30 ms at 16 kHz
// Serves twice: the fewest frames worth judging and the fewest that must pass the gate, 0.3 s in
// both cases.
constexpr std::size_t kMinFrames = 10;
// Lower bound of the gate. Without it digital silence would have a floor of 0, a gate of 0, and
// every frame passing.
constexpr float kGateFloor = 0.0006f;

// Guards the g_host pointer alone; calls on the host itself run outside this lock.
std::mutex g_host_mutex;
std::shared_ptr<InputHost> g_host;

}  // namespace

// Sums in double, so small squares are not lost against a large running total. Empty input gives 0
// instead of 0/0.
float rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  double sum = 0.0;
  for (float s : samples) {
    double wide = s;
    sum += wide * wide;
  }
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

// Two tests: a chunk loud enough as a whole passes at once, and a quieter one still passes if
// enough of its frames stand out from its own noise floor. This catches a short remark in a long,
// mostly silent chunk.
bool has_speech(std::span<const float> samples, float threshold) {
  if (rms(samples) >= threshold) return true;

  // Samples after the last whole frame are ignored. Below 4800 samples only the overall level
  // above can let a chunk through.
  const std::size_t frames = samples.size() / kFrame;
  if (frames < kMinFrames) return false;
  std::vector<float> levels(frames);
  for (std::size_t f = 0; f < frames; ++f) levels[f] = rms(samples.subspan(f * kFrame, kFrame));

  // Noise floor at the 10th percentile: steady hiss raises its own gate.
  std::vector<float> sorted = levels;
  std::sort(sorted.begin(), sorted.end());
  // With 10 frames this is index 1, the second quietest. A floor of 0.001 gives a gate of 0.003; a
  // floor of 0.0001 would give 0.0003 and is raised to kGateFloor.
  const float floor = sorted[frames / 10];
  const float gate = std::max(3.0f * floor, kGateFloor);

  std::size_t passing = 0;
  for (float level : levels)
    if (level >= gate) ++passing;
  // The passing frames need not be adjacent. Steady noise at 0.001 has a gate of 0.003, so none of
  // its frames count.
  return passing >= kMinFrames;
}

// A trailing partial frame is dropped: 7 samples in 2 channels give 3 outputs. A channel count of
// 0 is treated as mono, which also avoids dividing by it.
std::vector<float> downmix_to_mono(std::span<const float> interleaved, std::size_t channels) {
  if (channels <= 1) return {interleaved.begin(), interleaved.end()};
  const std::size_t frames = interleaved.size() / channels;
  std::vector<float> out(frames);
  const float divisor = static_cast<float>(channels);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += interleaved[f * channels + c];
    out[f] = sum / divisor;
  }
  return out;
}

// Averages only the channels that carry signal. A stereo microphone with 0.4 on the left and
// nothing on the right stays at 0.4, where the plain mean would halve it to 0.2.
std::vector<float> downmix_mic_to_mono(std::span<const float> interleaved, std::size_t channels) {
  if (channels < 2) return {interleaved.begin(), interleaved.end()};
  const std::size_t frames = interleaved.size() / channels;

  std::vector<double> energy(channels, 0.0);
  for (std::size_t f = 0; f < frames; ++f)
    for (std::size_t c = 0; c < channels; ++c) {
      double s = interleaved[f * channels + c];
      energy[c] += s * s;
    }
  const double loudest = *std::max_element(energy.begin(), energy.end());
  // Silence and input shorter than one frame end here. The negated test also catches a NaN
  // maximum, which would leave `active` empty and the divisor 0.
  if (!(loudest > 0.0)) return downmix_to_mono(interleaved, channels);

  std::vector<std::size_t> active;
  active.reserve(channels);
  // One hundredth of the energy is one tenth of the amplitude. The loudest channel meets its own
  // limit, so `active` holds at least one entry.
  for (std::size_t c = 0; c < channels; ++c)
    if (energy[c] >= 0.01 * loudest) active.push_back(c);

  std::vector<float> out(frames);
  const float divisor = static_cast<float>(active.size());
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t c : active) sum += interleaved[f * channels + c];
    out[f] = sum / divisor;
  }
  return out;
}

namespace {

// Output `i` of the linear resampler over `n` input samples; `at(k)` reads
// input k < n. Both resamplers go through this, so they agree to the bit.
template <class Read>
float interpolated(std::size_t i, double ratio, std::size_t n, Read at) {
  // Going from 8 kHz the ratio is 2, so output 1 sits at position 0.5, halfway between inputs 0
  // and 1. From 48 kHz output 1 sits at position 3 and takes input 3 as it is.
  const double position = static_cast<double>(i) / ratio;
  const double base_f = std::floor(position);
  const auto base = static_cast<std::size_t>(base_f);
  const float a = base < n ? at(base) : 0.0f;
  // The last input has no successor, so its value is held.
  const float b = base + 1 < n ? at(base + 1) : a;
  const auto fraction = static_cast<float>(position - base_f);
  return a + (b - a) * fraction;
}

double ratio_from(uint32_t rate) { return 16000.0 / static_cast<double>(rate); }

std::size_t output_length(double ratio, std::size_t n) {
  return static_cast<std::size_t>(std::llround(ratio * static_cast<double>(n)));
}

}  // namespace

std::vector<float> resample_to_16k(std::span<const float> samples, uint32_t rate) {
  // A rate of 0 has no meaning and would ask for an infinite output.
  if (samples.empty() || rate == 0) return {};
  if (rate == 16000) return {samples.begin(), samples.end()};

  const double ratio = ratio_from(rate);
  const std::size_t length = output_length(ratio, samples.size());
  const std::size_t n = samples.size();
  std::vector<float> out(length);
  for (std::size_t i = 0; i < length; ++i) out[i] = interpolated(i, ratio, n, [&](std::size_t k) { return samples[k]; });
  return out;
}

// A rate of 0 is stored with a ratio of 0 to avoid the division; push and finish return before
// they would use it.
Resampler16k::Resampler16k(uint32_t rate) : rate_(rate), ratio_(rate == 0 ? 0.0 : ratio_from(rate)) {}

// The outputs of successive pushes followed by finish join up to what resample_to_16k gives for
// the whole input. `kept_` holds the inputs from index `kept_from_` on, hence the offset in
// `read`.
std::vector<float> Resampler16k::push(std::span<const float> more) {
  if (finished_ || rate_ == 0 || more.empty()) return {};
  received_ += more.size();
  if (rate_ == 16000) return {more.begin(), more.end()};
  kept_.insert(kept_.end(), more.begin(), more.end());
  auto read = [&](std::size_t k) { return kept_[k - kept_from_]; };
  std::vector<float> out;
  // Output i is final once both its inputs are in (a later sample cannot
  // change it) and the whole's length is sure to reach it.
  for (;;) {
    const std::size_t i = produced_;
    // Five samples at 48 kHz make 1.67 outputs: output 0 is released, output 1 waits, and finish,
    // rounding to a length of 2, emits it.
    if (static_cast<double>(i) + 1.0 > ratio_ * static_cast<double>(received_)) break;
    const auto base = static_cast<std::size_t>(std::floor(static_cast<double>(i) / ratio_));
    // When upsampling, the right-hand neighbour may still be on its way. Going on now would hold
    // the last input and differ from the one-shot result.
    if (base + 1 >= received_) break;
    out.push_back(interpolated(i, ratio_, received_, read));
    ++produced_;
  }
  // Inputs before the next output's left neighbour are no longer read. After 3 samples at 48 kHz
  // that neighbour is input 3, so all three are dropped.
  const auto next_base = static_cast<std::size_t>(std::floor(static_cast<double>(produced_) / ratio_));
  if (next_base > kept_from_) {
    const std::size_t drop = std::min(next_base - kept_from_, kept_.size());
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(drop));
    kept_from_ += drop;
  }
  return out;
}

// The input's end is now known, so the remaining outputs may hold the last sample. Afterwards both
// push and finish return nothing.
std::vector<float> Resampler16k::finish() {
  if (finished_ || rate_ == 0 || rate_ == 16000) {
    finished_ = true;
    return {};
  }
  finished_ = true;
  const std::size_t length = output_length(ratio_, received_);
  auto read = [&](std::size_t k) { return kept_[k - kept_from_]; };
  std::vector<float> out;
  for (; produced_ < length; ++produced_) out.push_back(interpolated(produced_, ratio_, received_, read));
  kept_.clear();
  return out;
}

std::string_view format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U24: return "U24";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  return "unknown";
}

std::size_t format_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    case SampleFormat::I24:
    case SampleFormat::U24: return 3;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32: return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: return 8;
  }
  // Reached only by a value outside the listed formats.
  return 4;
}

void set_input_host(std::shared_ptr<InputHost> host) {
  std::lock_guard lock(g_host_mutex);
  g_host = std::move(host);
}

// Returns a shared copy, so a caller's host stays alive even if set_input_host replaces it
// meanwhile.
std::shared_ptr<InputHost> input_host() {
  std::lock_guard lock(g_host_mutex);
  return g_host;
}

Result<DefaultInput> default_input(InputHost& host) {
  auto device = host.default_input_device();
  if (!device) return core::fail("no input (microphone) device found");
  auto config = host.default_input_config(*device);
  if (!config) return core::fail("no default input config: " + config.error());
  // The device is moved only now, since the config query above still needed it.
  return DefaultInput{std::move(*device), *config};
}

// A missing host is reported just like a missing device. The local pointer keeps the host alive
// during the lookup.
Result<DefaultInput> default_input() {
  auto host = input_host();
  if (!host) return core::fail("no input (microphone) device found");
  return default_input(*host);
}

}  // namespace audio
