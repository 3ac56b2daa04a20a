// Speaker labels from diarization turns: each segment takes the cluster of
// the turn under its midpoint, and clusters are numbered in the order the
// transcript first meets them.
#include <algorithm>
#include <cmath>
#include <map>

#include "audio/diarize.hpp"

namespace diarize {
namespace {

// The turn holding the midpoint (seconds); in a gap the turn whose own
// midpoint is nearest, the earlier on a tie.
const Turn& turn_at(std::span<const Turn> turns, float mid) {
  for (const auto& turn : turns)
    if (turn.start <= mid && mid <= turn.end) return turn;
  const Turn* chosen = &turns.front();
  float best = std::abs((chosen->start + chosen->end) / 2.0f - mid);
  for (const auto& turn : turns) {
    const float distance = std::abs((turn.start + turn.end) / 2.0f - mid);
    if (distance < best) {
      best = distance;
      chosen = &turn;
    }
  }
  return *chosen;
}

}  // namespace

void relabel(std::vector<transcribe::Segment>& segments, std::span<Turn> turns, std::string_view prefix,
             std::string_view from_label) {
  if (segments.empty() || turns.empty()) return;
  std::vector<transcribe::Segment*> relabelled;
  std::vector<std::int32_t> cluster_of;
  for (auto& segment : segments) {
    if (segment.speaker != from_label) continue;
    const float mid = static_cast<float>(segment.t0_ms + segment.t1_ms) / 2000.0f;
    relabelled.push_back(&segment);
    cluster_of.push_back(turn_at(turns, mid).speaker);
  }
  // A cough or a chair before anyone speaks can open its own turn, so the
  // numbers follow the lines: the first voice in the transcript is 0.
  // Clusters no line falls in come after, by their first turn.
  std::map<std::int32_t, std::int32_t> number;
  auto give = [&](std::int32_t cluster) { number.emplace(cluster, static_cast<std::int32_t>(number.size())); };
  for (auto cluster : cluster_of) give(cluster);
  for (const auto& turn : turns) give(turn.speaker);
  for (auto& turn : turns) turn.speaker = number.at(turn.speaker);
  for (std::size_t i = 0; i < relabelled.size(); ++i)
    relabelled[i]->speaker = std::string(prefix) + std::to_string(number.at(cluster_of[i]) + 1);
}

}  // namespace diarize
