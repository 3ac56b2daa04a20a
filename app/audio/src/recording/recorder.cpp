// The meeting recorder: start (microphone, system audio, watchdog, live
// worker), the live transcription worker, the silence watchdog, and the two
// stops.
//
// Stop order matters: capture ends first (microphone joined, system audio
// ended), and only then is the worker told to drain, so every sample heard
// before Stop reaches the engine once and nothing after it does. The drain's
// stall clock starts when the engine is ready: a first-use model download is
// waited for while its bytes keep arriving.
//
// What Stop waits for should be what is left, not the meeting again: the
// sleeping threads are woken by the stop rather than polled, and the
// microphone's 16 kHz copy and the frame work of speaker separation are
// kept up every watchdog tick, so the stop only adds the last second and
// clusters.
#include "audio/recording/recorder.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "audio/asr/whisper.hpp"
#include "audio/recording/mic_capture.hpp"
#include "audio/recording/spill.hpp"
#include "core/log.hpp"

namespace recording {
namespace {

using Clock = std::chrono::steady_clock;
using Flag = std::shared_ptr<std::atomic<bool>>;
using SampleBuffer = core::Guarded<std::vector<float>>;
using SegmentList = core::Guarded<std::vector<transcribe::Segment>>;

constexpr float kSilenceRms = 0.0005f;
constexpr int kSilentTicks = 15;
constexpr uint32_t kSilenceSeconds = 15;
constexpr uint32_t kChunkSeconds = 8;

Flag make_flag(bool value) { return std::make_shared<std::atomic<bool>>(value); }

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

Json status(std::string_view state, const std::optional<std::string>& message) {
  return Json{{"state", state}, {"message", message ? Json(*message) : Json(nullptr)}};
}

// The recording's one way to the event sink. Closed when the Recorder ends:
// a thread left running past its join limit then sends nothing to a sink
// (or an application) that may already be gone. Held while sending, so a
// close waits for a send in flight.
struct EmitGate {
  std::mutex mutex;
  Emit emit;
  bool open = true;

  void send(std::string_view event, const Json& payload) {
    std::lock_guard held(mutex);
    if (open && emit) emit(event, payload);
  }
  void close() {
    std::lock_guard held(mutex);
    open = false;
    emit = nullptr;
  }
};

Emit through(const std::shared_ptr<EmitGate>& gate) {
  return [gate](std::string_view event, const Json& payload) { gate->send(event, payload); };
}

// What the worker and the stop share about the worker's progress.
struct WorkerProgress {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::atomic<bool> engine_ready{false};
  std::atomic<uint64_t> chunks_done{0};
  std::atomic<uint64_t> model_reports{0};  // progress callbacks seen
  // Held while a chunk's lines are kept. Once the stop gave up on the
  // worker, nothing it finishes later is kept: those chunks are transcribed
  // again from the crash-safe copy, so no line is stored twice.
  std::mutex keeping;
  bool given_up = false;

  void finish() {
    {
      std::lock_guard held(mutex);
      done = true;
    }
    changed.notify_all();
  }
  bool wait_done(std::chrono::milliseconds limit) {
    std::unique_lock held(mutex);
    return changed.wait_for(held, limit, [&] { return done; });
  }
};

// Follows one source's buffer: its new audio, resampled to 16 kHz once
// (exactly as resampling the whole at the end would), goes to its track of
// the spill and, for the microphone of a meeting whose speakers will be
// separated, to the diarizer and the 16 kHz copy that separation reads at
// the stop. Called by the watchdog every tick and once more by the stop
// after capture has ended.
struct MicFollower {
  struct Separation {
    std::unique_ptr<diarize::Diarizer> diarizer;
    std::vector<float> at_16k;
  };

  std::mutex mutex;
  std::shared_ptr<Spill> spill;
  std::shared_ptr<SampleBuffer> buffer;
  std::optional<audio::Resampler16k> resampler;
  Spill::Track track = Spill::Track::microphone;
  std::size_t position = 0;
  bool ended = false;
  std::optional<Separation> separation;

