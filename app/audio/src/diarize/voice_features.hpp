// The signal side of speaker separation: where speech is (an energy gate
// over 10 ms frames) and a fixed-size voice embedding of any stretch of
// 16 kHz speech. Both the diarizer's 1.5 s windows and the per-cluster
// embeddings use the same embedding, so clustering and voice matching judge
// voices on one scale. Pure functions (any thread), and HopStream, which
// does the per-frame work of a recording while it is still coming in.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace diarize::detail {

inline constexpr int kSampleRate = 16000;
inline constexpr std::size_t kHop = 160;     // 10 ms
inline constexpr std::size_t kFrame = 512;   // 32 ms analysis frame
inline constexpr std::size_t kPitchBins = 36;  // 3 octaves, 60-480 Hz, semitones
inline constexpr std::size_t kMelBands = 24;
inline constexpr std::size_t kEmbeddingSize = kPitchBins + kMelBands;
// No gate is ever lower (about -54 dBFS).
inline constexpr float kAbsoluteGate = 0.002f;

// A stretch of speech in samples, [begin, end).
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Root mean square of every 10 ms hop.
std::vector<float> frame_levels(std::span<const float> samples);

// The level a hop needs to count as speech, from the recording's own noise
// floor and loudness (never below a fixed floor, so digital silence and
// faint hiss are not speech).
float speech_gate(std::span<const float> levels);

// Runs of speech hops with short pauses bridged and blips dropped.
std::vector<Span> speech_regions(std::span<const float> levels, float gate);

// One 10 ms hop seen through its analysis frame: the pitch (0 when
// unvoiced) and the log-mel shape with level and tilt removed.
struct FrameAnalysis {
  float f0 = 0;
  std::array<float, kMelBands> shape{};
};

// The frame centred at sample `centre`; samples outside `samples` are zeros.
FrameAnalysis analyse(std::span<const float> samples, std::ptrdiff_t centre);

// The sums over a stretch's frames that its embedding is made from.
class VoiceSums {
 public:
  void add(const FrameAnalysis& frame);
  // Nothing when fewer than `min_voiced` frames carry a pitch: too little
  // voice to describe.
  std::optional<std::vector<float>> embedding(std::size_t min_voiced) const;

 private:
  std::array<float, kPitchBins> pitch_{};
  std::array<float, kMelBands> shape_{};
  std::size_t voiced_ = 0;
};

// The voice embedding of the speech hops of `samples` (hops quieter than
// `gate` are skipped). Nothing when fewer than `min_voiced` hops carry a
// pitch.
std::optional<std::vector<float>> voice_embedding(std::span<const float> samples, float gate,
                                                  std::size_t min_voiced);

// The hops of a recording that grows by appends: the level of every whole
// hop and the frame analysis of every hop at or above kAbsoluteGate (no
// quieter hop can ever count as speech). Hop h's frame is centred on the
// middle of the hop in the whole recording, so it reaches kFrame / 2 - kHop
// / 2 samples back and kFrame / 2 + kHop / 2 ahead; a hop is analysed once
// those samples are in. Whatever the appends' sizes, the result is the same
// as one append of everything. One thread at a time.
class HopStream {
 public:
  void append(std::span<const float> samples);
  std::size_t sample_count() const { return received_; }
  const std::vector<float>& levels() const { return levels_; }

  // What the frames of every hop are, as if the recording ended here: the
  // hops still waiting for samples are analysed with zeros beyond the end
  // (as a frame over the whole recording would be). Lives until the next
  // append.
  class Ended {
   public:
    // Null for a hop quieter than kAbsoluteGate.
    const FrameAnalysis* frame(std::size_t hop) const;

   private:
    friend class HopStream;
    const HopStream* stream_ = nullptr;
    std::vector<std::int32_t> waiting_index_;  // hops from stream_->analysed_ on
    std::vector<FrameAnalysis> waiting_;
  };
  Ended end() const;

 private:
  std::vector<float> tail_;  // samples from tail_from_ on
  std::size_t tail_from_ = 0;
  std::size_t received_ = 0;
  std::vector<float> levels_;
  std::size_t analysed_ = 0;  // hops whose frame is settled
  std::vector<std::int32_t> frame_index_;  // per settled hop: into frames_, or -1
  std::vector<FrameAnalysis> frames_;
};

float cosine(std::span<const float> a, std::span<const float> b);

}  // namespace diarize::detail
