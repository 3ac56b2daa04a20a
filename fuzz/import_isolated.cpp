// Previews and decoding through the sonvel-parse helper, as the app runs
// them: the first byte picks the kind, the rest is the file. Whatever the
// file does to the child, an answer must come back within the limits given
// here (the run's -timeout catches a wait that does not end), and every
// error must be text the page can show.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/text.hpp"
#include "import/isolated.hpp"

namespace {
std::string g_folder;

import::isolated::Parser parser() {
  using namespace std::chrono_literals;
  import::isolated::Parser p{.program = SONVEL_PARSE_HELPER};
  p.preview = {512ull << 20, 1, 1s};
  p.decode = {512ull << 20, 1, 1s};
  return p;
}

void check_error(const std::string& error) {
  if (error.empty() || !core::text::is_valid_utf8(error)) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/sonvel-fuzz-isolated-XXXXXX";
  if (!::mkdtemp(folder)) std::abort();
  g_folder = folder;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::array<const char*, 5> kExtensions = {"txt", "docx", "pdf", "wav", "mp3"};
  const unsigned pick = data[0] % kExtensions.size();
  const std::string path = g_folder + "/input." + kExtensions[pick];
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (std::size_t done = 1; done < size;) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  static const import::isolated::Parser helper = parser();
  if (pick < 3) {
    auto preview = import::isolated::preview_file(helper, path);
    if (!preview) check_error(preview.error());
    else if (!core::text::is_valid_utf8(preview->text)) std::abort();
  } else {
    auto decoded = import::isolated::decode_audio_file(helper, path);
    if (!decoded) check_error(decoded.error());
    else if (decoded->samples.size() > import::audio::kMaxOutputSamples) std::abort();
  }
  return 0;
}
