// Transcription overhead: our Transcriber against whisper.cpp's
// whisper_full_with_state called directly, on the same tiny model, the same
// 30 s of audio (one decoding window) and the same thread count, runs
// interleaved. Target: ratio at most 1.05.
// The random-weight model makes every decode fall back through all
// temperatures, so one run takes tens of seconds on a small machine: pairs
// of runs stop once the time budget (150 s, or argv[1] seconds) would be
// overrun, and the report says how many pairs it got. A run still going at
// 280 s ends the program with what it has and the reason.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <whisper.h>

#include "audio/transcribe/transcriber.hpp"
#include "tiny_whisper_model.hpp"

namespace {

// The fastest run: the least disturbed by whatever else the machine does.
double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void quiet(ggml_log_level, const char*, void*) {}

}  // namespace

int main(int argc, char** argv) {
  const double budget_s = argc > 1 ? std::stod(argv[1]) : 150.0;
  const auto began = std::chrono::steady_clock::now();
  // The hard cap: whisper offers no way to stop our Transcriber mid-run.
  static constexpr double kCapS = 280;
  static std::atomic<int> pairs_done{0};
  static std::atomic<double> best_ratio{0};
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::duration<double>(kCapS));
    std::fflush(stdout);
    if (pairs_done.load() == 0)
      std::printf("bench_transcribe: no figure: one pair of 30 s decodes did not finish within %.0f s here "
                  "(a busy or slow machine; each decode falls back through every temperature)\n", kCapS);
    else
      std::printf("bench_transcribe: stopped at %.0f s after %d pairs; ratio Transcriber / direct so far: %.3f "
                  "(target <= 1.05)\n", kCapS, pairs_done.load(), best_ratio.load());
    std::fflush(stdout);
    std::_Exit(pairs_done.load() == 0 ? 1 : 0);
  }).detach();
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "sonvel-bench-transcribe";
  fs::create_directories(dir);
  const std::string model = (dir / "tiny.bin").string();
  if (auto written = fixtures::write_tiny_whisper_model(model); !written) {
    std::fprintf(stderr, "bench_transcribe: %s\n", written.error().c_str());
    return 1;
  }

  // 30 s of voice-like bursts over a little noise.
  constexpr int kSeconds = 30;
  std::vector<float> audio(16000 * kSeconds);
  uint32_t noise = 1;
  for (std::size_t i = 0; i < audio.size(); ++i) {
    noise = noise * 1664525u + 1013904223u;
    const float t = static_cast<float>(i) / 16000.0f;
    const float envelope = std::max(0.0f, std::sin(t * 2.1f));
    audio[i] = 0.3f * envelope * std::sin(t * 2.0f * 3.14159f * (180.0f + 40.0f * std::sin(t * 3.0f))) +
               0.01f * (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f);
  }

  auto ours = transcribe::Transcriber::create(model);
  if (!ours) {
    std::fprintf(stderr, "bench_transcribe: %s\n", ours.error().c_str());
    return 1;
  }
  whisper_log_set(quiet, nullptr);
  if (!transcribe::load_cpu_backend()) return 1;

  whisper_context_params cparams = whisper_context_default_params();
  cparams.use_gpu = true;
  cparams.flash_attn = false;
  whisper_context* ctx = whisper_init_from_file_with_params_no_state(model.c_str(), cparams);
  whisper_state* state = ctx ? whisper_init_state(ctx) : nullptr;
  if (!state) {
    std::fprintf(stderr, "bench_transcribe: whisper could not load the model\n");
    return 1;
  }
  const int threads = transcribe::decode_threads(std::thread::hardware_concurrency());

  std::vector<double> ours_s, direct_s;
  std::size_t our_segments = 0;
  int direct_segments = 0;
  constexpr int kMostPairs = 4;
  auto run_ours = [&]() -> bool {
    auto start = std::chrono::steady_clock::now();
    auto segments = ours->transcribe(audio, 0, "Me", std::nullopt);
    ours_s.push_back(seconds_since(start));
    if (!segments) {
      std::fprintf(stderr, "bench_transcribe: %s\n", segments.error().c_str());
      return false;
    }
    our_segments = segments->size();
    return true;
  };
  auto run_direct = [&]() -> bool {
    auto start = std::chrono::steady_clock::now();
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.greedy.best_of = 1;
    p.n_threads = threads;
    p.translate = false;
    p.language = "en";
    p.print_special = p.print_progress = p.print_realtime = p.print_timestamps = false;
    p.suppress_blank = true;
    if (whisper_full_with_state(ctx, state, p, audio.data(), static_cast<int>(audio.size())) != 0) {
      std::fprintf(stderr, "bench_transcribe: whisper_full failed\n");
      return false;
    }
    for (int i = 0; i < whisper_full_n_segments_from_state(state); ++i)
      (void)whisper_full_get_segment_text_from_state(state, i);
    direct_s.push_back(seconds_since(start));
    direct_segments = whisper_full_n_segments_from_state(state);
    return true;
  };
  std::printf("transcribe %d s of 16 kHz audio, tiny random-weight model, %d threads, runs interleaved\n", kSeconds,
              threads);
  std::fflush(stdout);
  // Alternate which side goes first so neither gains from running second.
  int pairs = 0;
  double slowest_pair_s = 0;
  const char* stopped_by = nullptr;
  for (int run = 0; run < kMostPairs; ++run) {
    const auto pair_from = std::chrono::steady_clock::now();
    const bool ok = run % 2 == 0 ? run_ours() && run_direct() : run_direct() && run_ours();
    if (!ok) return 1;
    ++pairs;
    pairs_done.store(pairs);
    best_ratio.store(best(ours_s) / best(direct_s));
    slowest_pair_s = std::max(slowest_pair_s, seconds_since(pair_from));
    std::printf("  pair %d: Transcriber %.3f s, direct %.3f s\n", pairs, ours_s.back(), direct_s.back());
    std::fflush(stdout);
    if (run + 1 < kMostPairs && seconds_since(began) + slowest_pair_s > budget_s) {
      stopped_by = "the next pair would overrun the time budget";
      break;
    }
  }
  whisper_free_state(state);
  whisper_free(ctx);
  std::error_code ec;
  fs::remove_all(dir, ec);

  const double a = best(ours_s), b = best(direct_s);
  std::printf("  best of %d pairs\n", pairs);
  if (stopped_by)
    std::printf("  stopped after %d of %d pairs: %s (%.0f s; a pair takes up to %.1f s here)\n", pairs, kMostPairs,
                stopped_by, budget_s, slowest_pair_s);
  std::printf("  Transcriber: %.3f s (%zu segments kept)\n", a, our_segments);
  std::printf("  whisper_full_with_state directly: %.3f s (%d segments)\n", b, direct_segments);
  std::printf("  ratio Transcriber / direct: %.3f (target <= 1.05)\n", a / b);
  return 0;
}
