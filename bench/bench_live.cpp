// Live transcription lag and speed: 60 s of espeak-ng speech fed at real-time
// pace through a fake microphone into a recording on the tiny whisper model.
// Per chunk: lag = last segment event - arrival of the chunk's last sample -
// the engine's own time on the chunk. Then the live real-time factor and the
// same audio transcribed as one file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "audio/asr/whisper.hpp"
#include "audio/recording/recorder.hpp"
#include "audio/transcribe/transcriber.hpp"
#include "fake_audio.hpp"
#include "speech_fixture.hpp"
#include "tiny_whisper_model.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// One engine call: where the chunk starts in the recording, how long it is at 16 kHz, and when the
// call began and returned. `ended` stays at its default value until the call is over.
struct ChunkTiming {
  int64_t offset_ms = 0;
  std::size_t samples = 0;
  Clock::time_point begun, ended;
};

// Shared by the timed engine, the emit callback and main, so every access to the two vectors holds
// `mutex`. The shared_ptr copies in the callbacks keep it alive for as long as the recorder may
// still call them.
struct Timings {
  std::mutex mutex;
  std::vector<ChunkTiming> chunks;
  std::vector<std::pair<int64_t, Clock::time_point>> events;  // segment t0, when shown
};

// The real engine, timed.
class TimedEngine final : public asr::AsrEngine {
 public:
  TimedEngine(std::unique_ptr<asr::AsrEngine> inner, std::shared_ptr<Timings> timings)
      : inner_(std::move(inner)), timings_(std::move(timings)) {}
  std::string id() const override { return inner_->id(); }
  Result<asr::Segments> transcribe(std::span<const float> samples, int64_t offset_ms, const std::string& speaker,
                                   const asr::EngineBias& bias) override {
    // The clock is read directly on either side of the inner call, so neither the wait for the
    // lock nor the push below counts as engine time.
    ChunkTiming t{offset_ms, samples.size(), Clock::now(), {}};
    auto out = inner_->transcribe(samples, offset_ms, speaker, bias);
    t.ended = Clock::now();
    // Locked only for the push. Holding it through the decode would block the emit callback and
    // distort the very lag being measured. A chunk whose transcription failed is recorded as well.
    std::lock_guard held(timings_->mutex);
    timings_->chunks.push_back(t);
    return out;
  }

 private:
  std::unique_ptr<asr::AsrEngine> inner_;
  std::shared_ptr<Timings> timings_;
};

