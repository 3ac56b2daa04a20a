// Frame analysis for speaker separation. Each 10 ms hop is looked at through
// a 32 ms Hann frame, zero-padded to 1024 points: the power spectrum gives
// the log-mel shape of the voice, and its inverse transform (the
// autocorrelation) gives the pitch. The embedding is two unit blocks:
//   - a pitch histogram (semitone bins, soft-assigned), which keeps voices of
//     different pitch ranges nearly orthogonal and one voice close to itself
//     across texts;
//   - the mean spectral shape (log-mel with level and tilt removed), which
//     carries formant placement and timbre.
// Weighting the squared blocks 0.6 / 0.4 makes the cosine of two embeddings
// the weighted mean of the two block cosines.
#include "voice_features.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <system_error>
#include <thread>

namespace diarize::detail {
namespace {

constexpr std::size_t kFft = 1024;
constexpr std::size_t kBins = kFft / 2 + 1;
constexpr float kMinF0 = 60.0f;
constexpr float kMaxF0 = 480.0f;
constexpr float kVoicing = 0.5f;        // normalised autocorrelation of a voiced frame
constexpr float kOctaveGuard = 0.85f;   // take the shortest lag this close to the best
constexpr float kPitchWeight = 0.6f;    // share of the cosine carried by the pitch block
constexpr float kMelLowHz = 100.0f;
constexpr float kMelHighHz = 7600.0f;
constexpr std::size_t kBridgeHops = 25;  // pauses under 0.25 s stay inside a region
constexpr std::size_t kMinRegionHops = 20;
constexpr unsigned kFrameWorkers = 4;          // threads for one embedding's frames
constexpr std::size_t kHopsPerWorker = 250;    // below 2.5 s of speech a thread is not worth it

using Complex = std::complex<float>;

// Iterative radix-2 transform of a fixed size with tables built once.
class Fft {
 public:
  Fft() {
    const std::size_t bits = static_cast<std::size_t>(std::log2(kFft));
    for (std::size_t i = 0; i < kFft; ++i) {
      std::size_t r = 0;
      for (std::size_t b = 0; b < bits; ++b)
        if (i & (std::size_t{1} << b)) r |= std::size_t{1} << (bits - 1 - b);
      reversed_[i] = static_cast<std::uint16_t>(r);
    }
    for (std::size_t k = 0; k < kFft / 2; ++k) {
      double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / kFft;
      twiddle_[k] = Complex(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
    }
  }

  void forward(std::array<Complex, kFft>& data) const {
    for (std::size_t i = 0; i < kFft; ++i)
      if (i < reversed_[i]) std::swap(data[i], data[reversed_[i]]);
    for (std::size_t len = 2; len <= kFft; len <<= 1) {
      const std::size_t half = len / 2;
      const std::size_t stride = kFft / len;
      for (std::size_t start = 0; start < kFft; start += len) {
        for (std::size_t k = 0; k < half; ++k) {
          Complex t = twiddle_[k * stride] * data[start + k + half];
          data[start + k + half] = data[start + k] - t;
          data[start + k] += t;
        }
      }
    }
  }

 private:
  std::array<std::uint16_t, kFft> reversed_{};
  std::array<Complex, kFft / 2> twiddle_{};
};

float hz_to_mel(float hz) { return 2595.0f * std::log10(1.0f + hz / 700.0f); }
float mel_to_hz(float mel) { return 700.0f * (std::pow(10.0f, mel / 2595.0f) - 1.0f); }

struct Tables {
  Fft fft;
  std::array<float, kFrame> window{};
  // Autocorrelation of the window itself, to undo its taper on long lags.
  std::array<float, kFrame> window_corr{};
  // Triangular filters as (first bin, weights).
  std::array<std::size_t, kMelBands> mel_first{};
  std::array<std::vector<float>, kMelBands> mel_weights{};

