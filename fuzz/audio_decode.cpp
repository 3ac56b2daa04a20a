// Media decoding in this process: the first byte picks the extension, the
// rest is the file. Output is counted, never kept; it must stay within the
// cap given, and a file must never make the decoder hold more than its
// output (the run's RSS limit catches a resampler that multiplies it).
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "import/audio_file.hpp"

namespace {
std::string g_folder;
// Ten minutes of output keeps one run short.
constexpr std::size_t kCap = 10 * 60 * 16000;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/sonvel-fuzz-audio-XXXXXX";
  if (!::mkdtemp(folder)) std::abort();
  g_folder = folder;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::array<const char*, 4> kExtensions = {"wav", "mp3", "flac", "ogg"};
  const std::string path = g_folder + "/input." + kExtensions[data[0] % kExtensions.size()];
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (std::size_t done = 1; done < size;) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  std::size_t received = 0;
  import::audio::DecodeSink sink{.expect = {}, .samples = [&](std::span<const float> block) -> Status {
                                   received += block.size();
                                   return {};
                                 }};
  auto rate = import::audio::decode_audio_stream(path, nullptr, sink, kCap);
  if (received > kCap) std::abort();
  if (rate && (*rate < import::audio::kMinSampleRate || *rate > import::audio::kMaxSampleRate)) std::abort();
  return 0;
}
