// The range rules of the per-cluster embeddings: which samples go into a
// cluster's buffer, the 1 s minimum and the 30 s cap.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/voice_separation.hpp"

using diarize::Turn;

namespace {

// A voiced buzz (harmonics of `f0`) so that an embedding can be made.
std::vector<float> buzz(double seconds, double f0) {
  // Counts samples at 16 kHz; a fraction of a sample is cut off.
  std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < out.size(); ++i) {
    double t = static_cast<double>(i) / 16000, v = 0;
    // With eight harmonics the highest tone is 8 x 260 = 2080 Hz here, well under the 8 kHz limit
    // of this sample rate.
    for (int h = 1; h <= 8; ++h) v += std::sin(2 * M_PI * f0 * h * t) / h;
    // The weights 1 + 1/2 + ... + 1/8 sum to about 2.72, so the peak stays below 0.55 and nothing
    // clips.
    out[i] = static_cast<float>(0.2 * v);
  }
  return out;
}

// Sample i holds the value i, so a buffer shows which ranges it took.
std::vector<float> ramp(std::size_t count) {
  std::vector<float> out(count);
  // A float holds whole numbers exactly up to 2^24, far above the 640,000 samples used here, so
  // exact comparison works.
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(i);
  return out;
}

}  // namespace

TEST(ClusterSamples, RangesFollowTheTurns) {
  const auto samples = ramp(16000 * 40);
  struct Case {
    const char* name;
    std::vector<Turn> turns;
    std::int32_t cluster;
    std::size_t size;
    float first;
    float last;
  };
  // Sample positions are seconds x 16000: 39.5 s starts at 632000 and is cut at the 640000
  // available. The cap is 30 x 16000 = 480000: in the last row the first turn gives 320000, so
  // 160000 more are taken from 400000 on.
  const Case cases[] = {
      {"one turn", {{1.0f, 2.0f, 0}}, 0, 16000, 16000, 31999},
      {"negative start reads from sample 0", {{-3.0f, 0.5f, 0}}, 0, 8000, 0, 7999},
      {"end beyond the samples is cut", {{39.5f, 60.0f, 0}}, 0, 8000, 632000, 639999},
      {"other clusters' turns are skipped", {{0.0f, 1.0f, 1}, {2.0f, 2.5f, 0}}, 0, 8000, 32000, 39999},
      {"turn order, not time order", {{5.0f, 5.5f, 0}, {1.0f, 1.5f, 0}}, 0, 16000, 80000, 23999},
      {"empty and reversed turns add nothing", {{3.0f, 3.0f, 0}, {4.0f, 2.0f, 0}}, 0, 0, 0, 0},
      {"45 s of turns keep the first 30 s", {{10.0f, 40.0f, 0}, {0.0f, 15.0f, 0}}, 0, 480000, 160000, 639999},
      {"cap reached inside a later turn", {{0.0f, 20.0f, 0}, {25.0f, 40.0f, 0}}, 0, 480000, 0, 400000 + 159999},
  };
  for (const auto& c : cases) {
    auto buffer = diarize::cluster_samples(samples, c.turns, c.cluster);
    ASSERT_EQ(buffer.size(), c.size) << c.name;
    // front and back are undefined on an empty buffer, so such rows check the size only.
    if (buffer.empty()) continue;
    EXPECT_EQ(buffer.front(), c.first) << c.name;
    EXPECT_EQ(buffer.back(), c.last) << c.name;
  }
}

TEST(EmbedClusters, OneEntryPerClusterWithEnoughVoiceInAscendingOrder) {
  // The low voice fills 0 to 3 s and the high one 3 to 6 s; the turns below rely on that layout.
  std::vector<float> samples = buzz(3.0, 110);
  const auto high = buzz(3.0, 260);
  samples.insert(samples.end(), high.begin(), high.end());
  auto embedder = diarize::VoiceEmbedder::create();
  ASSERT_TRUE(embedder);
  struct Case {
    const char* name;
    std::vector<Turn> turns;
    std::vector<std::int32_t> clusters;
    bool silent = false;
  };
  // The minimum applies to a cluster's turns together: 0.45 + 0.45 = 0.9 s falls short, while
  // cluster 1 in the same row still gets its entry.
  const Case cases[] = {
      {"ascending whatever the turn order", {{3.0f, 6.0f, 2}, {0.0f, 3.0f, 0}}, {0, 2}},
      {"0.9 s of audio gives nothing", {{0.0f, 0.45f, 0}, {1.0f, 1.45f, 0}, {3.0f, 6.0f, 1}}, {1}},
      {"1 s exactly is enough", {{0.0f, 1.0f, 0}}, {0}},
      {"silence gives nothing", {{0.0f, 3.0f, 0}}, {}, true},
      {"no turns", {}, {}},
  };
  // Has the length of the voiced buffer, so the silent row fails for lack of voice and not for
  // lack of samples.
  const std::vector<float> silence(samples.size(), 0.0f);
  for (const auto& c : cases) {
    auto embedded = (*embedder)->embed_clusters(c.silent ? silence : samples, c.turns);
    std::vector<std::int32_t> got;
    for (const auto& e : embedded) {
      got.push_back(e.speaker);
      EXPECT_EQ(e.embedding.size(), diarize::VoiceEmbedder::dimension()) << c.name;
    }
    EXPECT_EQ(got, c.clusters) << c.name;
  }
}
