// Resampling 48 kHz stereo to 16 kHz mono (downmix + linear interpolation):
// input samples per second, and the time against a plain copy of the same
// buffer.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/audio.hpp"

namespace {

// Times `body` `runs` times and keeps the fastest, the run least disturbed by other load. With
// `runs` at 0 it would answer the 1e30 starting value.
template <class F>
double best_seconds(int runs, F&& body) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    body();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  constexpr std::size_t kRate = 48000, kSeconds = 60, kChannels = 2;
  std::vector<float> stereo(kRate * kSeconds * kChannels);
  for (std::size_t i = 0; i < stereo.size(); ++i) stereo[i] = 0.5f * std::sin(static_cast<float>(i) * 0.001f);

  // Collects something from every run so that the compiler cannot drop the work as unused.
  std::size_t sink = 0;
  const double resample = best_seconds(10, [&] {
    auto mono = audio::downmix_to_mono(stereo, kChannels);
    auto out = audio::resample_to_16k(mono, kRate);
    sink += out.size();
  });
  const double copy = best_seconds(10, [&] {
    // Allocated inside the timed body, so the copy pays for its buffer too.
    std::vector<float> out(stereo.size());
    std::memcpy(out.data(), stereo.data(), stereo.size() * sizeof(float));
    // Samples stay within 0.5, so the comparison adds 0; it is there to read a copied element.
    sink += out.size() + static_cast<std::size_t>(out[out.size() / 2] > 2.0f);
  });

  std::printf("resample 48 kHz stereo -> 16 kHz mono, %zu s of audio (best of 10)\n", kSeconds);
  // Counts both channels: 5,760,000 input samples in 10 ms would print 576 M samples/s and 6000x
  // real time.
  std::printf("  resample: %.2f ms, %.1f M input samples/s (%.0fx real time)\n", resample * 1e3,
              static_cast<double>(stereo.size()) / resample / 1e6, static_cast<double>(kSeconds) / resample);
  std::printf("  plain copy: %.2f ms\n", copy * 1e3);
  std::printf("  ratio resample / copy: %.2f\n", resample / copy);
  // A non-zero sink makes this false, which is exit status 0.
  return sink == 0;
}
