// A model file's bytes through the check that stands between a downloaded
// file and whisper.cpp, which trusts its input.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "transcribe/model_file.hpp"

namespace {
std::string g_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/sonvel-fuzz-model-XXXXXX";
  if (!::mkdtemp(folder)) std::abort();
  g_path = std::string(folder) + "/ggml-fuzz.bin";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = ::open(g_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  (void)transcribe::check_model_file(g_path);
  return 0;
}
