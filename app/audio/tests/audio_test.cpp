/*
 * Feeds small synthetic buffers to the speech gate, the two downmixers, the 16 kHz resampler and
 * the default-input lookup, and compares the results with values worked out by hand. The streaming
 * resampler is held to the output of the one-shot function, so the one-shot length and value tests
 * are the ground both stand on. The lookup runs against a fake host whose fields decide which step
 * fails. The last test goes through the host installed with set_input_host and uninstalls it at
 * the end.
 */
#include "audio/audio.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace {

// `frames` 30 ms frames, each a constant-magnitude square wave with RMS
// `level`, except the frames listed in `loud` which have RMS `loud_level`.
std::vector<float> frames_at(std::size_t frames, float level, std::size_t loud_count = 0, float loud_level = 0) {
  std::vector<float> out;
  out.reserve(frames * 480);
  for (std::size_t f = 0; f < frames; ++f) {
    // The loud frames come first: a count of 10 makes frames 0 to 9 loud, and 0 leaves the whole
    // buffer at `level`.
    const float v = f < loud_count ? loud_level : level;
    // Flipping the sign keeps each square at v * v, so the RMS of a frame is the magnitude of v,
    // while its mean is zero because 480 is even.
    for (int i = 0; i < 480; ++i) out.push_back(i % 2 ? v : -v);
  }
  return out;
}

TEST(SpeechGate, Cases) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    float threshold;
    bool expected;
  };
  // An empty slice counts as level 0 and equality passes, so it is speech at threshold 0 but not
  // at 0.006. With the hiss at 0.004, ten loud frames out of 1000 open the gate and nine do not,
  // although the overall RMS stays under 0.006 in both rows.
  const std::vector<Case> cases = {
      {"empty slice at 0.006", {}, 0.006f, false},
      {"empty slice at 0", {}, 0.0f, true},
      {"ten silent frames", std::vector<float>(4800, 0.0f), 0.006f, false},
      {"steady hiss", frames_at(1000, 0.004f), 0.006f, false},
      {"hiss with ten loud frames", frames_at(1000, 0.004f, 10, 0.02f), 0.006f, true},
      {"hiss with nine loud frames", frames_at(1000, 0.004f, 9, 0.02f), 0.006f, false},
      {"nine frames below threshold whatever they hold", [] {
         // Cutting to 4799 leaves nine whole frames and 479 samples, one sample short of a tenth
         // frame. At 0.005 the frames are under the threshold as well, so neither rule can open
         // the gate.
         auto s = frames_at(10, 0.0f, 9, 0.005f);
         s.resize(4799);
         return s;
       }(), 0.006f, false},
      {"loud overall", frames_at(5, 0.1f), 0.006f, true},
      {"overall RMS exactly at threshold", std::vector<float>(100, 0.5f), 0.5f, true},
  };
  for (const auto& c : cases) EXPECT_EQ(audio::has_speech(c.samples, c.threshold), c.expected) << c.name;
}

TEST(SpeechGate, HissAboveThresholdFloorsStillNeedsTenFrames) {
  // Overall RMS of the raised hiss is about 0.0045, below the threshold: the
  // frame rule decides.
  auto samples = frames_at(1000, 0.004f, 10, 0.02f);
  // Mean square: (10 x 0.0004 + 990 x 0.000016) / 1000 = 0.00001984, and its root is about
  // 0.00445.
  EXPECT_LT(audio::rms(samples), 0.006f);
  EXPECT_NEAR(audio::rms(samples), 0.0045f, 0.0002f);
}

