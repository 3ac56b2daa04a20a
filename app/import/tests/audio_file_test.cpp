// Decoding generated media to 16 kHz mono, the streaming resampler and the
// span cutter.
#include "import/audio_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <string_view>

#include "import_fixtures.hpp"
#include "test_dir.hpp"

namespace fs = std::filesystem;
using import::audio::Span;
using import_fixtures::run;

namespace {

// A 16-bit PCM WAV with interleaved `frames`.
void write_wav16(const fs::path& path, const std::vector<std::int16_t>& samples, std::uint32_t rate,
                 std::uint16_t channels) {
  // The raw writes below copy integers in host byte order, and WAV fields are little-endian, so
  // the helper needs a little-endian host. Binary mode keeps sample bytes from being translated.
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  // The vector counts single values across the channels, not frames, so two bytes per value is the
  // whole data size and the channel count must not be multiplied in again. The result is even, so
  // the data chunk needs no padding byte.
  const std::uint32_t bytes = static_cast<std::uint32_t>(samples.size() * 2);
  out << "RIFF";
  // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 8 + 16 for the format chunk and
  // 8 for the data header make 36, then the samples.
  u32(36 + bytes);
  out << "WAVEfmt ";
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  // Bytes per second, then bytes per frame: stereo at 48000 Hz gives 192000 and 4. Both must agree
  // with the rate and channel fields before them.
  u32(rate * channels * 2);
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  out << "data";
  u32(bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

// Seeded, so a failure repeats with the same samples on the same standard library. The bounds lie
// inside the 16-bit range, so the narrowing cast loses nothing.
std::vector<std::int16_t> noise16(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> dist(-20000, 20000);
  std::vector<std::int16_t> out(n);
  for (auto& s : out) s = static_cast<std::int16_t>(dist(gen));
  return out;
}

// One sine of `seconds` at `rate` through ffmpeg with the given extra options.
bool make_media(const fs::path& path, double seconds, int rate, int channels, std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=" + std::to_string(rate) +
                                       ":duration=" + std::to_string(seconds),
                                   "-ac", std::to_string(channels)};
  // ffmpeg applies options to the next file named, so the extra ones must stand after the input
  // and before the output path. Without a "-f" among them, the output's extension picks the
  // container.
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(path.string());
  return run(argv);
}

// The tests share one directory for the whole suite, so files made by one are still there for the
// next. A new test needs file names of its own, above all for mkfifo and create_symlink, which
// fail when the name exists.
class Decode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { media = new TestDir("sonvel-import-media"); }
  static void TearDownTestSuite() {
    delete media;
    // Cleared so that no stale pointer stays behind, and a repeated run of the suite starts from
    // null before the directory is made anew.
    media = nullptr;
  }
  static TestDir* media;
};
TestDir* Decode::media = nullptr;

TEST_F(Decode, MonoWavAt16kComesBackSampleForSample) {
  // The extra 123 samples make a length that is no round number of milliseconds, so a decoder that
  // drops or pads the last partial block fails the size check.
  auto samples = noise16(16000 + 123, 1);
  write_wav16(*media / "mono.wav", samples, 16000, 1);
  auto decoded = import::audio::decode_audio_file(*media / "mono.wav");
  ASSERT_TRUE(decoded) << decoded.error();
  // Fatal on purpose: with fewer decoded samples, the loop below would read past the end. The
  // comparison there can be exact because a 16-bit value and its division by 32768, a power of
  // two, both fit a float without rounding.
  ASSERT_EQ(decoded->samples.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    ASSERT_EQ(decoded->samples[i], static_cast<float>(samples[i]) / 32768.0f) << i;
  EXPECT_EQ(decoded->sample_rate, 16000u);
  // Whole milliseconds, rounded down: 16123 / 16 gives 1007, not 1008.
  EXPECT_EQ(decoded->duration_ms, static_cast<std::int64_t>(samples.size()) / 16);
}

TEST_F(Decode, StereoAt48kGivesTheMeanOfEveryThirdFrame) {
  auto samples = noise16(48000 * 2, 2);
  write_wav16(*media / "stereo.wav", samples, 48000, 2);
  auto decoded = import::audio::decode_audio_file(*media / "stereo.wav");
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->samples.size(), 16000u);
  // The reported rate is that of the source file, although the samples themselves are at 16 kHz.
  EXPECT_EQ(decoded->sample_rate, 48000u);
  for (std::size_t k = 0; k < 16000; ++k) {
    // Output k comes from input frame 3k, and a stereo frame takes two values, hence 6k and 6k +
    // 1. For k = 2 that is frame 6, values 12 and 13. Frames between are skipped, not blended in.
    float left = samples[6 * k] / 32768.0f;
    float right = samples[6 * k + 1] / 32768.0f;
    ASSERT_FLOAT_EQ(decoded->samples[k], (left + right) / 2.0f) << k;
  }
}

TEST_F(Decode, SixChannelsAreAveraged) {
  std::vector<std::int16_t> samples;
  for (int f = 0; f < 16000; ++f)
    for (int c = 0; c < 6; ++c) samples.push_back(static_cast<std::int16_t>(c * 1000));
  write_wav16(*media / "surround.wav", samples, 16000, 6);
  auto decoded = import::audio::decode_audio_file(*media / "surround.wav");
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->samples.size(), 16000u);
  // The channels hold 0, 1000, up to 5000, so the plain mean is 15000 / 6 = 2500. A downmix that
  // weights channels by their position would give another level. Every frame is alike, so index
  // 500 stands for the rest.
  EXPECT_FLOAT_EQ(decoded->samples[500], 2500.0f / 32768.0f);
}

