// Speaker separation of a 16 kHz mono recording: who spoke when, and one
// voice embedding per speaker for voice matching. Our own signal layer, no
// model files: speech regions from an energy gate, ~1.5 s windows described
// by pitch and spectral-shape statistics, agglomerative clustering by cosine
// distance.
//
//   auto diarizer = TRY(diarize::Diarizer::create());
//   auto turns = TRY(diarizer.compute(samples));        // sorted by start
//   diarize::relabel(segments, turns, "Speaker ", "Me");
//   auto embedder = TRY(diarize::SpeakerEmbedder::create());
//   for (auto& [cluster, embedding] : embedder.embed_clusters(samples, turns)) ...
//
// Objects are made for one recording or import and used by one thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "storage/meeting_records.hpp"

namespace diarize {

struct Turn {
  float start = 0;  // seconds from the first sample
  float end = 0;
  std::int32_t speaker = 0;  // cluster index, 0-based, in order of first appearance

  bool operator==(const Turn&) const = default;
};

// Two windows (or clusters) whose embeddings are closer than this cosine
// distance are one speaker. Tuned on synthetic voices: the same voice stays
// above 0.6 similarity window to cluster, different pitch ranges fall below
// 0.45.
inline constexpr float kClusterDistanceThreshold = 0.5f;

class Diarizer {
 public:
  // Needs no model files, so creation cannot fail today; the Result keeps
  // the callers' "diarization init failed: ..." path honest.
  [[nodiscard]] static Result<Diarizer> create();

  // "diarization failed: no speech found" when nothing in the samples is
  // speech.
  [[nodiscard]] Result<std::vector<Turn>> compute(std::span<const float> samples) const;

 private:
  Diarizer() = default;
};

// Gives each segment labelled `from_label` the label `prefix` + (cluster + 1)
// of the turn at its midpoint (or, in a gap, the turn with the nearest
// midpoint; with one turn, that turn). Other segments are left alone.
void relabel(std::vector<store::Segment>& segments, const std::vector<Turn>& turns,
             std::string_view prefix, std::string_view from_label);

using ClusterEmbedding = std::pair<std::int32_t, std::vector<float>>;

class SpeakerEmbedder {
 public:
  [[nodiscard]] static Result<SpeakerEmbedder> create();

  std::size_t dimension() const;

  // One embedding per cluster, ascending by cluster index, from at most the
  // first 30 s of its turns (in turn order); clusters with under 1 s of
  // audio or too little voice are left out. Never fails.
  std::vector<ClusterEmbedding> embed_clusters(std::span<const float> samples,
                                               const std::vector<Turn>& turns) const;

 private:
  SpeakerEmbedder() = default;
};

// The sample buffer embed_clusters describes for one cluster (exposed for
// its range rules: clamping, 30 s cap, turn order).
std::vector<float> cluster_samples(std::span<const float> samples, const std::vector<Turn>& turns,
                                   std::int32_t cluster);

}  // namespace diarize

namespace recording {

// One separated voice of a recording or import, handed to voice matching.
struct ClusterVoice {
  std::string label;  // "Speaker " + (cluster + 1), as relabel writes it
  std::vector<float> embedding;
};

// One per embedded cluster, in the same order.
std::vector<ClusterVoice> cluster_voices(const std::vector<diarize::ClusterEmbedding>& embedded);

}  // namespace recording
