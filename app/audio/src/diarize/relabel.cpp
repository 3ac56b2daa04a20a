// Speaker labels from diarization turns: each segment takes the cluster of
// the turn under its midpoint.
#include <cmath>

#include "audio/diarize.hpp"

namespace diarize {

void relabel(std::vector<transcribe::Segment>& segments, std::span<const Turn> turns, std::string_view prefix,
             std::string_view from_label) {
  if (segments.empty() || turns.empty()) return;
  for (auto& segment : segments) {
    if (segment.speaker != from_label) continue;
    const float mid = static_cast<float>(segment.t0_ms + segment.t1_ms) / 2000.0f;
    const Turn* chosen = nullptr;
    for (const auto& turn : turns)
      if (turn.start <= mid && mid <= turn.end) {
        chosen = &turn;
        break;
      }
    if (!chosen) {
      chosen = &turns.front();
      float best = std::abs((chosen->start + chosen->end) / 2.0f - mid);
      for (const auto& turn : turns) {
        const float distance = std::abs((turn.start + turn.end) / 2.0f - mid);
        if (distance < best) {
          best = distance;
          chosen = &turn;
        }
      }
    }
    segment.speaker = std::string(prefix) + std::to_string(chosen->speaker + 1);
  }
}

}  // namespace diarize