TEST_F(Decode, EveryExtensionAndOddRates) {
  struct Case {
    std::string file;
    int rate;
    int channels;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
      {"a.mp3", 44100, 2, {"-c:a", "libmp3lame"}},   {"b.M4A", 48000, 2, {"-c:a", "aac"}},
      {"c.mp4", 48000, 1, {"-c:a", "aac"}},          {"d.wav", 11025, 1, {}},
      {"e.flac", 96000, 2, {}},                      {"f.ogg", 44100, 2, {"-c:a", "libvorbis"}},
      {"g.aac", 22050, 1, {"-c:a", "aac", "-f", "adts"}}, {"h.mkv", 8000, 1, {"-c:a", "flac"}},
      {"Talk.WebM", 48000, 2, {"-c:a", "libopus"}},  {"i.wav", 8000, 1, {}},
      {"j.flac", 384000, 1, {}},                     {"k.ogg", 48000, 1, {"-c:a", "libopus"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A failed ASSERT leaves the whole test, so the cases after the first failing one do not run;
    // the trace above names the file.
    ASSERT_TRUE(make_media(*media / c.file, 2.0, c.rate, c.channels, c.options));
    auto decoded = import::audio::decode_audio_file(*media / c.file);
    ASSERT_TRUE(decoded) << decoded.error();
    // Within 100 ms, since lossy codecs may add padding at the start or end of the stream.
    EXPECT_NEAR(decoded->duration_ms, 2000, 2000 * 0.05);
    // Opus always decodes at 48 kHz.
    EXPECT_EQ(decoded->sample_rate, c.options.size() > 1 && c.options[1] == "libopus" ? 48000u
                                                                                        : static_cast<unsigned>(c.rate));
    // A 440 Hz sine of amplitude 1/8 keeps its level through the resampler
    // (ffmpeg spreads a mono source over two channels at -3 dB).
    double sum = 0;
    for (float s : decoded->samples) sum += static_cast<double>(s) * s;
    // The root mean square of a sine is its amplitude over the square root of 2: about 0.088 for
    // mono, and 0.0625 for two channels after the 3 dB loss.
    const double level = 0.125 / std::sqrt(2.0) / (c.channels == 2 ? std::sqrt(2.0) : 1.0);
    EXPECT_NEAR(std::sqrt(sum / decoded->samples.size()), level, 0.01);
  }
}

TEST_F(Decode, VideoFirstDecodesTheAudioTrack) {
  const fs::path path = *media / "video-first.mp4";
  // The map order makes the video stream 0 and the sound stream 1, so a decoder that takes the
  // first stream, whatever its kind, fails here.
  ASSERT_TRUE(run({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                   "color=c=blue:s=64x48:d=2", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                   "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "aac", path.string()}));
  auto decoded = import::audio::decode_audio_file(path);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_NEAR(decoded->duration_ms, 2000, 100);
}

TEST_F(Decode, ConcatenatedRatesKeepTheirLength) {
  ASSERT_TRUE(make_media(*media / "first.mp3", 3.0, 44100, 1, {"-c:a", "libmp3lame"}));
  ASSERT_TRUE(make_media(*media / "second.mp3", 3.0, 22050, 1, {"-c:a", "libmp3lame"}));
  std::ofstream joined(*media / "joined.mp3", std::ios::binary);
  for (auto part : {"first.mp3", "second.mp3"}) {
    std::ifstream in(*media / part, std::ios::binary);
    joined << in.rdbuf();
  }
  // Closing flushes the buffered tail; the decoder opens the file by path and would otherwise see
  // it cut short.
  joined.close();
  auto decoded = import::audio::decode_audio_file(*media / "joined.mp3");
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->sample_rate, 44100u);
  // Each part must be timed by its own rate. Reading the second part's 22050 Hz samples as 44100
  // Hz would halve it to 1.5 s, giving 4500 ms, far outside the 60 ms allowed. The reported rate
  // is the first part's.
  EXPECT_NEAR(decoded->duration_ms, 6000, 60);
}

TEST_F(Decode, TruncatedFileDecodesWhatItHolds) {
  ASSERT_TRUE(make_media(*media / "whole.mp3", 4.0, 44100, 1, {"-c:a", "libmp3lame"}));
  fs::copy_file(*media / "whole.mp3", *media / "half.mp3", fs::copy_options::overwrite_existing);
  // Half the bytes stand for about half the time only while the bit rate is roughly constant,
  // hence the wide tolerance of 200 ms. A cut MP3 counts as a success, unlike the cut M4A files
  // further down.
  fs::resize_file(*media / "half.mp3", fs::file_size(*media / "whole.mp3") / 2);
  auto decoded = import::audio::decode_audio_file(*media / "half.mp3");
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_NEAR(decoded->duration_ms, 2000, 200);
}

TEST_F(Decode, Refusals) {
  {
    // The inner scope closes the stream, so all the bytes are on disk before the decoder reads
    // them.
    std::ofstream garbage(*media / "garbage.mp3", std::ios::binary);
    std::mt19937 gen(7);
    for (int i = 0; i < 20000; ++i) garbage.put(static_cast<char>(gen()));
  }
  std::ofstream(*media / "empty.wav").close();
  ASSERT_TRUE(run({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=32x32:d=1",
                   "-c:v", "mpeg4", (*media / "silent-video.mkv").string()}));
  fs::create_directory(*media / "folder.wav");
  // Nothing ever writes to this pipe, so a plain blocking open would hang the test instead of
  // failing it.
  ASSERT_EQ(::mkfifo((*media / "pipe.wav").c_str(), 0600), 0);
  // The name has an accepted extension and the link leads into /proc, so only resolving the link,
  // or checking the opened file, can refuse it.
  fs::create_symlink("/proc/self/environ", *media / "env.wav");

  const std::string supported = " — import MP3, M4A, MP4, WAV, FLAC, OGG, AAC, MKV, WEBM";
  // The "talk" files are not created: getting the type error rather than "No such file" shows that
  // the extension is checked before the file is opened. "missing.mp3" passes that check and fails
  // at the open.
  const std::pair<std::string, std::string> cases[] = {
      {"talk.mpeg", "unsupported audio type \".mpeg\"" + supported},
      {"talk.wma", "unsupported audio type \".wma\"" + supported},
      {"talk.opus", "unsupported audio type \".opus\"" + supported},
      {"talk", "unsupported audio type \".\"" + supported},
      {"missing.mp3", "could not open file: No such file or directory"},
      {"folder.wav", "could not open file: Is a directory"},
      {"pipe.wav", "could not open file: not a regular file"},
      {"empty.wav", "could not read \"wav\" audio: "},
      {"silent-video.mkv", "this file holds no audio stream"},
      {"env.wav", "could not open file: files under /proc, /sys and /dev cannot be imported"},
  };
  for (const auto& [name, error] : cases) {
    auto decoded = import::audio::decode_audio_file(*media / name);
    ASSERT_FALSE(decoded) << name;
    // Only the start is compared, because the text after "could not read "wav" audio: " comes from
    // further down and is not fixed here.
    EXPECT_EQ(decoded.error().substr(0, error.size()), error) << name << ": " << decoded.error();
  }
  auto garbage = import::audio::decode_audio_file(*media / "garbage.mp3");
  ASSERT_FALSE(garbage);
  // Random bytes can look like an MP3 frame header by chance, so the file may be refused on
  // opening or opened and found to hold nothing; both are accepted.
  EXPECT_TRUE(garbage.error().starts_with("could not read \"mp3\" audio: ") ||
              garbage.error().starts_with("no audio could be decoded from this file"))
      << garbage.error();
}

// An M4A cut short in two ways, an AAC whose frames declare the reserved
// sample-rate index 15, and a video without sound.
TEST_F(Decode, MediaErrorsSayWhatHappened) {
  const fs::path indexed_first = *media / "indexed-first.m4a";
  const fs::path indexed_last = *media / "indexed-last.m4a";
  // Without "+faststart" the index is written after the sound, which is what lets the two cuts
  // below lose different parts.
  ASSERT_TRUE(make_media(indexed_first, 5.0, 44100, 1, {"-c:a", "aac", "-movflags", "+faststart"}));
  ASSERT_TRUE(make_media(indexed_last, 5.0, 44100, 1, {"-c:a", "aac"}));
  auto bytes_of = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto write_bytes = [](const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  };
  // The index survives, the sound after its first 100 bytes does not.
  const std::string first = bytes_of(indexed_first);
  // The position is that of the four-letter box type, so of the 100 bytes kept from there, 96 are
  // sound.
  const auto sound = first.find("mdat");
  ASSERT_NE(sound, std::string::npos);
  write_bytes(*media / "cut-after-index.m4a", std::string_view(first).substr(0, sound + 100));
  // Half the sound survives, the index written after it does not.
  const std::string last = bytes_of(indexed_last);
  write_bytes(*media / "cut-before-index.m4a", std::string_view(last).substr(0, last.size() / 2));

  ASSERT_TRUE(make_media(*media / "adts.aac", 2.0, 44100, 1, {"-c:a", "aac", "-f", "adts"}));
  std::string adts = bytes_of(*media / "adts.aac");
  // Walks the stream frame by frame. The bound keeps the seven header bytes read below inside the
  // string.
  for (std::size_t at = 0; at + 7 <= adts.size();) {
    const auto* h = reinterpret_cast<const unsigned char*>(adts.data() + at);
    ASSERT_TRUE(h[0] == 0xFF && (h[1] & 0xF0) == 0xF0) << at;
    // The 13-bit frame length, header included, is spread over three bytes: two low bits, eight
    // bits, three high bits. With 0, 46 and 0x7F in them it is 46 * 8 + 3 = 371.
    const std::size_t length = ((h[3] & 3u) << 11) | (h[4] << 3) | (h[5] >> 5);
    // Also guards the loop: a length of zero would leave the position where it is for good.
    ASSERT_GT(length, 7u);
    // The mask keeps the two bits on either side of the four-bit rate index, and 15 << 2 fills the
    // index. A byte of 0x50, index 4 for 44100 Hz, becomes 0x7C. The length bits are elsewhere, so
    // the walk is not disturbed.
    adts[at + 2] = static_cast<char>((h[2] & 0xC3) | (15 << 2));
    at += length;
  }
  write_bytes(*media / "escape-rate.aac", adts);

  ASSERT_TRUE(run({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=32x32:d=1",
                   "-c:v", "mpeg4", (*media / "video-only.mp4").string()}));

  // With its index intact the first file opens and fails later, so its message has no "could not
  // read" prefix; the second fails while being opened.
  const std::pair<std::string, std::string> cases[] = {
      {"cut-after-index.m4a", "the file ends before its audio does"},
      {"cut-before-index.m4a", "could not read \"m4a\" audio: the file ends before its audio does"},
      {"escape-rate.aac", "error decoding audio: invalid data in the stream"},
      {"video-only.mp4", "this file holds no audio stream"},
  };
  for (const auto& [name, error] : cases) {
    auto decoded = import::audio::decode_audio_file(*media / name);
    ASSERT_FALSE(decoded) << name;
    EXPECT_EQ(decoded.error(), error) << name;
  }
}

TEST_F(Decode, ImplausibleFormatsAreRefusedBeforeDecoding) {
  struct Case {
    std::string file;
    std::uint32_t rate;
    std::uint16_t channels;
    std::string error;  // empty: decodes
  };
  const std::string rate_error = "unsupported audio: the sample rate of ";
  // The limits themselves are allowed: 8000 Hz, 384000 Hz and 64 channels decode, while one
  // channel more is refused. Let through, the 1 Hz file would grow to 160 million samples, 640 MB
  // as floats.
  const Case cases[] = {
      // 20 KB declaring 1 Hz: 16,000 output samples for each of its 10,000.
      {"one-hertz.wav", 1, 1, rate_error + "1 Hz is outside 8 kHz to 384 kHz"},
      {"7350.wav", 7350, 1, rate_error + "7350 Hz is outside 8 kHz to 384 kHz"},
      {"400k.wav", 400000, 1, rate_error + "400000 Hz is outside 8 kHz to 384 kHz"},
      {"65ch.wav", 16000, 65, "unsupported audio: 65 channels are more than 64"},
      {"8k.wav", 8000, 1, ""},
      {"384k.wav", 384000, 1, ""},
      {"64ch.wav", 16000, 64, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    import_fixtures::write_wav(*media / c.file, c.rate, c.channels, 10000);
    auto decoded = import::audio::decode_audio_file(*media / c.file);
    if (c.error.empty()) {
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(decoded->sample_rate, c.rate);
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error(), c.error);
    }
  }
}

TEST_F(Decode, OutputStopsAtTheLengthCap) {
  import_fixtures::write_wav(*media / "three-seconds.wav", 16000, 1, 48000);
  std::size_t received = 0;
  import::audio::DecodeSink sink{.expect = {}, .samples = [&](std::span<const float> block) -> Status {
                                   received += block.size();
                                   return {};
                                 }};
  auto capped = import::audio::decode_audio_stream(*media / "three-seconds.wav", nullptr, sink, 32000);
  // The cap counts output samples: 32000 is two seconds of the three. Going over it is an error,
  // not a silently shortened result, and the sink must not have been handed more than the cap by
  // then.
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), import::audio::kTooLong);
  EXPECT_LE(received, 32000u);

  // The sink adds to this counter by reference, so it must be cleared before the second run. That
  // run's cap equals the length exactly, which must still succeed.
  received = 0;
  auto whole = import::audio::decode_audio_stream(*media / "three-seconds.wav", nullptr, sink, 48000);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(received, 48000u);
}

TEST_F(Decode, CancelStopsBetweenPackets) {
  ASSERT_TRUE(make_media(*media / "cancel.mp3", 2.0, 44100, 1, {"-c:a", "libmp3lame"}));
  // Set before the call, so the outcome does not depend on timing between threads.
  std::atomic<bool> cancel{true};
  auto decoded = import::audio::decode_audio_file(*media / "cancel.mp3", &cancel);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), "import cancelled");
}

