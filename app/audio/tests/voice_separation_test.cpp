// Separation of synthetic voices made with espeak-ng: two clearly different
// voices taking turns are two speakers, one voice alone is one, and the
// cluster embeddings are on the scale voice matching uses (0.5).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "audio/recording/recorder.hpp"
#include "audio/voice_separation.hpp"
#include "fake_audio.hpp"
#include "voice_features.hpp"
#include "synthetic_speech.hpp"

using namespace test_support;

namespace {

constexpr float kMatchSimilarity = 0.5f;  // voice matching's fixed bar

float cosine(const std::vector<float>& a, const std::vector<float>& b) {
  double dot = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) dot += a[i] * b[i], aa += a[i] * a[i], bb += b[i] * b[i];
  return static_cast<float>(dot / std::sqrt(aa * bb));
}

std::set<std::int32_t> speakers_of(const std::vector<diarize::Turn>& turns) {
  std::set<std::int32_t> out;
  for (const auto& t : turns) out.insert(t.speaker);
  return out;
}

// The speaker whose turns cover most of [start, end].
std::int32_t speaker_during(const std::vector<diarize::Turn>& turns, double start, double end) {
  std::map<std::int32_t, double> overlap;
  for (const auto& t : turns) overlap[t.speaker] += std::max(0.0, std::min<double>(end, t.end) - std::max<double>(start, t.start));
  std::int32_t best = -1;
  double most = 0;
  for (auto [speaker, seconds] : overlap)
    if (seconds > most) most = seconds, best = speaker;
  return best;
}

std::vector<float> embedding_of(const std::vector<float>& samples) {
  auto embedder = diarize::VoiceEmbedder::create();
  std::vector<diarize::Turn> one{{0.0f, static_cast<float>(samples.size()) / 16000, 0}};
  auto embedded = (*embedder)->embed_clusters(samples, one);
  EXPECT_EQ(embedded.size(), 1u);
  return embedded.empty() ? std::vector<float>{} : embedded.front().embedding;
}

}  // namespace

TEST(VoiceSeparation, TwoVoicesTakingTurnsAreTwoSpeakers) {
  const auto& s = sample_sentences();
  std::vector<Line> lines;
  for (std::size_t i = 0; i < 8; ++i) lines.push_back({i % 2 == 0 ? &kLowVoice : &kHighVoice, s[i]});
  auto spoken = converse(lines, 0.5);
  ASSERT_TRUE(spoken) << spoken.error();

  auto diarizer = diarize::VoiceDiarizer::create();
  ASSERT_TRUE(diarizer);
  auto turns = (*diarizer)->compute(spoken->samples);
  ASSERT_TRUE(turns) << turns.error();
  EXPECT_EQ(speakers_of(*turns), (std::set<std::int32_t>{0, 1}));
  // Every line is found under its own voice; the first voice heard is 0.
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(speaker_during(*turns, spoken->spans[i].first, spoken->spans[i].second), static_cast<std::int32_t>(i % 2))
        << "line " << i;
  for (std::size_t i = 1; i < turns->size(); ++i) EXPECT_LE((*turns)[i - 1].start, (*turns)[i].start);

  auto embedder = diarize::VoiceEmbedder::create();
  auto embedded = (*embedder)->embed_clusters(spoken->samples, *turns);
  ASSERT_EQ(embedded.size(), 2u);
  EXPECT_EQ(embedded[0].speaker, 0);
  EXPECT_EQ(embedded[1].speaker, 1);
  EXPECT_EQ(embedded[0].embedding.size(), diarize::VoiceEmbedder::dimension());
  EXPECT_LT(cosine(embedded[0].embedding, embedded[1].embedding), kMatchSimilarity);
}

TEST(VoiceSeparation, OneVoiceForTwentySecondsIsOneSpeaker) {
  for (const SyntheticVoice* voice : {&kLowVoice, &kHighVoice}) {
    auto samples = monologue(*voice, 20.0);
    ASSERT_TRUE(samples) << samples.error();
    auto turns = (*diarize::VoiceDiarizer::create())->compute(*samples);
    ASSERT_TRUE(turns) << turns.error();
    EXPECT_EQ(speakers_of(*turns), std::set<std::int32_t>{0}) << voice->variant;
  }
}

