// One voice embedding per speaker cluster, from the first 30 s of its turns.
#include <algorithm>
#include <cmath>

#include "audio/voice_separation.hpp"
#include "voice_features.hpp"

namespace diarize {
namespace {

constexpr std::size_t kMaxClusterSamples = 30 * detail::kSampleRate;
constexpr std::size_t kMinClusterSamples = 1 * detail::kSampleRate;
// At 10 ms a hop, 0.25 s of pitched voice.
constexpr std::size_t kMinVoicedHops = 25;

// Negative times become 0 and times past the end become `count`, so the result is a valid bound
// for slicing.
std::size_t sample_at(float seconds, std::size_t count) {
  const double at = std::floor(static_cast<double>(std::max(seconds, 0.0f)) * detail::kSampleRate);
  return std::min(count, static_cast<std::size_t>(at));
}

}  // namespace

// Joins the cluster's turns in the order given, up to the cap: turns of 20 s and 15 s yield the
// first 20 s and then 10 s of the second.
std::vector<float> cluster_samples(std::span<const float> samples, std::span<const Turn> turns,
                                   std::int32_t cluster) {
  std::vector<float> buffer;
  for (const Turn& turn : turns) {
    if (turn.speaker != cluster) continue;
    const std::size_t begin = sample_at(turn.start, samples.size());
    const std::size_t end = sample_at(turn.end, samples.size());
    // Skips reversed turns and those wholly past the recording; the insert below needs a forward
    // range.
    if (end <= begin) continue;
    buffer.insert(buffer.end(), samples.begin() + static_cast<std::ptrdiff_t>(begin),
                  samples.begin() + static_cast<std::ptrdiff_t>(end));
    if (buffer.size() >= kMaxClusterSamples) {
      buffer.resize(kMaxClusterSamples);
      break;
    }
  }
  return buffer;
}

Result<std::unique_ptr<SpeakerEmbedder>> VoiceEmbedder::create() {
  return std::unique_ptr<SpeakerEmbedder>(std::make_unique<VoiceEmbedder>());
}

std::size_t VoiceEmbedder::dimension() { return detail::kEmbeddingSize; }

// Results come in ascending cluster order but may have gaps, so match them by their cluster
// number, not by position.
std::vector<ClusterEmbedding> VoiceEmbedder::embed_clusters(std::span<const float> samples,
                                                            std::span<const Turn> turns) {
  std::vector<std::int32_t> clusters;
  for (const Turn& turn : turns) clusters.push_back(turn.speaker);
  // unique removes only adjacent duplicates, so the sort has to come first.
  std::sort(clusters.begin(), clusters.end());
  clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());

  std::vector<ClusterEmbedding> out;
  for (std::int32_t cluster : clusters) {
    const std::vector<float> buffer = cluster_samples(samples, turns, cluster);
    if (buffer.size() < kMinClusterSamples) continue;
    // The gate comes from this cluster's own audio, so a quiet speaker is not measured against a
    // loud one.
    const float gate = detail::speech_gate(detail::frame_levels(buffer));
    auto embedding = detail::voice_embedding(buffer, gate, kMinVoicedHops);
    if (embedding) out.push_back({cluster, std::move(*embedding)});
  }
  return out;
}

// Hands over the create functions uncalled; nothing is built until one is invoked.
Factories own_factories() { return {VoiceDiarizer::create, VoiceEmbedder::create}; }

}  // namespace diarize