  Tables() {
    for (std::size_t i = 0; i < kFrame; ++i)
      window[i] = 0.5f - 0.5f * static_cast<float>(std::cos(2.0 * std::numbers::pi * i / (kFrame - 1)));
    for (std::size_t lag = 0; lag < kFrame; ++lag) {
      double sum = 0;
      for (std::size_t i = 0; i + lag < kFrame; ++i) sum += window[i] * window[i + lag];
      window_corr[lag] = static_cast<float>(sum);
    }
    const float bin_hz = static_cast<float>(kSampleRate) / kFft;
    const float low = hz_to_mel(kMelLowHz);
    const float high = hz_to_mel(kMelHighHz);
    std::array<float, kMelBands + 2> edges{};
    for (std::size_t i = 0; i < edges.size(); ++i)
      edges[i] = mel_to_hz(low + (high - low) * static_cast<float>(i) / (kMelBands + 1)) / bin_hz;
    for (std::size_t band = 0; band < kMelBands; ++band) {
      const float left = edges[band], centre = edges[band + 1], right = edges[band + 2];
      const auto first = static_cast<std::size_t>(std::ceil(left));
      const auto last = std::min(kBins - 1, static_cast<std::size_t>(std::floor(right)));
      mel_first[band] = first;
      for (std::size_t bin = first; bin <= last; ++bin) {
        const float x = static_cast<float>(bin);
        const float w = x <= centre ? (x - left) / std::max(centre - left, 1e-6f)
                                    : (right - x) / std::max(right - centre, 1e-6f);
        mel_weights[band].push_back(std::max(w, 0.0f));
      }
    }
  }
};

const Tables& tables() {
  static const Tables built;
  return built;
}

void add_unit_block(std::span<const float> block, float weight, std::vector<float>& out) {
  double sum = 0;
  for (float v : block) sum += static_cast<double>(v) * v;
  const float scale = sum > 0 ? static_cast<float>(std::sqrt(weight / sum)) : 0.0f;
  for (float v : block) out.push_back(v * scale);
}

double hop_energy(std::span<const float> samples, std::size_t first) {
  double sum = 0;
  for (std::size_t i = first; i < first + kHop; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return sum;
}

}  // namespace

FrameAnalysis analyse(std::span<const float> samples, std::ptrdiff_t centre) {
  const Tables& t = tables();
  std::array<Complex, kFft> data{};
  const std::ptrdiff_t start = centre - static_cast<std::ptrdiff_t>(kFrame / 2);
  for (std::size_t i = 0; i < kFrame; ++i) {
    const std::ptrdiff_t at = start + static_cast<std::ptrdiff_t>(i);
    if (at >= 0 && at < static_cast<std::ptrdiff_t>(samples.size()))
      data[i] = Complex(samples[static_cast<std::size_t>(at)] * t.window[i], 0.0f);
  }
  t.fft.forward(data);

  std::array<float, kBins> power{};
  for (std::size_t k = 0; k < kBins; ++k) power[k] = std::norm(data[k]);

  FrameAnalysis out;
  float mean = 0;
  for (std::size_t band = 0; band < kMelBands; ++band) {
    float energy = 0;
    const auto& w = t.mel_weights[band];
    for (std::size_t j = 0; j < w.size(); ++j) energy += w[j] * power[t.mel_first[band] + j];
    out.shape[band] = std::log(energy + 1e-10f);
    mean += out.shape[band];
  }
  // Level and tilt say more about the microphone than the voice: remove both.
  mean /= kMelBands;
  const float centre_band = (kMelBands - 1) / 2.0f;
  float slope_num = 0, slope_den = 0;
  for (std::size_t band = 0; band < kMelBands; ++band) {
    const float x = static_cast<float>(band) - centre_band;
    slope_num += x * (out.shape[band] - mean);
    slope_den += x * x;
  }
  const float slope = slope_num / slope_den;
  for (std::size_t band = 0; band < kMelBands; ++band)
    out.shape[band] -= mean + slope * (static_cast<float>(band) - centre_band);

  // Autocorrelation as the inverse transform of the power spectrum.
  for (std::size_t k = 0; k < kFft; ++k) data[k] = Complex(power[k < kBins ? k : kFft - k], 0.0f);
  t.fft.forward(data);
  const float zero = data[0].real();
  if (zero <= 0) return out;
  const auto min_lag = static_cast<std::size_t>(kSampleRate / kMaxF0);
  const auto max_lag = static_cast<std::size_t>(kSampleRate / kMinF0);
  std::array<float, kFrame> corr{};
  float best = 0;
  for (std::size_t lag = min_lag - 1; lag <= max_lag + 1; ++lag) {
    corr[lag] = data[lag].real() / zero * (t.window_corr[0] / t.window_corr[lag]);
    if (lag >= min_lag && lag <= max_lag) best = std::max(best, corr[lag]);
  }
  if (best < kVoicing) return out;
  for (std::size_t lag = min_lag; lag <= max_lag; ++lag) {
    if (corr[lag] < kOctaveGuard * best || corr[lag] < corr[lag - 1] || corr[lag] < corr[lag + 1])
      continue;
    const float a = corr[lag - 1], b = corr[lag], c = corr[lag + 1];
    const float denom = a - 2 * b + c;
    const float shift = std::abs(denom) > 1e-9f ? std::clamp(0.5f * (a - c) / denom, -0.5f, 0.5f) : 0.0f;
    out.f0 = static_cast<float>(kSampleRate) / (static_cast<float>(lag) + shift);
    break;
  }
  return out;
}

std::vector<float> frame_levels(std::span<const float> samples) {
  std::vector<float> levels(samples.size() / kHop);
  for (std::size_t h = 0; h < levels.size(); ++h)
    levels[h] = static_cast<float>(std::sqrt(hop_energy(samples, h * kHop) / kHop));
  return levels;
}

float speech_gate(std::span<const float> levels) {
  if (levels.empty()) return kAbsoluteGate;
  std::vector<float> sorted(levels.begin(), levels.end());
  auto at = [&](double q) {
    auto index = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1));
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(index), sorted.end());
    return sorted[index];
  };
  const float floor = at(0.10);
  const float loud = at(0.95);
  // Three times the noise floor, but never so high that a stretch with no
  // quiet moments (continuous speech) would be gated away.
  return std::max({kAbsoluteGate, 0.03f * loud, std::min(3.0f * floor, 0.25f * loud)});
}

