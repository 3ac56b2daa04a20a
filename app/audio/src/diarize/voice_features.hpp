// The signal side of speaker separation: where speech is (an energy gate
// over 10 ms frames) and a fixed-size voice embedding of any stretch of
// 16 kHz speech. Both the diarizer's 1.5 s windows and the per-cluster
// embeddings use the same embedding, so clustering and voice matching judge
// voices on one scale. Pure functions; any thread.
#pragma once
#include <cstddef>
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

// The voice embedding of the speech hops of `samples` (hops quieter than
// `gate` are skipped). Nothing when fewer than `min_voiced` hops carry a
// pitch: too little voice to describe.
std::optional<std::vector<float>> voice_embedding(std::span<const float> samples, float gate,
                                                  std::size_t min_voiced);

float cosine(std::span<const float> a, std::span<const float> b);

}  // namespace diarize::detail