  void follow(std::shared_ptr<Spill> kept, std::shared_ptr<SampleBuffer> source, uint32_t rate,
              Spill::Track which = Spill::Track::microphone) {
    std::lock_guard held(mutex);
    spill = std::move(kept);
    buffer = std::move(source);
    track = which;
    resampler.emplace(rate);
  }

  void separate_with(std::unique_ptr<diarize::Diarizer> diarizer) {
    std::lock_guard held(mutex);
    separation = Separation{std::move(diarizer), {}};
  }

  void catch_up(bool final_tail) {
    std::lock_guard held(mutex);
    if (ended || !resampler) return;
    if (!spill && !separation) {
      ended = final_tail;
      return;
    }
    std::vector<float> fresh;
    {
      auto mic = buffer->lock();
      if (!mic) return;
      fresh.assign((*mic)->begin() + static_cast<std::ptrdiff_t>(std::min(position, (*mic)->size())), (*mic)->end());
      position += fresh.size();
    }
    auto at_16k = resampler->push(fresh);
    if (final_tail) {
      auto rest = resampler->finish();
      at_16k.insert(at_16k.end(), rest.begin(), rest.end());
      ended = true;
    }
    if (at_16k.empty()) return;
    if (spill)
      if (auto written = spill->append_audio(at_16k, track); !written)
        core::log::line("recording: ", "could not keep audio: " + written.error());
    if (separation) {
      separation->diarizer->append(at_16k);
      separation->at_16k.insert(separation->at_16k.end(), at_16k.begin(), at_16k.end());
    }
  }

