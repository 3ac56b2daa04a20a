// Finish time after Stop: a recording of two espeak-ng voices taking turns
// (60 s and 60 min, or the seconds given as arguments) on the tiny whisper
// model, with speaker separation, voiceprints and the crash-safe copy on,
// until the meeting is stored and its crash-safe copy dropped, as the save
// does. The audio goes in as fast as the live engine keeps up with it (a
// recording whose engine keeps pace), and Stop comes with the last 4 s just
// heard. Reported: (finish time - the engine's own time after Stop) / audio
// length, where the engine's time after Stop is what the last chunk still
// needed. Target: at most 0.01.
// The random-weight model needs seconds per chunk (it falls back through
// every temperature), so an hour of it would take hours: chunks more than
// 60 s before the end get a stand-in answer (one segment each, at once),
// the last minute and the drain after Stop run on the tiny model.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/recording/recorder.hpp"
#include "audio/recording/spill.hpp"
#include "audio/voice_separation.hpp"
#include "fake_audio.hpp"
#include "storage/meetings.hpp"
#include "storage/schema.hpp"
#include "synthetic_speech.hpp"
#include "tiny_whisper_model.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
namespace fs = std::filesystem;

constexpr std::size_t kRate = 16000;
constexpr std::size_t kChunk = 8 * kRate;  // the live worker's chunk
constexpr std::size_t kTail = 4 * kRate;   // heard just before Stop

// What the engine did, shared with the feeding thread.
struct EngineLog {
  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;
  std::size_t transcribed_to = 0;  // samples, end of the furthest chunk done
  std::size_t model_chunks = 0;    // of the runs, those on the tiny model
  std::vector<std::pair<Clock::time_point, Clock::time_point>> runs;
  std::optional<Clock::time_point> worker_stopped;  // "stopped": the drain is over
  std::optional<Clock::time_point> diarizing;       // "diarizing": separation begins
};

class TimedEngine final : public asr::AsrEngine {
 public:
  TimedEngine(std::unique_ptr<asr::AsrEngine> inner, std::shared_ptr<EngineLog> log, int64_t real_from_ms)
      : inner_(std::move(inner)), log_(std::move(log)), real_from_ms_(real_from_ms) {}
  std::string id() const override { return inner_->id(); }
  Result<asr::Segments> transcribe(std::span<const float> samples, int64_t offset_ms, const std::string& speaker,
                                   const asr::EngineBias& bias) override {
    const auto begun = Clock::now();
    Result<asr::Segments> out = asr::Segments{};
    if (offset_ms >= real_from_ms_) {
      out = inner_->transcribe(samples, offset_ms, speaker, bias);
    } else {
      asr::Segments stand_in(1);
      stand_in[0].t0_ms = offset_ms;
      stand_in[0].t1_ms = offset_ms + static_cast<int64_t>(samples.size() * 1000 / kRate);
      stand_in[0].text = "Let us review the budget for the next quarter before we move on.";
      stand_in[0].speaker = speaker;
      out = std::move(stand_in);
    }
    const auto ended = Clock::now();
    {
      std::lock_guard held(log_->mutex);
      log_->runs.emplace_back(begun, ended);
      if (offset_ms >= real_from_ms_) ++log_->model_chunks;
      log_->transcribed_to = std::max(log_->transcribed_to,
                                      static_cast<std::size_t>(offset_ms) * kRate / 1000 + samples.size());
    }
    log_->changed.notify_all();
    return out;
  }
  Result<asr::Segments> finish() override { return inner_->finish(); }

 private:
  std::unique_ptr<asr::AsrEngine> inner_;
  std::shared_ptr<EngineLog> log_;
  int64_t real_from_ms_;
};

// Engine time spent inside [from, to].
double engine_time_within(const EngineLog& log, Clock::time_point from, Clock::time_point to) {
  double total = 0;
  for (const auto& [begun, ended] : log.runs) {
    const auto a = std::max(begun, from), b = std::min(ended, to);
    if (b > a) total += Seconds(b - a).count();
  }
  return total;
}

struct Finish {
  double finish_s = 0;        // Stop -> stored
  double stop_s = 0;          // of which the recorder's stop (drain, separation)
  double engine_after_stop_s = 0;
  double live_engine_s = 0;   // all engine time
  double drain_s = 0;         // Stop -> the live worker's "stopped"
  double separation_s = 0;    // "diarizing" -> the recorder's stop returns
  double save_s = 0;          // the meeting stored
  std::size_t chunks = 0;
  std::size_t model_chunks = 0;
  std::size_t segments = 0;
  std::size_t speakers = 0;
  double feed_s = 0;
  bool drained = true;        // the live worker got to the end before the stop gave up on it
};

