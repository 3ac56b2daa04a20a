// Capture benchmark: the frame hash of a full-HD and a 4K RGBA frame against
// a plain copy of the same frame (target: at most 10 times the copy), and the
// peak memory of the screenshot helpers capturing a 7680 x 4320 screen on a
// private Xvfb, over the size of one raw frame (target: at most 3).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/image_proc.hpp"
#include "test_dir.hpp"
#include "test_windows.hpp"
#include "xvfb_server.hpp"

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

template <class Work>
double median_ms(int runs, Work&& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void hash_against_copy(std::uint32_t w, std::uint32_t h) {
  image_proc::Image frame{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (std::size_t i = 0; i < frame.rgba.size(); ++i) frame.rgba[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  std::vector<std::uint8_t> copy(frame.rgba.size());
  volatile std::uint64_t sink = 0;
  const double hash = median_ms(21, [&] { sink = sink + image_proc::dhash(frame); });
  const double memcpy_ms = median_ms(21, [&] {
    std::memcpy(copy.data(), frame.rgba.data(), copy.size());
    sink = sink + copy[copy.size() / 2];
  });
  std::printf("dhash %ux%u: %.2f ms, memcpy %.2f ms, ratio %.1f (target <= 10)\n", w, h, hash, memcpy_ms,
              hash / memcpy_ms);
}

// Peak resident memory of one run of a program, in bytes; -1 on failure.
long long peak_of(const std::vector<std::string>& argv_text) {
  std::vector<char*> argv;
  for (const auto& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<long long>(usage.ru_maxrss) * 1024;
}

void capture_memory() {
  constexpr int kW = 7680, kH = 4320;
  XvfbServer server(kW, kH, 24);
  if (!server.ready()) {
    std::printf("capture memory: skipped (%s)\n", server.problem().c_str());
    return;
  }
  TestWindows windows(WINDOWS_FIXTURE);
  const auto id = windows.create("class=Zoom size=7680x4320 color=3070b0");
  TestDir dir("sonvel-bench-capture");
  const double raw = static_cast<double>(kW) * kH * 4;
  struct Run {
    const char* what;
    std::vector<std::string> argv;
  };
  const Run runs[] = {
      {"screen as PNG", {SCREENCAPTURE, "-x", (dir / "screen.png").string()}},
      {"screen as JPEG", {SCREENCAPTURE, "-x", "-t", "jpg", (dir / "screen.jpg").string()}},
      {"window as JPEG", {WINDOW_HELPER, "--capture", std::to_string(id), (dir / "window.jpg").string()}},
  };
  for (const auto& run : runs) {
    const long long peak = peak_of(run.argv);
    if (peak < 0) {
      std::printf("capture memory, %s: the run failed\n", run.what);
      continue;
    }
    std::printf("capture memory, %s at %dx%d: peak %.1f MB, raw frame %.1f MB, ratio %.2f (target <= 3)\n", run.what,
                kW, kH, peak / 1e6, raw / 1e6, peak / raw);
  }
}

}  // namespace

int main() {
  hash_against_copy(1920, 1080);
  hash_against_copy(3840, 2160);
  capture_memory();
  return 0;
}
