// WAV writing and reading (PCM 16-bit). Writing goes through a temporary
// file so that a half-written recording never carries a header that lies
// about its length.
#include "audio/wav.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

namespace audio {
namespace {

// Converts between float samples and 16-bit PCM WAV data. Writing puts a 44-byte mono header
// before the samples, in memory through wav_bytes() or piece by piece through write_wav(), which
// renames a finished temporary file onto the target. Reading loads the whole file, and parse_wav()
// walks its chunks and averages the channels to mono. Integers are built and split byte by byte,
// lowest first, so the host's byte order does not matter.
constexpr std::size_t kHeaderSize = 44;

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xff));
}

// The tag must have at least four characters; exactly four are copied, without the terminator.
void put_tag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

std::vector<std::uint8_t> header(std::size_t sample_count) {
  // Two bytes per sample. The count must keep 36 + data_size within 32 bits, the limit write_wav()
  // tests beforehand.
  const auto data_size = static_cast<std::uint32_t>(sample_count * 2);
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderSize);
  put_tag(out, "RIFF");
  // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 plus the data: 16000 samples
  // give 32036.
  put_u32(out, 36 + data_size);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, 1);  // PCM
  put_u16(out, 1);  // mono
  put_u32(out, kWavSampleRate);
  // Bytes per second, followed by bytes per frame and bits per sample; all three follow from one
  // 16-bit channel.
  put_u32(out, kWavSampleRate * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  put_tag(out, "data");
  put_u32(out, data_size);
  return out;
}

void put_samples(std::vector<std::uint8_t>& out, std::span<const float> samples) {
  for (float s : samples) put_u16(out, static_cast<std::uint16_t>(to_pcm16(s)));
}

std::string errno_text(int error) { return std::strerror(error); }

std::uint32_t read_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t read_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

std::int16_t to_pcm16(float sample) {
  // Clamping lets NaN through, and converting NaN to an integer is undefined.
  if (std::isnan(sample)) return 0;
  const float clamped = std::clamp(sample, -1.0f, 1.0f);
  // 0.5 becomes 16383 and -1.0 becomes -32767.
  const auto scaled = static_cast<std::int32_t>(clamped * 32767.0f);  // truncates toward zero
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(scaled, -32768, 32767));
}

std::vector<std::uint8_t> wav_bytes(std::span<const float> samples) {
  std::vector<std::uint8_t> out = header(samples.size());
  out.reserve(kHeaderSize + samples.size() * 2);
  put_samples(out, samples);
  return out;
}

Status write_wav(const std::filesystem::path& path, std::span<const float> samples) {
  auto failed = [](const std::string& why) { return core::fail("could not write audio file: " + why); };
  if (samples.size() * 2 > 0xffffffffULL - 36) return failed("recording too long for one WAV file");

  std::random_device seed;
  // The temporary file sits in the target's folder because a rename cannot cross file systems. The
  // random number keeps two writers of the same target apart.
  const std::filesystem::path temp =
      path.parent_path() / ("." + path.filename().string() + "." + std::to_string(seed()) + ".part");
  // O_EXCL makes the open fail rather than reuse an existing file. The owner-only mode stays with
  // the file after the rename.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failed(errno_text(errno));

  auto write_all = [fd](const std::vector<std::uint8_t>& bytes) -> int {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // A write may take fewer bytes than asked, so the loop resumes at done; an interrupted call
      // is simply repeated.
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += static_cast<std::size_t>(n);
    }
    return 0;
  };

  int error = write_all(header(samples.size()));
  // Converts 65536 samples at a time, so a long recording needs only a 128 KiB buffer.
  constexpr std::size_t kChunk = 1 << 16;
  std::vector<std::uint8_t> chunk;
  for (std::size_t at = 0; error == 0 && at < samples.size(); at += kChunk) {
    chunk.clear();
    put_samples(chunk, samples.subspan(at, std::min(kChunk, samples.size() - at)));
    error = write_all(chunk);
  }
  // Data is flushed before the rename, so that the final name does not appear ahead of its
  // contents after a crash. The steps below keep the first error, and close runs in either case.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  // Any failure up to and including the rename removes the temporary file and leaves an earlier
  // file at path as it was.
  if (error != 0) {
    ::unlink(temp.c_str());
    return failed(errno_text(error));
  }
  return {};
}

Result<WavAudio> read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::fail("could not read audio: " + errno_text(errno));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse_wav(bytes);
}

Result<WavAudio> parse_wav(std::span<const std::uint8_t> bytes) {
  auto failed = [](const std::string& why) { return core::fail("could not read audio: " + why); };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return failed("not a WAV file");
  std::uint16_t channels = 0, bits = 0, format = 0;
  std::uint32_t rate = 0;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t size = read_u32(bytes.data() + at + 4);
    const std::size_t body = at + 8;
    // A declared size beyond the end is cut to what is there, so a shortened file still yields its
    // samples.
    const std::size_t available = std::min<std::size_t>(size, bytes.size() - body);
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && available >= 16) {
      format = read_u16(bytes.data() + body);
      channels = read_u16(bytes.data() + body + 2);
      rate = read_u32(bytes.data() + body + 4);
      bits = read_u16(bytes.data() + body + 14);
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      // The format chunk has to come before the data, since these values are still zero otherwise
      // and the file is refused.
      if (format != 1 || bits != 16 || channels == 0) return failed("only 16-bit PCM WAV files are read");
      WavAudio audio;
      audio.sample_rate = rate;
      // An unfinished last frame is dropped: 10 bytes of stereo at 4 bytes per frame give 2
      // frames.
      const std::size_t frames = available / (2u * channels);
      audio.samples.reserve(frames);
      for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c)
          sum += static_cast<float>(static_cast<std::int16_t>(read_u16(bytes.data() + body + (f * channels + c) * 2))) / 32768.0f;
        // The channels' mean, so the result stays within -1 to 1: stereo values 16384 and 0 give
        // 0.25.
        audio.samples.push_back(sum / static_cast<float>(channels));
      }
      return audio;
    }
    // Chunks are padded to an even length that the size field does not count: a body at 20 with
    // size 5 puts the next chunk at 26.
    at = body + size + (size & 1);
  }
  return failed("no audio data in the WAV file");
}

}  // namespace audio