Result<Finish> record_and_finish(const fs::path& dir, const fs::path& model, const std::vector<float>& piece,
                                 std::size_t seconds) {
  const std::size_t total = seconds * kRate;
  auto log = std::make_shared<EngineLog>();
  auto host = std::make_shared<test_support::FakeInputHost>();
  recording::Services services;
  services.input_host = host;
  services.emit = [log](std::string_view event, const Json& payload) {
    if (event != "recording://status") return;
    std::lock_guard held(log->mutex);
    if (payload["state"] == "stopped") log->worker_stopped = Clock::now();
    if (payload["state"] == "diarizing") log->diarizing = Clock::now();
  };
  services.separation = diarize::own_factories();
  services.spill_root = recording::spill_root(dir);
  auto whisper = recording::whisper_engine_factory(model);
  const auto real_from_ms = static_cast<int64_t>(seconds > 60 ? seconds - 60 : 0) * 1000;
  services.create_engine = [whisper, log, real_from_ms](
                               const std::string& id,
                               const recording::ProgressFn& progress) -> Result<recording::CreatedEngine> {
    auto made = TRY(whisper(id, progress));
    made.engine = std::make_unique<TimedEngine>(std::move(made.engine), log, real_from_ms);
    {
      std::lock_guard held(log->mutex);
      log->ready = true;
    }
    log->changed.notify_all();
    return made;
  };
  auto recorder = TRY(recording::Recorder::start(services, {.voiceprints = true}));
  {
    std::unique_lock held(log->mutex);
    if (!log->changed.wait_for(held, std::chrono::seconds(60), [&] { return log->ready; }))
      return core::fail("the engine did not load within 60 s");
  }

  // One second at a time, never more than two chunks ahead of the engine.
  // A chunk with no speech is never transcribed: the wait then gives up.
  auto feed = [&](std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to; at += kRate) {
      {
        std::unique_lock held(log->mutex);
        log->changed.wait_for(held, std::chrono::seconds(20),
                              [&] { return at < 2 * kChunk || log->transcribed_to + 2 * kChunk >= at; });
      }
      std::vector<float> block(std::min(kRate, to - at));
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = piece[(at + i) % piece.size()];
      host->mic->deliver(block);
    }
  };
  const auto fed_from = Clock::now();
  const std::size_t before_tail = total > kTail ? total - kTail : 0;
  feed(0, before_tail);
  {
    // Every full chunk heard so far is transcribed before the tail comes in.
    const std::size_t caught_up = before_tail / kChunk * kChunk;
    std::unique_lock held(log->mutex);
    log->changed.wait_for(held, std::chrono::seconds(60), [&] { return log->transcribed_to >= caught_up; });
  }
  feed(before_tail, total);
  // The microphone thread takes the last delivery on its next poll.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double feed_s = Seconds(Clock::now() - fed_from).count();

  // The app's database is open long before Stop.
  auto db = TRY(store::open(dir / "sonvel.db"));

  const auto stop_at = Clock::now();
  auto stopped = recorder->stop();
  const auto stopped_at = Clock::now();
  recorder.reset();
  store::SaveMeetingInput input;
  input.title = "Finish benchmark";
  input.segments = stopped.segments;
  if (auto stored = store::insert_meeting(db, input, dir / "Sonvel Meetings", dir / "captures"); !stored)
    return core::fail("save: " + stored.error());
  stopped.spill.reset();
  const auto stored_at = Clock::now();

  Finish out;
  out.finish_s = Seconds(stored_at - stop_at).count();
  out.stop_s = Seconds(stopped_at - stop_at).count();
  out.save_s = Seconds(stored_at - stopped_at).count();
  std::lock_guard held(log->mutex);
  if (log->worker_stopped) out.drain_s = Seconds(*log->worker_stopped - stop_at).count();
  if (log->diarizing) out.separation_s = Seconds(stopped_at - *log->diarizing).count();
  out.engine_after_stop_s = engine_time_within(*log, stop_at, stored_at);
  out.live_engine_s = engine_time_within(*log, Clock::time_point::min(), stored_at);
  out.drained = log->transcribed_to >= total;
  out.chunks = log->runs.size();
  out.model_chunks = log->model_chunks;
  out.segments = stopped.segments.size();
  out.speakers = stopped.voices.size();
  out.feed_s = feed_s;
  return out;
}

}  // namespace

// Arguments: seconds of audio per run (60 3600).
int main(int argc, char** argv) {
  std::vector<std::size_t> lengths;
  for (int i = 1; i < argc; ++i) lengths.push_back(std::stoul(argv[i]));
  if (lengths.empty()) lengths = {60, 3600};

  const fs::path dir = fs::temp_directory_path() / ("sonvel-bench-finish-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path model = dir / "tiny.bin";
  if (auto written = fixtures::write_tiny_whisper_model(model.string(), {.every_token = " budget"}); !written) {
    std::fprintf(stderr, "bench_finish: model: %s\n", written.error().c_str());
    return 1;
  }
  using namespace test_support;
  auto piece = two_voice_exchange(0.4);
  if (!piece) {
    std::fprintf(stderr, "bench_finish: could not make speech: %s\n", piece.error().c_str());
    return 1;
  }

  int status = 0;
  for (const std::size_t seconds : lengths) {
    const fs::path run = dir / std::to_string(seconds);
    fs::create_directories(run);
    auto result = record_and_finish(run, model, piece->samples, seconds);
    std::error_code ignored;
    fs::remove_all(run, ignored);
    if (!result) {
      std::fprintf(stderr, "bench_finish: %zu s: %s\n", seconds, result.error().c_str());
      status = 1;
      continue;
    }
    const auto& r = *result;
    const double beyond = r.finish_s - r.engine_after_stop_s;
    std::printf("%zu s of two voices (%zu chunks transcribed, %zu on the tiny model; %zu segments, %zu voices; fed in "
                "%.1f s)\n",
                seconds, r.chunks, r.model_chunks, r.segments, r.speakers, r.feed_s);
    std::printf("  Stop -> stored: %.3f s (recorder's stop %.3f s), engine after Stop %.3f s\n", r.finish_s,
                r.stop_s, r.engine_after_stop_s);
    std::printf("  of which: drain %.3f s, separation %.3f s, save %.3f s\n", r.drain_s, r.separation_s, r.save_s);
    if (!r.drained) {
      std::printf("  no figure: the stop gave up on the live transcription before its end (a chunk took longer\n"
                  "  than the recorder's limits allow on this machine)\n");
      status = 1;
    } else {
      std::printf("  (finish - engine after Stop) / audio length: %.5f (target <= 0.01)\n",
                  beyond / static_cast<double>(seconds));
    }
    std::fflush(stdout);
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("  peak memory: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return status;
}
