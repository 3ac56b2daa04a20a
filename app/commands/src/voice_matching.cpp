// Matching speaker clusters to stored voiceprints by cosine similarity, in
// 32-bit floats, with the relabelling of the transcript segments.
#include "commands/voice_matching.hpp"

#include <cmath>
#include <optional>

namespace commands {

// Gives each voice sample the known speaker with the highest cosine similarity of at least 0.5,
// renames that voice's segments in place and returns one observation per voice, in input order.
std::vector<store::PendingObservation> match_voices_against(
    const std::vector<store::SpeakerVoiceprint>& known, std::vector<store::Segment>& segments,
    std::vector<VoiceSample> voices) {
  std::vector<store::PendingObservation> observations;
  observations.reserve(voices.size());
  for (auto& voice : voices) {
    const store::SpeakerVoiceprint* best = nullptr;
    float best_similarity = 0.0f;
    for (const auto& speaker : known) {
      // The loop below uses one index for both vectors, so unequal lengths would read past the
      // shorter one.
      if (speaker.voiceprint.size() != voice.embedding.size()) continue;
      float dot = 0.0f, own = 0.0f, theirs = 0.0f;
      for (std::size_t i = 0; i < voice.embedding.size(); ++i) {
        dot += voice.embedding[i] * speaker.voiceprint[i];
        own += voice.embedding[i] * voice.embedding[i];
        theirs += speaker.voiceprint[i] * speaker.voiceprint[i];
      }
      // A zero vector has no direction, and its length would be a zero divisor.
      if (own == 0.0f || theirs == 0.0f) continue;
      float similarity = dot / (std::sqrt(own) * std::sqrt(theirs));
      // NaN fails both comparisons, so it never matches.
      if (similarity >= 0.5f && (!best || similarity > best_similarity)) {
        // Of two equal scores, say 0.62 and 0.62, the earlier speaker stays.
        best = &speaker;
        best_similarity = similarity;
      }
    }
    if (best) {
      for (auto& segment : segments)
        if (segment.speaker == voice.label) segment.speaker = best->name;
      observations.push_back({best->name, std::move(voice.embedding), best->id, best_similarity});
    } else {
      // Unmatched voices keep their label and carry no speaker id.
      observations.push_back({voice.label, std::move(voice.embedding), std::nullopt, 0.0f});
    }
  }
  return observations;
}

}  // namespace commands