TEST(Downmix, PlainMean) {
  struct Case {
    std::vector<float> in;
    std::size_t channels;
    std::vector<float> out;
  };
  // Zero or one channel returns the input as it is. A trailing partial frame is dropped: {1, 3, 5,
  // 7, 9} in stereo gives (1 + 3) / 2 and (5 + 7) / 2, and the 9 is lost.
  const std::vector<Case> cases = {
      {{1, 2, 3}, 0, {1, 2, 3}},
      {{1, 2, 3}, 1, {1, 2, 3}},
      {{1, 3, 5, 7, 9}, 2, {2, 6}},
      {{1}, 2, {}},
      {{1, 2, 3, 4, 5, 6}, 3, {2, 5}},
      {{1, 2}, 5, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(audio::downmix_to_mono(c.in, c.channels), c.out) << c.channels;
}

TEST(Downmix, MicKeepsLiveChannelsOnly) {
  struct Case {
    const char* name;
    std::vector<float> in;
    std::size_t channels;
    std::vector<float> out;
  };
  // Channel energies: left 1.0 per frame squared; the right channel's
  // amplitude sets its share of the loudest energy.
  const float half_percent = std::sqrt(0.005f), one_percent = 0.1f;
  // Energy goes with the square of the amplitude: 0.1 beside 1 is a share of 0.01 and stays, while
  // the root of 0.005, about 0.07, is half of that and goes. A channel left out also leaves the
  // divisor, so a dead right channel does not halve the left one. An all-zero buffer still gives
  // one zero per frame.
  const std::vector<Case> cases = {
      {"right channel dead", {0.5f, 0, -0.25f, 0, 0.75f, 0}, 2, {0.5f, -0.25f, 0.75f}},
      {"all zero", {0, 0, 0, 0}, 2, {0, 0}},
      {"mono passes through", {0.1f, 0.2f}, 1, {0.1f, 0.2f}},
      {"half a percent is left out", {1, half_percent, 1, half_percent}, 2, {1, 1}},
      {"exactly one percent is kept", {1, one_percent, 1, one_percent}, 2,
       {(1 + one_percent) / 2, (1 + one_percent) / 2}},
      {"both live", {0.2f, 0.4f, 0.6f, 0.8f}, 2, {0.3f, 0.7f}},
      {"partial frame ignored", {0.5f, 0, 0.5f}, 2, {0.5f}},
      {"fewer samples than channels", {0.5f}, 4, {}},
  };
  for (const auto& c : cases) {
    auto got = audio::downmix_mic_to_mono(c.in, c.channels);
    // The loop below indexes c.out by the size of `got`, so a longer result has to stop the test
    // here.
    ASSERT_EQ(got.size(), c.out.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.out[i]) << c.name << " @" << i;
  }
}

TEST(Downmix, MicActiveSetIsPerBuffer) {
  // Three channels: 0 loud, 1 silent, 2 loud -> mean of 0 and 2.
  std::vector<float> in = {0.4f, 0.0f, 0.2f, 0.6f, 0.0f, 0.8f};
  // Dividing by all three channels would give 0.2 for the first frame instead of (0.4 + 0.2) / 2 =
  // 0.3.
  auto out = audio::downmix_mic_to_mono(in, 3);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0], 0.3f);
  EXPECT_FLOAT_EQ(out[1], 0.7f);
}

TEST(Resample, Lengths) {
  struct Case {
    std::size_t in;
    uint32_t rate;
    std::size_t out;
  };
  // The length is in x 16000 / rate, rounded to the nearest whole number. A rate of 0 gives an
  // empty result.
  const std::vector<Case> cases = {
      {48000, 48000, 16000}, {3, 48000, 1}, {1, 8000, 2}, {0, 48000, 0},
      {44100, 44100, 16000}, {16000, 16000, 16000}, {5, 0, 0}, {7, 32000, 4},  // 3.5 rounds away from zero
  };
  for (const auto& c : cases)
    EXPECT_EQ(audio::resample_to_16k(std::vector<float>(c.in, 0.25f), c.rate).size(), c.out)
        << c.in << " @ " << c.rate;
}

TEST(Resample, Values) {
  // A lone sample has no right neighbour to interpolate towards, so it is repeated.
  EXPECT_EQ(audio::resample_to_16k(std::vector<float>{0.5f}, 8000), (std::vector<float>{0.5f, 0.5f}));
  // Upsampling 8 kHz by two interpolates halfway and repeats the last sample.
  EXPECT_EQ(audio::resample_to_16k(std::vector<float>{0.0f, 1.0f, 0.5f}, 8000),
            (std::vector<float>{0.0f, 0.5f, 1.0f, 0.75f, 0.5f, 0.5f}));
  // 16 kHz is a copy.
  std::vector<float> same = {0.1f, -0.2f, 0.3f};
  EXPECT_EQ(audio::resample_to_16k(same, 16000), same);
  // 48 kHz takes every third sample.
  std::vector<float> ramp(9);
  for (int i = 0; i < 9; ++i) ramp[i] = static_cast<float>(i);
  EXPECT_EQ(audio::resample_to_16k(ramp, 48000), (std::vector<float>{0, 3, 6}));
}