// Upper median: with an even count it takes the higher of the two middle values, so {1, 2, 3, 4}
// gives 3. Takes a copy because it sorts, and answers 0 for an empty list.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  // The process id in the name keeps two runs at the same time out of each other's model and
  // speech files.
  const auto dir = std::filesystem::temp_directory_path() / ("sonvel-bench-live-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto model = dir / "tiny.bin";
  if (auto written = fixtures::write_tiny_whisper_model(model.string(), {.every_token = " budget"}); !written) {
    std::fprintf(stderr, "model: %s\n", written.error().c_str());
    return 1;
  }
  auto phrase = test_support::espeak_16k(
      "Good morning everyone. Let us review the budget for the next quarter. The numbers look better than "
      "expected, and the launch is on time. Any questions before we move on?",
      dir / "speech.wav");
  if (phrase.empty()) {
    std::fprintf(stderr, "espeak-ng did not speak\n");
    return 1;
  }
  std::vector<float> speech;
  while (speech.size() < 60 * 16000) speech.insert(speech.end(), phrase.begin(), phrase.end());
  // Cut to exactly 960,000 samples, because the real-time factors at the end divide by a fixed 60
  // s.
  speech.resize(60 * 16000);

  auto timings = std::make_shared<Timings>();
  auto host = std::make_shared<test_support::FakeInputHost>();
  recording::Services services;
  services.input_host = host;
  services.emit = [timings](std::string_view name, const Json& payload) {
    if (name != "transcript://segment") return;
    std::lock_guard held(timings->mutex);
    // Stamped when the recorder emits the segment, which is the moment the lag calculation treats
    // as shown.
    timings->events.emplace_back(payload["t0_ms"].get<int64_t>(), Clock::now());
  };
  auto whisper = recording::whisper_engine_factory(model);
  services.create_engine = [whisper, timings](const std::string& id,
                                              const recording::ProgressFn& progress) -> Result<recording::CreatedEngine> {
    auto made = TRY(whisper(id, progress));
    // Only the engine is replaced by its timed wrapper; whatever else the factory put into `made`
    // goes through unchanged.
    made.engine = std::make_unique<TimedEngine>(std::move(made.engine), timings);
    return made;
  };
  auto recorder = recording::Recorder::start(services, {});
  if (!recorder) {
    std::fprintf(stderr, "start: %s\n", recorder.error().c_str());
    return 1;
  }
  // Let the engine load before the clock starts.
  std::this_thread::sleep_for(std::chrono::seconds(1));

  constexpr std::size_t kBlock = 320;  // 20 ms
  const auto fed_from = Clock::now();
  for (std::size_t at = 0; at < speech.size(); at += kBlock) {
    // Each block has an absolute due time counted from `fed_from`, so a late wake-up does not push
    // back the later blocks. Block 50 starts at sample 16,000 and is due after 1,000,000 us, one
    // second in.
    std::this_thread::sleep_until(fed_from + std::chrono::microseconds(at * 1'000'000 / 16000));
    host->mic->deliver({speech.begin() + static_cast<std::ptrdiff_t>(at),
                        speech.begin() + static_cast<std::ptrdiff_t>(std::min(at + kBlock, speech.size()))});
  }
  const auto result = (*recorder)->stop();

  std::vector<double> lags;
  double engine_seconds = 0;
  {
    std::lock_guard held(timings->mutex);
    for (const auto& chunk : timings->chunks) {
      const double own = Seconds(chunk.ended - chunk.begun).count();
      engine_seconds += own;
      // The end of the chunk on the feeding clock. One sample lasts 62.5 us, hence * 1000 / 16: a
      // chunk at offset 8000 ms with 128,000 samples gives (128,000 + 128,000) * 1000 / 16 =
      // 16,000,000 us, 16 s after the feed began.
      const auto last_in = fed_from + std::chrono::microseconds((chunk.offset_ms * 16 + chunk.samples) * 1000 / 16);
      // Starts from the engine's return, so a chunk that produced no segment still gets a lag.
      // Events whose t0 falls inside the chunk's 8 s can only move it later.
      auto shown = chunk.ended;
      for (const auto& [t0, when] : timings->events)
        if (t0 >= chunk.offset_ms && t0 < chunk.offset_ms + 8000) shown = std::max(shown, when);
      // The tail chunk is taken at the stop, not live.
      if (chunk.samples == 8u * 16000) lags.push_back(Seconds(shown - last_in).count() - own);
    }
  }
  // Comparing the halves shows whether the recorder falls behind over time. With 7 lags the first
  // 3 are early and the other 4 late; with a single lag the early half is empty and prints as 0.
  const std::size_t half = lags.size() / 2;
  const double early = median({lags.begin(), lags.begin() + static_cast<std::ptrdiff_t>(half)});
  const double late = median({lags.begin() + static_cast<std::ptrdiff_t>(half), lags.end()});

  auto transcriber = transcribe::Transcriber::create(model.string());
  if (!transcriber) return 1;
  const auto file_from = Clock::now();
  auto whole = transcriber->transcribe(speech, 0, "Me", std::nullopt);
  const double file_seconds = Seconds(Clock::now() - file_from).count();

  std::printf("decode threads:            %d\n", transcribe::decode_threads(std::thread::hardware_concurrency()));
  std::printf("live chunks:               %zu (segments %zu)\n", lags.size(), result.segments.size());
  std::printf("live lag, median:          %.3f s (target <= 0.4)\n", median(lags));
  std::printf("live lag, first/second half median: %.3f / %.3f s (no growth)\n", early, late);
  std::printf("live RTF:                  %.3f (target < 0.5)\n", engine_seconds / 60.0);
  std::printf("file RTF:                  %.3f\n", file_seconds / 60.0);
  std::printf("live / file time:          %.2f\n", file_seconds > 0 ? engine_seconds / file_seconds : 0.0);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  // The exit status follows the whole-file transcription; the lag and speed targets are only
  // printed.
  return whole ? 0 : 1;
}