TEST(StreamingResampler, PiecesEqualTheWhole) {
  std::vector<float> block(1000 + 333 + 1 + 2000);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = std::sin(static_cast<float>(i) * 0.01f);
  for (std::uint32_t rate : {48000u, 44100u, 22050u, 8000u, 16000u}) {
    SCOPED_TRACE(rate);
    std::vector<float> whole;
    import::audio::StreamingResampler once(rate);
    once.push(block, whole);
    std::vector<float> pieces;
    import::audio::StreamingResampler parts(rate);
    std::span<const float> rest(block);
    // Uneven cuts, with a single sample and an empty piece among them, so the position must carry
    // over between pushes. At 48 kHz, a step of three that ends on sample 999 must go on at 1002,
    // the third sample of the next piece. At 44.1 kHz the step is 2.75625 and the fraction must
    // survive too.
    for (std::size_t n : {1000u, 333u, 1u, 0u}) {
      parts.push(rest.first(n), pieces);
      rest = rest.subspan(n);
    }
    parts.push(rest, pieces);
    // Exact equality: the arithmetic may not depend on where a block ends, and push must append to
    // the output rather than replace it.
    EXPECT_EQ(pieces, whole);
  }
  std::vector<float> none;
  import::audio::StreamingResampler zero(0);
  // A zero rate has no usable step; the resampler must give no output instead of dividing by it.
  zero.push(block, none);
  EXPECT_TRUE(none.empty());
}

