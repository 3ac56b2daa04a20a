// Our own speaker separation behind the diarize interfaces, with no model
// files: speech regions from an energy gate, windows of about 1.5 s
// described by pitch and spectral-shape statistics (a fixed-size embedding),
// and agglomerative clustering by cosine distance.
//
//   recording::Services services{.separation = diarize::own_factories(), ...};
//
//   auto diarizer = TRY(diarize::VoiceDiarizer::create());
//   auto turns = TRY(diarizer->compute(samples_16k));   // "diarization failed: no speech found"
//
// Each object is used by the one thread that made it; the work is pure
// arithmetic on the samples given.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/diarize.hpp"
#include "core/result.hpp"

namespace diarize {

// Windows (or clusters) closer than this cosine distance are one speaker.
// Our embeddings put the same voice above 0.6 similarity window to cluster
// and voices of different pitch ranges below 0.45.
inline constexpr float kClusterDistanceThreshold = 0.5f;

namespace detail {
class HopStream;
}

class VoiceDiarizer final : public Diarizer {
 public:
  // Nothing to load, so this does not fail; the Result keeps the callers'
  // "diarization init failed" path in one shape.
  static Result<std::unique_ptr<Diarizer>> create();
  VoiceDiarizer();
  ~VoiceDiarizer() override;
  // Analyses the frames the new samples complete (about 3 ms a second of
  // audio), so that compute is left with the sums and the clustering.
  void append(std::span<const float> samples_16k) override;
  // Samples shorter than what was appended start the analysis over.
  Result<std::vector<Turn>> compute(std::span<const float> samples_16k) override;

 private:
  std::unique_ptr<detail::HopStream> hops_;
};

class VoiceEmbedder final : public SpeakerEmbedder {
 public:
  static Result<std::unique_ptr<SpeakerEmbedder>> create();
  static std::size_t dimension();
  // One embedding per cluster from at most the first 30 s of its turns (in
  // turn order); clusters with under 1 s of audio or too little voice are
  // left out.
  std::vector<ClusterEmbedding> embed_clusters(std::span<const float> samples_16k,
                                               std::span<const Turn> turns) override;
};

// The samples embed_clusters describes for one cluster: each turn's range
// (negative starts read from 0, ends cut at the last sample) appended in
// turn order, stopping at 30 s.
std::vector<float> cluster_samples(std::span<const float> samples_16k, std::span<const Turn> turns,
                                   std::int32_t cluster);

// Both factories making the objects above.
Factories own_factories();

}  // namespace diarize
