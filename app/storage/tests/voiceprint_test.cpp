/*
 * Checks how voiceprints are turned into bytes and back, and how a fresh one is blended into an
 * old one. The functions are called directly with small tables of cases, without a database.
 */
#include "storage/voiceprint.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace {

TEST(VoiceprintBlob, Reading) {
  struct Case {
    std::vector<std::uint8_t> blob;
    std::vector<float> values;
  };
  // Each value takes four bytes, and a shorter tail is dropped without an error.
  const std::vector<Case> cases = {
      {{}, {}},
      {{0x00, 0x00, 0x80, 0x3f}, {1.0f}},
      {{0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0xc0, 0xaa, 0xbb}, {1.0f, -2.5f}},  // 10 bytes: 2 values
      {{0x00, 0x00, 0x80}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(speakers::blob_to_embedding(c.blob), c.values) << c.blob.size();
}

TEST(VoiceprintBlob, RoundTripsThroughStorageFormat) {
  std::vector<float> values = {0.25f, -1e-20f, 3.5e10f, 0.0f};
  auto blob = speakers::embedding_to_blob(values);
  EXPECT_EQ(blob.size(), 16u);
  EXPECT_EQ(speakers::blob_to_embedding(blob), values);
}

TEST(VoiceprintBlend, Cases) {
  struct Case {
    const char* name;
    std::vector<float> old_print, fresh, expected;
  };
  const std::vector<float> of192(192, 0.5f);
  // The first case fits 0.7 old plus 0.3 fresh, scaled to length 1: 0.7 / 0.762 = 0.919 and 0.3 /
  // 0.762 = 0.394.
  const std::vector<Case> cases = {
      {"unit blend", {1, 0}, {0, 1}, {0.919f, 0.394f}},
      {"length mismatch keeps old", of192, std::vector<float>(256, 1.0f), of192},
      {"zero norm keeps old", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {"no old voiceprint", {}, {1, 2}, {}},
  };
  for (const auto& c : cases) {
    auto merged = speakers::merge_voiceprint(c.old_print, c.fresh);
    // Stops on a size difference, since the loop indexes both vectors.
    ASSERT_EQ(merged.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < merged.size(); ++i) EXPECT_NEAR(merged[i], c.expected[i], 5e-4) << c.name;
  }
  auto unit = speakers::merge_voiceprint({1, 0}, {0, 1});
  EXPECT_NEAR(std::hypot(unit[0], unit[1]), 1.0, 1e-6);
}

}  // namespace