std::vector<Span> speech_regions(std::span<const float> levels, float gate) {
  std::vector<Span> hops;  // in hops first
  std::size_t h = 0;
  while (h < levels.size()) {
    if (levels[h] < gate) {
      ++h;
      continue;
    }
    std::size_t begin = h;
    while (h < levels.size() && levels[h] >= gate) ++h;
    if (!hops.empty() && begin - hops.back().end < kBridgeHops) hops.back().end = h;
    else hops.push_back({begin, h});
  }
  std::vector<Span> regions;
  for (const Span& run : hops)
    if (run.end - run.begin >= kMinRegionHops) regions.push_back({run.begin * kHop, run.end * kHop});
  return regions;
}

void VoiceSums::add(const FrameAnalysis& frame) {
  for (std::size_t band = 0; band < kMelBands; ++band) shape_[band] += frame.shape[band];
  if (frame.f0 <= 0) return;
  ++voiced_;
  const float position = 12.0f * std::log2(frame.f0 / kMinF0);
  const int nearest = static_cast<int>(std::lround(position));
  for (int bin = nearest - 3; bin <= nearest + 3; ++bin) {
    if (bin < 0 || bin >= static_cast<int>(kPitchBins)) continue;
    const float d = static_cast<float>(bin) - position;
    pitch_[static_cast<std::size_t>(bin)] += std::exp(-0.5f * d * d);
  }
}

std::optional<std::vector<float>> VoiceSums::embedding(std::size_t min_voiced) const {
  if (voiced_ < std::max<std::size_t>(min_voiced, 1)) return std::nullopt;
  std::vector<float> out;
  out.reserve(kEmbeddingSize);
  add_unit_block(pitch_, kPitchWeight, out);
  add_unit_block(shape_, 1.0f - kPitchWeight, out);
  return out;
}

