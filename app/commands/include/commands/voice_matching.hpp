// Voice matching: each speaker cluster of a recording or import is compared
// with the stored voiceprints; a match (cosine similarity >= 0.5, first best
// wins) renames the cluster's segments to the speaker. One observation per
// cluster comes back, in cluster order. Runs under the caller's db lock.
#pragma once
#include <string>
#include <vector>

#include "storage/database.hpp"
#include "storage/meeting_records.hpp"
#include "storage/speakers.hpp"

namespace commands {

struct VoiceSample {
  std::string label;  // "Speaker N", as the segments carry it
  std::vector<float> embedding;
};

// Against a given list of stored voiceprints (in their stored order).
std::vector<store::PendingObservation> match_voices_against(
    const std::vector<store::SpeakerVoiceprint>& known, std::vector<store::Segment>& segments,
    std::vector<VoiceSample> voices);

// Reads the stored voiceprints (a failed read means no matches). Never fails.
std::vector<store::PendingObservation> match_voices(store::Database& db,
                                                    std::vector<store::Segment>& segments,
                                                    std::vector<VoiceSample> voices);

// For any cluster record with `label` and `embedding`.
template <class Voice>
  requires requires(Voice v) {
    v.label;
    v.embedding;
  }
std::vector<store::PendingObservation> match_voices(store::Database& db,
                                                    std::vector<store::Segment>& segments,
                                                    std::vector<Voice> voices) {
  std::vector<VoiceSample> samples;
  samples.reserve(voices.size());
  for (auto& voice : voices) samples.push_back({std::move(voice.label), std::move(voice.embedding)});
  return match_voices(db, segments, std::move(samples));
}

}  // namespace commands
