// Voice matching against the voiceprints stored in the database.
#include "commands/voice_matching.hpp"

namespace commands {

// Loads the stored voiceprints and hands them to match_voices_against; without voices the database
// is not queried.
std::vector<store::PendingObservation> match_voices(store::Database& db,
                                                    std::vector<store::Segment>& segments,
                                                    std::vector<VoiceSample> voices) {
  if (voices.empty()) return {};
  auto known = store::speakers_with_voiceprints(db);
  // A failed load counts as no known speakers, so each voice comes back unmatched.
  return match_voices_against(known ? *known : std::vector<store::SpeakerVoiceprint>{}, segments,
                              std::move(voices));
}

}  // namespace commands
