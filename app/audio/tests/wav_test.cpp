// The WAV file of a cloud recording: sample conversion, header fields, and
// that a failed write leaves no file.
#include "audio/wav.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>


#include "file_size_limit.hpp"
#include "test_dir.hpp"

namespace fs = std::filesystem;

TEST(Wav, SamplesAreClampedScaledAndTruncated) {
  // Scaling is by 32767 and the fraction is dropped toward zero: 0.5 gives 16383.5, stored as
  // 16383, and -0.5 gives -16383. Full scale is symmetric, so -32768 is not produced even for
  // -7.0, and NaN becomes silence.
  const struct {
    float in;
    std::int16_t out;
  } cases[] = {{0.0f, 0},          {1.0f, 32767},       {1.5f, 32767},     {-1.0f, -32767},
               {-7.0f, -32767},    {0.00002f, 0},       {-0.00002f, 0},    {0.5f, 16383},
               {-0.5f, -16383},    {0.99999f, 32766},   {NAN, 0}};
  for (const auto& c : cases) EXPECT_EQ(audio::to_pcm16(c.in), c.out) << c.in;
}

TEST(Wav, HeaderDescribesSixteenKilohertzMonoSixteenBit) {
  const std::vector<float> samples = {0.0f, 1.0f, -1.0f};
  const auto bytes = audio::wav_bytes(samples);
  ASSERT_EQ(bytes.size(), 44u + 6u);
  // WAV fields are little-endian, so the lowest byte comes first whatever the host's byte order.
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
  };
  auto u16 = [&](std::size_t at) { return std::uint16_t(bytes[at] | bytes[at + 1] << 8); };
  auto tag = [&](std::size_t at) { return std::string(bytes.begin() + at, bytes.begin() + at + 4); };
  EXPECT_EQ(tag(0), "RIFF");
  // The RIFF size leaves out its own 8-byte tag and size: 50 - 8 = 42.
  EXPECT_EQ(u32(4), 36u + 6u);
  EXPECT_EQ(tag(8), "WAVE");
  EXPECT_EQ(tag(12), "fmt ");
  EXPECT_EQ(u32(16), 16u);
  EXPECT_EQ(u16(20), 1);  // PCM
  EXPECT_EQ(u16(22), 1);  // mono
  EXPECT_EQ(u32(24), 16000u);
  // Bytes per second: 16000 samples of 2 bytes, one channel.
  EXPECT_EQ(u32(28), 32000u);
  EXPECT_EQ(u16(32), 2);
  EXPECT_EQ(u16(34), 16);
  EXPECT_EQ(tag(36), "data");
  EXPECT_EQ(u32(40), 6u);
  EXPECT_EQ(std::int16_t(u16(44)), 0);
  EXPECT_EQ(std::int16_t(u16(46)), 32767);
  EXPECT_EQ(std::int16_t(u16(48)), -32767);
}

TEST(Wav, WrittenFileReadsBackAndLeavesNoTemporaryFile) {
  TestDir dir;
  std::vector<float> samples(40000);
  // A ramp from -0.5 to 0.495, inside the range where nothing is clamped.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 200) / 200.0f - 0.5f;
  ASSERT_TRUE(audio::write_wav(dir.path() / "rec-1.wav", samples));
  std::vector<fs::path> files;
  for (auto& entry : fs::directory_iterator(dir.path())) files.push_back(entry.path().filename());
  EXPECT_EQ(files, std::vector<fs::path>{"rec-1.wav"});
  // Meeting audio is readable by its owner alone.
  EXPECT_EQ((fs::status(dir.path() / "rec-1.wav").permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
  auto back = audio::read_wav(dir.path() / "rec-1.wav");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->sample_rate, 16000u);
  ASSERT_EQ(back->samples.size(), samples.size());
  // The tolerance is about two 16-bit steps, room for the truncation on writing. A stride of 997
  // shares no factor with the ramp's 200, so the samples checked fall at different heights.
  for (std::size_t i = 0; i < samples.size(); i += 997) EXPECT_NEAR(back->samples[i], samples[i], 1.0 / 16000);
}

TEST(Wav, FailedWriteLeavesNothing) {
  TestDir dir;
  const fs::path folder = dir.path() / "cloud";
  fs::create_directories(folder);
  std::vector<float> samples(4000, 0.1f);
  // The limit lives only inside the lambda, so it is gone before the checks run. The file would
  // need 44 + 8000 bytes, so the write fails partway, after some data may already be on disk.
  auto written = [&] {
    test_support::FileSizeLimit limit(1000);
    return audio::write_wav(folder / "rec-2.wav", samples);
  }();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "could not write audio file: File too large");
  EXPECT_TRUE(fs::is_empty(folder));

  // A missing parent folder is an error; write_wav does not create it.
  auto no_folder = audio::write_wav(dir.path() / "missing" / "rec-3.wav", samples);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "could not write audio file: No such file or directory");
}

TEST(Wav, ReadingRefusesWhatIsNotSixteenBitPcm) {
  TestDir dir;
  // The unnamed stream closes at the end of this statement, so the text is on disk before it is
  // read.
  std::ofstream(dir.path() / "text.wav") << "hello there, not audio";
  auto missing = audio::read_wav(dir.path() / "none.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "could not read audio: No such file or directory");
  auto text = audio::read_wav(dir.path() / "text.wav");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "could not read audio: not a WAV file");
}