TEST(VoiceSeparation, EmbeddingsMatchTheSameVoiceAcrossRecordingsOnly) {
  auto low_a = monologue(kLowVoice, 12.0, 0);
  auto low_b = monologue(kLowVoice, 12.0, 5);
  auto high_a = monologue(kHighVoice, 12.0, 0);
  auto high_b = monologue(kHighVoice, 12.0, 5);
  ASSERT_TRUE(low_a && low_b && high_a && high_b);
  const auto la = embedding_of(*low_a), lb = embedding_of(*low_b);
  const auto ha = embedding_of(*high_a), hb = embedding_of(*high_b);
  EXPECT_GE(cosine(la, lb), kMatchSimilarity);
  EXPECT_GE(cosine(ha, hb), kMatchSimilarity);
  EXPECT_LT(cosine(la, hb), kMatchSimilarity);
  EXPECT_LT(cosine(ha, lb), kMatchSimilarity);
}

TEST(VoiceSeparation, SilenceHasNoSpeech) {
  std::vector<float> silence(16000 * 5, 0.0f);
  auto turns = (*diarize::VoiceDiarizer::create())->compute(silence);
  ASSERT_FALSE(turns);
  EXPECT_EQ(turns.error(), "diarization failed: no speech found");
}

// The first voice heard is "Speaker 1", whichever voice that is and however
// the turns go on: transcript lines over the spoken lines, relabelled from
// the turns, and the cluster voices carrying the same labels.
TEST(VoiceSeparation, FirstVoiceHeardIsSpeakerOne) {
  const auto& s = sample_sentences();
  const SyntheticVoice kMidVoice{"en-us+m1", 50};
  const SyntheticVoice kOtherVoice{"en+f2", 65};
  struct Case {
    std::string name;
    const SyntheticVoice* a;
    const SyntheticVoice* b;
    std::vector<int> order;  // 0: A, 1: B
    double lead_in = 0;
    double lead_f0 = 0;
  } cases[] = {
      {"a low sound before A speaks", &kHighVoice, &kLowVoice, {0, 1, 0, 1, 0, 1}, 0.4, 90},
      {"a high sound before A speaks", &kLowVoice, &kHighVoice, {0, 1, 0, 1, 0, 1}, 0.4, 300},
      {"high then low", &kHighVoice, &kLowVoice, {0, 1, 0, 1, 0, 1}},
      {"low then high", &kLowVoice, &kHighVoice, {0, 1, 0, 1, 0, 1}},
      {"A twice, then B", &kHighVoice, &kLowVoice, {0, 0, 1, 1, 0, 1}},
      {"closer voices", &kMidVoice, &kOtherVoice, {0, 1, 0, 1, 1, 0}},
      {"closer voices, other way", &kOtherVoice, &kMidVoice, {0, 1, 0, 1, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Line> lines;
    for (std::size_t i = 0; i < c.order.size(); ++i) lines.push_back({c.order[i] == 0 ? c.a : c.b, s[i]});
    auto spoken = converse(lines, 0.6);
    ASSERT_TRUE(spoken) << spoken.error();
    if (c.lead_in > 0) {
      // A short voiced sound before anyone speaks (a cough, a chair).
      std::vector<float> lead(static_cast<std::size_t>(c.lead_in * 16000) + 8000, 0.0f);
      for (std::size_t i = 0; i < static_cast<std::size_t>(c.lead_in * 16000); ++i) {
        double t = static_cast<double>(i) / 16000, v = 0;
        for (int h = 1; h <= 6; ++h) v += std::sin(2 * M_PI * c.lead_f0 * h * t) / h;
        lead[i] = static_cast<float>(0.3 * v);
      }
      spoken->samples.insert(spoken->samples.begin(), lead.begin(), lead.end());
      for (auto& [a, b] : spoken->spans) a += static_cast<double>(lead.size()) / 16000, b += static_cast<double>(lead.size()) / 16000;
    }
    std::vector<transcribe::Segment> segments;
    for (const auto& [start, end] : spoken->spans)
      segments.push_back({static_cast<std::int64_t>(start * 1000), static_cast<std::int64_t>(end * 1000), "words", "Me"});

    auto turns = (*diarize::VoiceDiarizer::create())->compute(spoken->samples);
    ASSERT_TRUE(turns) << turns.error();
    diarize::relabel(segments, *turns, "Speaker ", "Me");
    for (std::size_t i = 0; i < segments.size(); ++i)
      EXPECT_EQ(segments[i].speaker, c.order[i] == 0 ? "Speaker 1" : "Speaker 2") << "line " << i;

    std::vector<std::string> voices;
    for (const auto& cluster : (*diarize::VoiceEmbedder::create())->embed_clusters(spoken->samples, *turns))
      voices.push_back("Speaker " + std::to_string(cluster.speaker + 1));
    EXPECT_EQ(voices, (std::vector<std::string>{"Speaker 1", "Speaker 2"}));
  }
}

// A recording handed over while it is heard, in pieces of any size, is
// separated exactly as the whole handed over at Stop: the same turns to the
// bit. Samples that do not continue what was appended start over.
TEST(VoiceSeparation, AppendedWhileHeardEqualsAllAtOnce) {
  const auto& s = sample_sentences();
  std::vector<Line> lines;
  for (std::size_t i = 0; i < 6; ++i) lines.push_back({i % 2 == 0 ? &kLowVoice : &kHighVoice, s[i]});
  auto spoken = converse(lines, 0.5);
  ASSERT_TRUE(spoken) << spoken.error();
  const std::vector<float>& all = spoken->samples;

  auto whole = (*diarize::VoiceDiarizer::create())->compute(all);
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_EQ(speakers_of(*whole), (std::set<std::int32_t>{0, 1}));

  // A second's worth as the recorder hands it on, odd sizes, and single
  // samples at the start (frames reaching before sample 0).
  const std::vector<std::vector<std::size_t>> cuttings = {{16000}, {333, 7, 4096}, {1, 1, 1, 160, 159, 161}};
  for (const auto& pieces : cuttings) {
    SCOPED_TRACE("pieces of " + std::to_string(pieces.front()));
    auto diarizer = diarize::VoiceDiarizer::create();
    std::size_t at = 0, turn = 0;
    while (at < all.size()) {
      const std::size_t take = std::min(pieces[turn++ % pieces.size()], all.size() - at);
      (*diarizer)->append(std::span<const float>(all).subspan(at, take));
      at += take;
    }
    auto turns = (*diarizer)->compute(all);
    ASSERT_TRUE(turns) << turns.error();
    EXPECT_EQ(*turns, *whole);
  }

  // Part appended, the rest left to compute.
  auto partly = diarize::VoiceDiarizer::create();
  (*partly)->append(std::span<const float>(all).first(all.size() * 2 / 3));
  auto turns = (*partly)->compute(all);
  ASSERT_TRUE(turns) << turns.error();
  EXPECT_EQ(*turns, *whole);

  auto reused = diarize::VoiceDiarizer::create();
  (*reused)->append(all);
  auto shorter = std::span<const float>(all).first(all.size() / 2);
  auto again = (*reused)->compute(shorter);
  auto fresh = (*diarize::VoiceDiarizer::create())->compute(shorter);
  ASSERT_TRUE(again && fresh);
  EXPECT_EQ(*again, *fresh);
}

// The frame work done piece by piece is the frame work over the whole
// recording, hop for hop and bit for bit: the levels, which hops are
// analysed, and each analysis, the last hops included (zeros past the end).
TEST(HopStream, PiecesAnalyseEveryHopAsTheWholeDoes) {
  using namespace diarize::detail;
  const auto& s = sample_sentences();
  auto spoken = converse({{&kLowVoice, s[0]}, {&kHighVoice, s[1]}}, 0.3);
  ASSERT_TRUE(spoken) << spoken.error();
  std::vector<float> all = spoken->samples;
  all.resize(all.size() / kHop * kHop + 37);  // a part hop at the end
  const std::vector<float> levels = frame_levels(all);

  for (std::size_t piece : {std::size_t{1}, std::size_t{159}, std::size_t{16000}, all.size()}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    HopStream stream;
    for (std::size_t at = 0; at < all.size(); at += piece)
      stream.append(std::span<const float>(all).subspan(at, std::min(piece, all.size() - at)));
    ASSERT_EQ(stream.levels(), levels);
    const HopStream::Ended frames = stream.end();
    std::size_t analysed = 0;
    for (std::size_t hop = 0; hop < levels.size(); ++hop) {
      const FrameAnalysis* frame = frames.frame(hop);
      ASSERT_EQ(frame != nullptr, levels[hop] >= kAbsoluteGate) << "hop " << hop;
      if (!frame) continue;
      ++analysed;
      const FrameAnalysis expected = analyse(all, static_cast<std::ptrdiff_t>(hop * kHop + kHop / 2));
      ASSERT_EQ(frame->f0, expected.f0) << "hop " << hop;
      ASSERT_EQ(frame->shape, expected.shape) << "hop " << hop;
    }
    EXPECT_GT(analysed, levels.size() / 3);
  }
}

// A meeting recorded at 48 kHz and handed to separation while it is heard
// (each watchdog tick's piece) stores the same speakers and the same cluster
// voices, to the bit, as separating the whole recording at Stop would.
TEST(VoiceSeparation, RecordingSeparatedWhileHeardMatchesTheWholeAtStop) {
  const auto& s = sample_sentences();
  std::vector<Line> lines;
  for (std::size_t i = 0; i < 6; ++i) lines.push_back({i % 2 == 0 ? &kHighVoice : &kLowVoice, s[i]});
  auto spoken = converse(lines, 0.5);
  ASSERT_TRUE(spoken) << spoken.error();
  std::vector<float> at_48k;
  for (std::size_t i = 0; i + 1 < spoken->samples.size(); ++i)
    for (int k = 0; k < 3; ++k)
      at_48k.push_back(spoken->samples[i] + (spoken->samples[i + 1] - spoken->samples[i]) * static_cast<float>(k) / 3);

  auto host = std::make_shared<test_support::FakeInputHost>(audio::InputConfig{48000, 1, audio::SampleFormat::F32});
  auto log = std::make_shared<test_support::EngineLog>();
  std::mutex statuses_mutex;
  std::vector<std::string> statuses;
  recording::Services services;
  services.input_host = host;
  services.emit = [&](std::string_view event, const Json& payload) {
    std::lock_guard held(statuses_mutex);
    if (event == "recording://status") statuses.push_back(payload["state"].get<std::string>());
  };
  services.create_engine = [log](const std::string&, const recording::ProgressFn&) -> Result<recording::CreatedEngine> {
    return recording::CreatedEngine{std::make_unique<test_support::FakeEngine>(log), std::nullopt};
  };
  services.separation = diarize::own_factories();
  services.timing = test_support::quick_timing();
  auto recorder = recording::Recorder::start(services, {.voiceprints = true});
  ASSERT_TRUE(recorder) << recorder.error();
  const std::size_t pieces[] = {4801, 48000, 333, 96001};
  for (std::size_t at = 0, turn = 0; at < at_48k.size();) {
    const std::size_t take = std::min(pieces[turn++ % 4], at_48k.size() - at);
    host->mic->deliver(std::vector<float>(at_48k.begin() + static_cast<std::ptrdiff_t>(at),
                                          at_48k.begin() + static_cast<std::ptrdiff_t>(at + take)));
    at += take;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));  // a few watchdog ticks
  }
  auto stopped = (*recorder)->stop();
  recorder->reset();
  {
    std::lock_guard held(statuses_mutex);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "diarizing"), statuses.end());
  }

  const std::vector<float> whole = audio::resample_to_16k(at_48k, 48000);
  auto turns = (*diarize::VoiceDiarizer::create())->compute(whole);
  ASSERT_TRUE(turns) << turns.error();
  auto expected = stopped.segments;
  for (auto& segment : expected) segment.speaker = "Me";
  diarize::relabel(expected, *turns, "Speaker ", "Me");
  ASSERT_GE(expected.size(), 3u);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(stopped.segments[i].speaker, expected[i].speaker) << i;

  const auto voices = (*diarize::VoiceEmbedder::create())->embed_clusters(whole, *turns);
  ASSERT_EQ(voices.size(), 2u);
  ASSERT_EQ(stopped.voices.size(), voices.size());
  for (std::size_t i = 0; i < voices.size(); ++i) {
    EXPECT_EQ(stopped.voices[i].label, "Speaker " + std::to_string(voices[i].speaker + 1));
    EXPECT_EQ(stopped.voices[i].embedding, voices[i].embedding);
  }
}

// An embedding whose frames are analysed side by side is the one taken hop
// by hop in order, to the bit.
TEST(VoiceEmbedding, FramesSideBySideSumAsInOrder) {
  using namespace diarize::detail;
  auto samples = monologue(kLowVoice, 20.0);
  ASSERT_TRUE(samples) << samples.error();
  const float gate = speech_gate(frame_levels(*samples));
  VoiceSums in_order;
  for (std::size_t hop = 0; hop < samples->size() / kHop; ++hop) {
    double sum = 0;
    for (std::size_t i = hop * kHop; i < (hop + 1) * kHop; ++i) sum += static_cast<double>((*samples)[i]) * (*samples)[i];
    if (std::sqrt(sum / kHop) < gate) continue;
    in_order.add(analyse(*samples, static_cast<std::ptrdiff_t>(hop * kHop + kHop / 2)));
  }
  const auto expected = in_order.embedding(25);
  ASSERT_TRUE(expected);
  EXPECT_EQ(voice_embedding(*samples, gate, 25), expected);
}
