// From turns to transcript labels and per-cluster voices: relabel, the
// sample ranges of each cluster, and their embeddings.
#include <algorithm>
#include <cmath>
#include <string>

#include "audio/diarize/diarize.hpp"
#include "voice_features.hpp"

namespace diarize {
namespace {

constexpr std::size_t kMaxClusterSamples = 30 * detail::kSampleRate;
constexpr std::size_t kMinClusterSamples = 1 * detail::kSampleRate;
constexpr std::size_t kMinVoicedHops = 25;

// Needs at least one turn. Both ends are inclusive and the first match wins, so a midpoint on a
// shared border goes to the earlier entry.
const Turn& turn_at(const std::vector<Turn>& turns, float midpoint) {
  for (const Turn& turn : turns)
    if (turn.start <= midpoint && midpoint <= turn.end) return turn;
  if (turns.size() == 1) return turns.front();
  // In a gap the nearest centre decides. With turns 0–2 s and 5–6 s, a midpoint of 3 s is 2 from
  // the first centre and 2.5 from the second, so the first is taken. The strict comparison keeps
  // the earlier entry on a tie.
  const Turn* nearest = &turns.front();
  float distance = std::abs((nearest->start + nearest->end) / 2 - midpoint);
  for (const Turn& turn : turns) {
    const float d = std::abs((turn.start + turn.end) / 2 - midpoint);
    if (d < distance) distance = d, nearest = &turn;
  }
  return *nearest;
}

std::size_t sample_at(float seconds, std::size_t count) {
  const double at = std::floor(static_cast<double>(std::max(seconds, 0.0f)) * detail::kSampleRate);
  return std::min(count, static_cast<std::size_t>(at));
}

}  // namespace

// Changes only segments whose speaker equals `from_label`; other labels stay. Without turns
// nothing is touched, which also meets turn_at's precondition.
void relabel(std::vector<store::Segment>& segments, const std::vector<Turn>& turns,
             std::string_view prefix, std::string_view from_label) {
  if (segments.empty() || turns.empty()) return;
  for (store::Segment& segment : segments) {
    if (segment.speaker != from_label) continue;
    // The sum of two millisecond times over 2000 is the midpoint in seconds: 4000 and 6000 give
    // 5.0.
    const float midpoint = static_cast<float>(segment.t0_ms + segment.t1_ms) / 2000.0f;
    const Turn& turn = turn_at(turns, midpoint);
    // Labels count from 1, so cluster 0 becomes the prefix plus "1". Widening before the addition
    // keeps the largest 32-bit number from overflowing.
    segment.speaker = std::string(prefix) + std::to_string(static_cast<std::int64_t>(turn.speaker) + 1);
  }
}

// Collects at most 30 s, taken from the earliest entries in `turns`. Overlapping turns of one
// cluster contribute their shared samples twice.
std::vector<float> cluster_samples(std::span<const float> samples, const std::vector<Turn>& turns,
                                   std::int32_t cluster) {
  std::vector<float> buffer;
  for (const Turn& turn : turns) {
    if (turn.speaker != cluster) continue;
    const std::size_t begin = sample_at(turn.start, samples.size());
    const std::size_t end = sample_at(turn.end, samples.size());
    if (end <= begin) continue;
    buffer.insert(buffer.end(), samples.begin() + static_cast<std::ptrdiff_t>(begin),
                  samples.begin() + static_cast<std::ptrdiff_t>(end));
    // Checked after each turn is added, so the buffer can briefly exceed the cap by part of a turn
    // before it is cut.
    if (buffer.size() >= kMaxClusterSamples) {
      buffer.resize(kMaxClusterSamples);
      break;
    }
  }
  return buffer;
}

Result<SpeakerEmbedder> SpeakerEmbedder::create() { return SpeakerEmbedder(); }

std::size_t SpeakerEmbedder::dimension() const { return detail::kEmbeddingSize; }

std::vector<ClusterEmbedding> SpeakerEmbedder::embed_clusters(std::span<const float> samples,
                                                              const std::vector<Turn>& turns) const {
  // The sorted, duplicate-free list makes each cluster be embedded at most once, in ascending
  // order.
  std::vector<std::int32_t> clusters;
  for (const Turn& turn : turns) clusters.push_back(turn.speaker);
  std::sort(clusters.begin(), clusters.end());
  clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());

  std::vector<ClusterEmbedding> out;
  for (std::int32_t cluster : clusters) {
    const std::vector<float> buffer = cluster_samples(samples, turns, cluster);
    // Under 1 s of audio the cluster gets no entry at all, rather than an unreliable or empty
    // embedding.
    if (buffer.size() < kMinClusterSamples) continue;
    const float gate = detail::speech_gate(detail::frame_levels(buffer));
    auto embedding = detail::voice_embedding(buffer, gate, kMinVoicedHops);
    // voice_embedding gives nothing when fewer than kMinVoicedHops hops have a pitch, so noise of
    // sufficient length is left out too.
    if (embedding) out.emplace_back(cluster, std::move(*embedding));
  }
  return out;
}

}  // namespace diarize

namespace recording {

// Numbers come from the cluster, not from the position: embeddings for clusters 0 and 2 are named
// "Speaker 1" and "Speaker 3". The names match the labels from diarize::relabel only while its
// prefix is "Speaker " and both use the same cluster numbers.
std::vector<ClusterVoice> cluster_voices(const std::vector<diarize::ClusterEmbedding>& embedded) {
  std::vector<ClusterVoice> voices;
  for (const auto& [cluster, embedding] : embedded)
    voices.push_back({"Speaker " + std::to_string(static_cast<std::int64_t>(cluster) + 1), embedding});
  return voices;
}

}  // namespace recording
