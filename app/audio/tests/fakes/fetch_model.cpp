// Runs one model download under a file size limit (a stand-in for a full
// disk): fetch_model URL DESTINATION plain|resumable LIMIT_BYTES. Prints the
// error and exits 1 on failure.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "audio/models/downloads.hpp"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
  rlimit limit{std::stoul(argv[4]), std::stoul(argv[4])};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  models::Tuning tuning;
  tuning.sleep = [](std::chrono::seconds) {};
  const std::string mode = argv[3];
  auto done = mode == "plain" ? models::download_if_missing(argv[1], argv[2], nullptr, tuning)
                              : models::download_resumable(argv[1], argv[2], std::nullopt, nullptr, tuning);
  if (done) return 0;
  std::printf("%s\n", done.error().c_str());
  return 1;
}