  // Whatever separation has been given so far; the follower keeps no more.
  std::optional<Separation> take_separation() {
    std::lock_guard held(mutex);
    return std::exchange(separation, std::nullopt);
  }
};

struct Source {
  std::string label;
  std::shared_ptr<SampleBuffer> buffer;
  uint32_t rate = 0;
  std::size_t position = 0;
};

struct WorkerContext {
  Emit emit;
  EngineFactory create_engine;
  std::string engine_id;
  asr::EngineBias bias;
  bool apple_available = false;
  std::vector<Source> sources;
  Flag drain;
  // Set by the audio-only stop (a quit, a drop): the worker ends after the
  // chunk in hand. The spill keeps the audio it leaves; the next start
  // transcribes it.
  Flag abandon;
  Flag transcription_ready;
  std::shared_ptr<SegmentList> live_segments;
  std::shared_ptr<WorkerProgress> progress;
  std::shared_ptr<Spill> spill;
  std::shared_ptr<Wakeup> wake;  // rung when drain or abandon is set
  std::chrono::milliseconds idle;
};

// Keeps one chunk's lines and how far `source` is transcribed; false once
// the stop has given up on this worker.
bool keep_segments(WorkerContext& ctx, const asr::Segments& segments, const Source* source = nullptr) {
  std::lock_guard held(ctx.progress->keeping);
  if (ctx.progress->given_up) return false;
  if (auto list = ctx.live_segments->lock())
    for (const auto& segment : segments) (*list)->push_back(segment);
  // Written before it is shown: whatever the UI saw survives a crash.
  if (ctx.spill) {
    Status kept;
    if (source)
      kept = ctx.spill->append_chunk(segments, source->label,
                                     static_cast<int64_t>(source->position) * 1000 / static_cast<int64_t>(source->rate));
    else
      for (const auto& segment : segments)
        if (kept) kept = ctx.spill->append_segment(segment);
    if (!kept) core::log::line("recording: ", "could not keep segment: " + kept.error());
  }
  for (const auto& segment : segments) ctx.emit("transcript://segment", segment.to_json());
  return true;
}

// Peak normalisation of quiet speech: up to 0.5 peak, at most 30 times.
void normalise(std::vector<float>& chunk) {
  float peak = 0.0f;
  for (float s : chunk) peak = std::max(peak, std::abs(s));
  if (!(peak > 0.0f && peak < 0.25f)) return;
  const float gain = std::min(0.5f / peak, 30.0f);
  for (float& s : chunk) s = std::clamp(s * gain, -1.0f, 1.0f);
}

void run_worker(WorkerContext ctx) {
  name_thread("rec-transcribe");
  const std::string preparing = ctx.engine_id == "apple" && ctx.apple_available
                                    ? "Preparing Apple Speech — downloading the on-device model…"
                                    : "Preparing transcription model…";
  ctx.emit("recording://status", status("preparing", preparing));

  Result<CreatedEngine> created = core::fail("no speech engine is available");
  if (ctx.create_engine) {
    created = ctx.create_engine(ctx.engine_id, [&ctx](uint64_t downloaded, uint64_t total) {
      ctx.progress->model_reports.fetch_add(1);
      ctx.emit("model://progress", ProgressEvent{downloaded, total}.to_json());
    });
  }
  if (created && !created->engine) created = core::fail("no speech engine is available");
  if (!created) {
    ctx.emit("recording://error", Json(created.error()));
    ctx.progress->finish();
    return;
  }
  auto engine = std::move(created->engine);
  if (created->fallback_notice) ctx.emit("asr://fallback", Json(*created->fallback_notice));
  ctx.emit("recording://status", status("recording", std::nullopt));
  ctx.transcription_ready->store(true);
  ctx.progress->engine_ready.store(true);
  ctx.progress->changed.notify_all();

  for (;;) {
    if (ctx.abandon->load()) {
      engine.reset();
      ctx.progress->finish();
      return;
    }
    const bool draining = ctx.drain->load();
    bool produced = false;
    for (auto& source : ctx.sources) {
      std::vector<float> chunk;
      const std::size_t full = static_cast<std::size_t>(source.rate) * kChunkSeconds;
      {
        auto held = source.buffer->lock();
        if (!held) continue;
        const std::size_t available = (*held)->size() > source.position ? (*held)->size() - source.position : 0;
        std::size_t take = 0;
        if (available >= full) take = full;
        else if (draining && available > 0) take = available;
        if (take == 0) continue;
        auto first = (*held)->begin() + static_cast<std::ptrdiff_t>(source.position);
        chunk.assign(first, first + static_cast<std::ptrdiff_t>(take));
      }
      produced = true;
      const std::size_t start = source.position;
      source.position += chunk.size();
      auto at_16k = audio::resample_to_16k(chunk, source.rate);
      if (!audio::has_speech(at_16k, audio::kSpeechThreshold)) continue;
      normalise(at_16k);
      const auto offset_ms = static_cast<int64_t>(start) * 1000 / static_cast<int64_t>(source.rate);
      auto segments = engine->transcribe(at_16k, offset_ms, source.label, ctx.bias);
      if (!segments) ctx.emit("recording://error", Json(segments.error()));
      else if (!keep_segments(ctx, *segments, &source)) {
        ctx.progress->finish();
        return;
      }
      ctx.progress->chunks_done.fetch_add(1);
    }
    if (produced) continue;
    if (draining) break;
    ctx.wake->sleep(ctx.idle, [&] { return ctx.drain->load() || ctx.abandon->load(); });
  }

  auto last = engine->finish();
  if (!last) ctx.emit("recording://error", Json(last.error()));
  else if (!keep_segments(ctx, *last)) {
    ctx.progress->finish();
    return;
  }
  ctx.emit("recording://status", status("stopped", std::nullopt));
  engine.reset();
  ctx.progress->finish();
}

struct WatchdogContext {
  Emit emit;
  Flag stop;
  Flag paused;
  Flag transcription_ready;
  std::shared_ptr<SampleBuffer> mic;
  std::shared_ptr<MicFollower> follower;
  std::shared_ptr<MicFollower> system_follower;
  std::shared_ptr<Wakeup> wake;  // rung when stop is set
  std::size_t silence_limit = 0;  // samples
  std::chrono::milliseconds tick;
};

void run_watchdog(WatchdogContext ctx) {
  name_thread("rec-watchdog");
  std::size_t seen = 0;
  std::size_t silent = 0;
  int empty_ticks = 0;
  bool announced = false;
  while (!ctx.stop->load()) {
    ctx.wake->sleep(ctx.tick, [&] { return ctx.stop->load(); });
    // The stop takes the last of the audio itself.
    if (ctx.stop->load()) break;
    ctx.follower->catch_up(false);
    ctx.system_follower->catch_up(false);
    if (ctx.paused->load()) continue;
    if (!ctx.transcription_ready->load()) {
      if (auto held = ctx.mic->lock()) seen = (*held)->size();
      silent = 0;
      empty_ticks = 0;
      continue;
    }
    std::vector<float> fresh;
    {
      auto held = ctx.mic->lock();
      if (!held) continue;
      if ((*held)->size() > seen) {
        fresh.assign((*held)->begin() + static_cast<std::ptrdiff_t>(seen), (*held)->end());
        seen = (*held)->size();
      }
    }
    if (fresh.empty()) {
      if (++empty_ticks >= kSilentTicks && !announced) {
        ctx.emit("recording://mic-silence", Json(true));
        announced = true;
      }
      continue;
    }
    empty_ticks = 0;
    if (audio::rms(fresh) < kSilenceRms) {
      silent += fresh.size();
      if (!announced && silent >= ctx.silence_limit) {
        ctx.emit("recording://mic-silence", Json(true));
        announced = true;
      }
    } else {
      if (announced) ctx.emit("recording://mic-silence", Json(false));
      announced = false;
      silent = 0;
    }
  }
}

int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Json SourcesEvent::to_json() const {
  return Json{{"mic", mic}, {"system", system}, {"systemRequested", system_requested}};
}

Json ProgressEvent::to_json() const { return Json{{"downloaded", downloaded}, {"total", total}}; }

EngineFactory whisper_engine_factory(std::filesystem::path model_file) {
  return [model_file](const std::string&, const ProgressFn&) -> Result<CreatedEngine> {
    auto engine = asr::whisper::WhisperEngine::create(model_file.string());
    if (!engine) return core::fail(engine.error());
    return CreatedEngine{std::move(*engine), std::nullopt};
  };
}

namespace {

// Threads a stop left running (a worker in a slow engine): a quit waits for
// them, so none runs on into the app's teardown. Never destroyed, so a late
// thread may still reach it after main returns.
struct LateThreads {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
};

LateThreads& late_threads() {
  static auto* late = new LateThreads;
  return *late;
}

}  // namespace

void join_timeout(std::thread thread, std::chrono::milliseconds limit) {
  if (!thread.joinable()) return;
  struct Joined {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  auto joined = std::make_shared<Joined>();
  {
    std::lock_guard counted(late_threads().mutex);
    ++late_threads().running;
  }
  std::thread joiner([joined, late = std::move(thread)]() mutable {
    late.join();
    {
      std::lock_guard held(joined->mutex);
      joined->done = true;
    }
    joined->changed.notify_all();
    {
      std::lock_guard counted(late_threads().mutex);
      --late_threads().running;
    }
    late_threads().changed.notify_all();
  });
  std::unique_lock held(joined->mutex);
  if (joined->changed.wait_for(held, limit, [&] { return joined->done; })) {
    held.unlock();
    joiner.join();
  } else {
    joiner.detach();
  }
}

bool wait_for_late_threads(std::chrono::milliseconds limit) {
  std::unique_lock held(late_threads().mutex);
  return late_threads().changed.wait_for(held, limit, [] { return late_threads().running == 0; });
}

struct Recorder::Shared {
  Services services;
  std::shared_ptr<EmitGate> gate = std::make_shared<EmitGate>();
  StartOptions options;
  Flag stop = make_flag(false);   // capture ends
  Flag drain = make_flag(false);  // the worker drains and finishes
  Flag abandon = make_flag(false);  // the worker ends without draining
  Flag paused = make_flag(false);
  Flag transcription_ready;
  std::shared_ptr<WorkerProgress> progress = std::make_shared<WorkerProgress>();
  std::shared_ptr<SampleBuffer> mic_buffer = std::make_shared<SampleBuffer>();
  std::shared_ptr<SegmentList> live_segments = std::make_shared<SegmentList>();
  std::shared_ptr<MicFollower> follower = std::make_shared<MicFollower>();
  // The computer's sound into the spill's second track, from its first second.
  std::shared_ptr<MicFollower> system_follower = std::make_shared<MicFollower>();
  std::shared_ptr<Wakeup> wake = std::make_shared<Wakeup>();
  std::shared_ptr<Spill> spill;
  uint32_t mic_rate = 0;
  std::thread mic_thread;
  std::thread worker;
  std::thread watchdog;
  std::unique_ptr<system_tap::SystemAudio> system_audio;
  std::atomic<bool> stopped{false};

  void emit(std::string_view event, const Json& payload) const { gate->send(event, payload); }

  // Sets a flag and wakes whoever sleeps on it.
  void raise(const Flag& flag) {
    flag->store(true);
    wake->ring();
  }

  // Ends the capture: after this no sample is added to any buffer.
  void end_capture() {
    raise(stop);
    join_timeout(std::move(mic_thread), services.timing.join_mic);
    if (system_audio) system_audio->stop();
  }

  // False when it gave up: the worker is abandoned, and nothing it finishes
  // from now on is kept.
  bool drain_worker() {
    if (!worker.joinable()) return true;
    const auto& timing = services.timing;
    auto start = timing.now();
    auto last_progress = start;
    uint64_t chunks = progress->chunks_done.load();
    uint64_t reports = progress->model_reports.load();
    bool ready = progress->engine_ready.load();
    for (;;) {
      if (progress->wait_done(timing.drain_poll)) {
        worker.join();
        return true;
      }
      const auto now = timing.now();
      if (!ready) {
        if (progress->engine_ready.load()) {
          // Both clocks start once there is an engine to drain into.
          ready = true;
          start = last_progress = now;
          chunks = progress->chunks_done.load();
          continue;
        }
        if (progress->model_reports.load() != reports) {
          reports = progress->model_reports.load();
          last_progress = now;
        }
        if (now - last_progress >= timing.stall_limit) break;
        continue;
      }
      if (progress->chunks_done.load() != chunks) {
        chunks = progress->chunks_done.load();
        last_progress = now;
      }
      if (now - last_progress >= timing.stall_limit || now - start >= timing.drain_limit) break;
    }
    core::log::line("recording: ",
                    "the live transcription did not finish in time; the rest is transcribed from the saved audio");
    {
      std::lock_guard held(progress->keeping);
      progress->given_up = true;
    }
    abandon->store(true);
    raise(drain);
    // Counted among the late threads: it ends after the chunk in hand.
    join_timeout(std::move(worker), std::chrono::milliseconds(0));
    return false;
  }

  std::vector<float> copy_mic() const {
    auto held = mic_buffer->lock();
    if (!held) return {};
    return **held;
  }

  void separate(std::vector<transcribe::Segment>& segments, std::vector<ClusterVoice>& voices) {
    const auto& factories = services.separation;
    std::size_t heard = 0;
    {
      auto mic = mic_buffer->lock();
      if (!mic) return;
      heard = (*mic)->size();
    }
    if (heard < mic_rate || !factories.diarizer) return;
    emit("recording://status", status("diarizing", std::string("Separating speakers…")));
    // Made at the start and fed while the meeting went on; none when it
    // could not be made.
    auto taken = follower->take_separation();
    if (!taken) return;
    auto turns = taken->diarizer->compute(taken->at_16k);
    if (!turns) return;
    std::set<int32_t> clusters;
    for (const auto& turn : *turns) clusters.insert(turn.speaker);
    if (clusters.size() < 2) return;
    diarize::relabel(segments, *turns, "Speaker ", "Me");
    if (!options.voiceprints || !factories.embedder) return;
    auto embedder = factories.embedder();
    if (!embedder || !*embedder) return;
    for (auto& cluster : (*embedder)->embed_clusters(taken->at_16k, *turns))
      voices.push_back({"Speaker " + std::to_string(cluster.speaker + 1), std::move(cluster.embedding)});
  }

  // The audio-only stop; also what a drop without a stop does.
  std::vector<float> stop_audio_only() {
    end_capture();
    abandon->store(true);
    raise(drain);
    join_timeout(std::move(worker), services.timing.join_worker);
    join_timeout(std::move(watchdog), services.timing.join_watchdog);
    // No separation follows: only the spill needs the rest.
    (void)follower->take_separation();
    follower->catch_up(true);
    system_follower->catch_up(true);
    emit("recording://status", status("stopped", std::nullopt));
    return copy_mic();
  }
};

Result<std::unique_ptr<Recorder>> Recorder::start(Services services, StartOptions options) {
  auto host = services.input_host ? services.input_host : audio::input_host();
  if (!host) return core::fail("no input (microphone) device found");
  auto input = TRY(audio::default_input(*host));

  std::unique_ptr<Recorder> recorder(new Recorder());
  recorder->shared_ = std::make_shared<Shared>();
  auto& s = *recorder->shared_;
  s.services = std::move(services);
  s.gate->emit = s.services.emit;
  s.options = std::move(options);
  s.mic_rate = input.config.sample_rate;
  s.transcription_ready = make_flag(!s.options.local_transcribe);
  const auto& timing = s.services.timing;
  auto emit = [shared = recorder->shared_.get()](std::string_view event, const Json& payload) {
    shared->emit(event, payload);
  };
  // The threads send through the gate, which the Recorder's end closes.
  Emit thread_emit = through(s.gate);

  if (!s.services.spill_root.empty()) {
    auto spill = Spill::create(s.services.spill_root, {.started_at_ms = wall_ms(),
                                                       .mic_only = s.options.mic_only,
                                                       .local_transcribe = s.options.local_transcribe,
                                                       .engine_id = s.options.engine_id});
    if (spill) s.spill = *spill;
    else core::log::line("recording: ", "no crash-safe copy of this recording: " + spill.error());
  }
  s.follower->follow(s.spill, s.mic_buffer, s.mic_rate);

  auto fail_start = [&](std::string text) -> Result<std::unique_ptr<Recorder>> {
    s.stopped = true;
    s.stop->store(true);
    s.raise(s.drain);
    if (s.mic_thread.joinable()) s.mic_thread.join();
    if (s.system_audio) s.system_audio->stop();
    if (s.watchdog.joinable()) s.watchdog.join();
    if (s.worker.joinable()) s.worker.join();
    // Nothing was recorded: no meeting to recover at the next start.
    if (s.spill) SpillFolder(std::move(s.spill)).discard();
    return core::fail(std::move(text));
  };

  try {
    std::promise<Status> report;
    auto reported = report.get_future();
    MicCapture capture{host, input, s.mic_buffer, s.paused, s.stop, thread_emit, timing.mic_poll, s.wake};
    s.mic_thread = std::thread([capture = std::move(capture), report = std::move(report)]() mutable {
      name_thread("rec-mic");
      run_mic_capture(std::move(capture), std::move(report));
    });
    // No report in time, or a thread that ended without one: go on; a later
    // failure is only its event.
    if (reported.wait_for(timing.mic_report_wait) == std::future_status::ready) {
      Status outcome;
      try {
        outcome = reported.get();
      } catch (const std::future_error&) {
      }
      if (!outcome) return fail_start(outcome.error());
    }

    const bool system_requested = s.options.capture_system && !s.options.mic_only;
    if (system_requested) {
      if (auto tap = system_tap::SystemAudio::start(s.paused, s.services.system_audio)) s.system_audio = std::move(*tap);
    }
    emit("capture://sources", SourcesEvent{true, s.system_audio != nullptr, system_requested}.to_json());

    // Only a microphone-only meeting is separated at the stop; its diarizer
    // takes the audio from now on.
    if (!s.system_audio && !s.options.mic_only && s.services.separation.diarizer) {
      auto diarizer = s.services.separation.diarizer();
      if (diarizer && *diarizer) s.follower->separate_with(std::move(*diarizer));
    }

    if (s.system_audio)
      s.system_follower->follow(s.spill, s.system_audio->buffer(), s.system_audio->sample_rate(),
                                Spill::Track::system);
    WatchdogContext watch{thread_emit, s.stop,       s.paused, s.transcription_ready, s.mic_buffer, s.follower,
                          s.system_follower, s.wake,      static_cast<std::size_t>(s.mic_rate) * kSilenceSeconds, timing.watchdog_tick};
    s.watchdog = std::thread(run_watchdog, std::move(watch));

    if (!s.options.local_transcribe) emit("recording://status", status("recording", std::nullopt));
    else {
      WorkerContext work;
      work.emit = thread_emit;
      work.create_engine = s.services.create_engine;
      work.engine_id = s.options.engine_id;
      work.bias = s.options.bias;
      work.apple_available = s.services.apple_available && s.services.apple_available();
      work.sources.push_back({"Me", s.mic_buffer, s.mic_rate, 0});
      if (s.system_audio)
        work.sources.push_back({"Others", s.system_audio->buffer(), s.system_audio->sample_rate(), 0});
      work.drain = s.drain;
      work.abandon = s.abandon;
      work.transcription_ready = s.transcription_ready;
      work.live_segments = s.live_segments;
      work.progress = s.progress;
      work.spill = s.spill;
      work.wake = s.wake;
      work.idle = timing.worker_idle;
      s.worker = std::thread(run_worker, std::move(work));
    }
  } catch (const std::system_error& error) {
    return fail_start(std::string("could not start a recording thread: ") + error.what());
  }
  return recorder;
}

Recorder::~Recorder() {
  if (!shared_) return;
  // Dropped without a stop: end everything, keep the spill for recovery.
  if (!shared_->stopped.exchange(true)) shared_->stop_audio_only();
  shared_->gate->close();
}

void Recorder::set_paused(bool paused) { shared_->paused->store(paused); }
bool Recorder::paused() const { return shared_->paused->load(); }
uint32_t Recorder::mic_rate() const { return shared_->mic_rate; }
bool Recorder::has_system_audio() const { return shared_->system_audio != nullptr; }
std::optional<std::filesystem::path> Recorder::spill_folder() const {
  if (!shared_->spill) return std::nullopt;
  return shared_->spill->folder();
}

StopResult Recorder::stop() {
  auto& s = *shared_;
  if (s.stopped.exchange(true)) return {};
  const bool had_system_audio = s.system_audio != nullptr;
  s.end_capture();
  s.raise(s.drain);
  const bool drained = s.drain_worker();
  join_timeout(std::move(s.watchdog), s.services.timing.join_watchdog);
  s.follower->catch_up(true);
  s.system_follower->catch_up(true);

  StopResult result;
  result.unfinished = !drained;
  {
    // Under the gate: a worker given up on adds nothing while this copies.
    std::lock_guard gate(s.progress->keeping);
    if (auto held = s.live_segments->lock()) result.segments = **held;
  }
  if (!had_system_audio && !s.options.mic_only) s.separate(result.segments, result.voices);
  std::stable_sort(result.segments.begin(), result.segments.end(),
                   [](const auto& a, const auto& b) { return a.t0_ms < b.t0_ms; });
  if (s.spill) {
    result.spill = std::make_shared<SpillFolder>(s.spill);
    // A stop whose meeting is never saved is stored from this at the next start.
    if (auto kept = result.spill->keep_final(result.segments); !kept)
      core::log::line("recording: ", "could not keep the finished transcript: " + kept.error());
    // What the worker had not reached is transcribed from the copy once the
    // meeting is saved.
    if (!drained)
      if (auto kept = result.spill->mark_unfinished(); !kept)
        core::log::line("recording: ", "could not mark the unfinished transcript: " + kept.error());
  }
  return result;
}

AudioResult Recorder::stop_audio() {
  auto& s = *shared_;
  if (s.stopped.exchange(true)) return {};
  AudioResult result;
  result.samples = s.stop_audio_only();
  result.sample_rate = s.mic_rate;
  if (s.spill) result.spill = std::make_shared<SpillFolder>(s.spill);
  return result;
}

}  // namespace recording