TEST(ChunkSpans, CutsInTheQuietestWindow) {
  auto silence = [](std::size_t n) { return std::vector<float>(n, 0.0f); };
  std::vector<float> noisy(640000);
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  for (auto& s : noisy) s = dist(gen);
  // 1600 silent samples, 100 ms, starting at 25.2 s. With a target of 30 s and a search of 10 s,
  // cuts are sought between samples 320000 and 480000, and the expected one, 404000, is the middle
  // of this gap.
  std::fill(noisy.begin() + 403200, noisy.begin() + 404800, 0.0f);

  struct Case {
    std::string name;
    std::vector<float> samples;
    std::uint32_t target, search;
    std::vector<Span> spans;
  };
  // Spans are in samples, and each begins where the one before ends. In the all-silent case the
  // first window starts at 320000 and its middle is 320800; the next cut lies the same distance
  // on, at 641600. The 318400 samples left are under 30 s and stay whole. A target of 0 cuts as a
  // target of 1 does.
  const std::vector<Case> cases = {
      {"29 s", silence(464000), 30, 10, {{0, 464000}}},
      {"exactly 30 s", silence(480000), 30, 10, {{0, 480000}}},
      {"nothing", {}, 30, 10, {}},
      {"quiet gap at 25.2 s", noisy, 30, 10, {{0, 404000}, {404000, 640000}}},
      {"all silent: first window wins", silence(960000), 30, 10, {{0, 320800}, {320800, 641600}, {641600, 960000}}},
      {"no search", silence(40000), 1, 0, {{0, 16000}, {16000, 32000}, {32000, 40000}}},
      {"target 0 never runs past the end", silence(20000), 0, 0, {{0, 16000}, {16000, 20000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(import::audio::chunk_spans(c.samples, c.target, c.search), c.spans);
  }
}

TEST(AudioExtensions, IgnoreAsciiCase) {
  for (auto ext : {"mp3", "MP3", "WebM", "flac", "Mkv"}) EXPECT_TRUE(import::audio::is_audio_extension(ext)) << ext;
  // The whole text must match, with no trimming and no prefix match, so "mp3 " fails. "opus" is
  // refused as an extension even though Opus sound inside WebM or Ogg decodes.
  for (auto ext : {"mpeg", "wma", "opus", "", "mp3 "}) EXPECT_FALSE(import::audio::is_audio_extension(ext)) << ext;
}

}  // namespace