// Pieces of any size, down to single samples, put together give exactly the
// one-shot resample: at common microphone rates, below 16 kHz and far above.
TEST(Resample, PiecesGiveTheWholeToTheBit) {
  std::vector<float> signal(20011);
  uint32_t seed = 7;
  for (auto& v : signal) {
    // Unsigned arithmetic wraps, so the fixed seed gives the same noise on each run.
    seed = seed * 1664525u + 1013904223u;
    // The upper 24 bits fit a float exactly; dividing by 2^24 and scaling maps them to the range
    // from -1 up to, but not including, 1.
    v = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f;
  }
  // The sizes are used in rotation. The 0 makes an empty push in mid-stream; a list of zeros alone
  // would keep the loop below from ending.
  const std::vector<std::vector<std::size_t>> cuttings = {{20011}, {1}, {3, 0, 7}, {4410, 1, 160}, {999, 2}};
  for (uint32_t rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u, 96000u}) {
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}, signal.size()}) {
      const std::span<const float> input(signal.data(), length);
      const auto whole = audio::resample_to_16k(input, rate);
      for (const auto& pieces : cuttings) {
        audio::Resampler16k resampler(rate);
        std::vector<float> joined;
        std::size_t at = 0, turn = 0;
        while (at < input.size()) {
          const std::size_t take = std::min(pieces[turn++ % pieces.size()], input.size() - at);
          auto out = resampler.push(input.subspan(at, take));
          joined.insert(joined.end(), out.begin(), out.end());
          at += take;
        }
        // The end of the signal is known only here, so finish has to hand over what push held
        // back. For length 0 nothing was pushed and it must return nothing.
        auto rest = resampler.finish();
        joined.insert(joined.end(), rest.begin(), rest.end());
        EXPECT_EQ(joined, whole) << rate << " Hz, " << length << " samples, pieces of " << pieces.front();
        // After finish the resampler takes no more input.
        EXPECT_TRUE(resampler.push(input).empty());
      }
    }
  }
}

// Answers from its public fields as they stand at the call, so a test can change the outcome
// between two lookups. Without changes it has no device but a usable config. Opening a stream
// fails, as the lookup does not need one.
class FakeHost : public audio::InputHost {
 public:
  std::optional<audio::InputDevice> device;
  Result<audio::InputConfig> config = audio::InputConfig{};
  std::optional<audio::InputDevice> default_input_device() override { return device; }
  Result<audio::InputConfig> default_input_config(const audio::InputDevice&) override { return config; }
  Result<std::unique_ptr<audio::InputStream>> build_input_stream(const audio::InputDevice&,
                                                                 const audio::InputConfig&,
                                                                 audio::InputCallbacks) override {
    return core::fail("no streams here");
  }
};

TEST(DefaultInput, ReportsMissingDeviceAndConfig) {
  FakeHost host;
  EXPECT_EQ(audio::default_input(host).error(), "no input (microphone) device found");

  host.device = audio::InputDevice{"alsa_input.usb", "USB Mic"};
  host.config = core::fail("stream refused");
  EXPECT_EQ(audio::default_input(host).error(), "no default input config: stream refused");

  host.config = audio::InputConfig{48000, 2, audio::SampleFormat::F32};
  auto found = audio::default_input(host);
  // The message is evaluated only on failure, so error() is not read from a result that holds a
  // value.
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->device.id, "alsa_input.usb");
  EXPECT_EQ(found->config.sample_rate, 48000u);
}

TEST(DefaultInput, NoHostInstalledMeansNoDevice) {
  audio::set_input_host(nullptr);
  EXPECT_EQ(audio::default_input().error(), "no input (microphone) device found");
  auto host = std::make_shared<FakeHost>();
  host->device = audio::InputDevice{"mic", "Mic"};
  audio::set_input_host(host);
  EXPECT_TRUE(audio::default_input());
  // The installed host outlives this test, so it is taken out again to keep later tests from
  // finding a microphone.
  audio::set_input_host(nullptr);
}

}  // namespace