std::optional<std::vector<float>> voice_embedding(std::span<const float> samples, float gate,
                                                  std::size_t min_voiced) {
  std::vector<std::size_t> loud;
  const std::size_t hops = samples.size() / kHop;
  for (std::size_t h = 0; h < hops; ++h)
    if (!(std::sqrt(hop_energy(samples, h * kHop) / kHop) < gate)) loud.push_back(h);

  // The frames are independent, so they are analysed side by side; the sums
  // are then taken in hop order, which keeps the result the same to the bit.
  const std::size_t n = loud.size();
  std::vector<FrameAnalysis> frames(n);
  auto analyse_range = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
      frames[i] = analyse(samples, static_cast<std::ptrdiff_t>(loud[i] * kHop + kHop / 2));
  };
  const std::size_t blocks = std::min<std::size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, kFrameWorkers),
                                                   std::max<std::size_t>(1, n / kHopsPerWorker));
  std::vector<std::thread> helpers;
  std::size_t started = 1;  // block 0 is this thread's
  try {
    for (; started < blocks; ++started)
      helpers.emplace_back([&analyse_range, n, blocks, block = started] {
        pthread_setname_np(pthread_self(), "voice-frames");
        analyse_range(n * block / blocks, n * (block + 1) / blocks);
      });
  } catch (const std::system_error&) {
    // No more threads: the blocks without a helper are done here.
  }
  analyse_range(0, n / blocks);
  analyse_range(n * started / blocks, n);
  for (auto& helper : helpers) helper.join();

  VoiceSums sums;
  for (const FrameAnalysis& frame : frames) sums.add(frame);
  return sums.embedding(min_voiced);
}

// A hop's frame runs from kBack samples before the hop's start to kAhead
// after it.
constexpr std::ptrdiff_t kBack = static_cast<std::ptrdiff_t>(kFrame / 2 - kHop / 2);
constexpr std::size_t kAhead = kFrame / 2 + kHop / 2;

void HopStream::append(std::span<const float> samples) {
  tail_.insert(tail_.end(), samples.begin(), samples.end());
  received_ += samples.size();
  while ((levels_.size() + 1) * kHop <= received_) {
    const std::size_t first = levels_.size() * kHop - tail_from_;
    levels_.push_back(static_cast<float>(std::sqrt(hop_energy(tail_, first) / kHop)));
  }
  for (; analysed_ < levels_.size() && analysed_ * kHop + kAhead <= received_; ++analysed_) {
    if (levels_[analysed_] < kAbsoluteGate) {
      frame_index_.push_back(-1);
      continue;
    }
    frame_index_.push_back(static_cast<std::int32_t>(frames_.size()));
    const auto centre = static_cast<std::ptrdiff_t>(analysed_ * kHop + kHop / 2 - tail_from_);
    frames_.push_back(analyse(tail_, centre));
  }
  // Keep what the next hop's frame reaches back to.
  const auto keep_from = static_cast<std::size_t>(
      std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(analysed_ * kHop) - kBack));
  if (keep_from > tail_from_) {
    const std::size_t drop = std::min(keep_from - tail_from_, tail_.size());
    tail_.erase(tail_.begin(), tail_.begin() + static_cast<std::ptrdiff_t>(drop));
    tail_from_ += drop;
  }
}

HopStream::Ended HopStream::end() const {
  Ended ended;
  ended.stream_ = this;
  for (std::size_t hop = analysed_; hop < levels_.size(); ++hop) {
    if (levels_[hop] < kAbsoluteGate) {
      ended.waiting_index_.push_back(-1);
      continue;
    }
    ended.waiting_index_.push_back(static_cast<std::int32_t>(ended.waiting_.size()));
    const auto centre = static_cast<std::ptrdiff_t>(hop * kHop + kHop / 2 - tail_from_);
    ended.waiting_.push_back(analyse(tail_, centre));
  }
  return ended;
}

const FrameAnalysis* HopStream::Ended::frame(std::size_t hop) const {
  if (hop < stream_->analysed_) {
    const std::int32_t index = stream_->frame_index_[hop];
    return index < 0 ? nullptr : &stream_->frames_[static_cast<std::size_t>(index)];
  }
  const std::size_t waiting = hop - stream_->analysed_;
  if (waiting >= waiting_index_.size() || waiting_index_[waiting] < 0) return nullptr;
  return &waiting_[static_cast<std::size_t>(waiting_index_[waiting])];
}

float cosine(std::span<const float> a, std::span<const float> b) {
  double dot = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    dot += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  if (aa <= 0 || bb <= 0) return 0.0f;
  return static_cast<float>(dot / std::sqrt(aa * bb));
}

}  // namespace diarize::detail
