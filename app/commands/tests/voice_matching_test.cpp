/*
 * Checks how voices found in a recording are matched by cosine to known voiceprints.
 * match_voices_against returns one observation per voice, in the order given, and also writes the
 * matched names into the segments it is passed. The tests therefore look at both results and build
 * new segments each time.
 */
#include "commands/voice_matching.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace commands {
namespace {

// Only the speaker label differs between segments; times and text play no part here.
std::vector<store::Segment> segments_of(std::initializer_list<const char*> speakers) {
  std::vector<store::Segment> out;
  for (const char* s : speakers) out.push_back({0, 1, "text", s});
  return out;
}

// A unit vector whose cosine with (1, 0) is `c`.
std::vector<float> at_cosine(float c) { return {c, std::sqrt(1.0f - c * c)}; }

TEST(MatchVoices, ThresholdIsInclusiveAtOneHalf) {
  std::vector<store::SpeakerVoiceprint> known = {{"spk-1", "Ana", {1.0f, 0.0f}}};
  auto segments = segments_of({"Speaker 1", "Speaker 2", "Speaker 1"});
  // Against (1, 0) the cosine is simply the first component: 0.5 just matches, 0.49 does not.
  auto observations = match_voices_against(
      known, segments, {{"Speaker 1", at_cosine(0.5f)}, {"Speaker 2", at_cosine(0.49f)}});
  ASSERT_EQ(observations.size(), 2u);
  EXPECT_EQ(observations[0].cluster_label, "Ana");
  EXPECT_EQ(observations[0].speaker_id, "spk-1");
  EXPECT_NEAR(observations[0].confidence, 0.5f, 1e-5);
  EXPECT_EQ(observations[1].cluster_label, "Speaker 2");
  EXPECT_EQ(observations[1].speaker_id, std::nullopt);
  // An unmatched voice reports 0, not the 0.49 it scored.
  EXPECT_EQ(observations[1].confidence, 0.0f);
  EXPECT_EQ(segments[0].speaker, "Ana");
  EXPECT_EQ(segments[1].speaker, "Speaker 2");
  // A match renames every segment with that label, here the first and the third.
  EXPECT_EQ(segments[2].speaker, "Ana");
}

TEST(MatchVoices, EarlierSpeakerWinsTiesAndOddVectorsNeverMatch) {
  // Length doesn't matter to a cosine: {2, 0} and {1, 0} both score 1 against {1, 0}, so the order
  // of the list decides. A print of another size or of length zero is passed over, though both
  // stand earlier.
  std::vector<store::SpeakerVoiceprint> known = {
      {"short", "Short", {1.0f}},
      {"zero", "Zero", {0.0f, 0.0f}},
      {"first", "First", {2.0f, 0.0f}},
      {"second", "Second", {1.0f, 0.0f}},
  };
  auto segments = segments_of({"Speaker 1", "Speaker 2", "Speaker 3"});
  auto observations = match_voices_against(known, segments,
                                           {{"Speaker 1", {1.0f, 0.0f}},
                                            {"Speaker 2", {0.0f, 0.0f}},
                                            {"Speaker 3", {3.0f, 0.0f}}});
  EXPECT_EQ(observations[0].speaker_id, "first");
  EXPECT_EQ(observations[1].speaker_id, std::nullopt);
  // Two clusters may become the same person.
  EXPECT_EQ(observations[2].speaker_id, "first");
  EXPECT_EQ(segments[0].speaker, "First");
  EXPECT_EQ(segments[1].speaker, "Speaker 2");
  EXPECT_EQ(segments[2].speaker, "First");
}

TEST(MatchVoices, NoVoicesNoObservations) {
  auto segments = segments_of({"Speaker 1"});
  EXPECT_TRUE(match_voices_against({{"a", "A", {1.0f}}}, segments, {}).empty());
  EXPECT_EQ(segments[0].speaker, "Speaker 1");
}

}  // namespace
}  // namespace commands
