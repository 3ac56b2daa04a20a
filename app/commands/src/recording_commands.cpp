// The recording commands over AppState's recorder slot: start (bias, start,
// hooks), pause, ask, and the two stops with their voice matching or WAV.
#include "commands/recording_commands.hpp"
#include "commands/model_commands.hpp"
#include "commands/dictation_commands.hpp"
#include "audio/asr/select.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <filesystem>
#include <map>

#include "audio/asr/biasing.hpp"
#include "audio/audio.hpp"
#include "audio/recording/spill.hpp"
#include "audio/system_tap.hpp"
#include "audio/voice_separation.hpp"
#include "audio/wav.hpp"
#include "commands/capture_commands.hpp"
#include "commands/voice_matching.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "storage/meetings.hpp"
#include "storage/projects.hpp"
#include "storage/speakers.hpp"

namespace commands {
namespace fs = std::filesystem;

namespace {

constexpr const char* kNotRecording = "not recording";

RecordingSetup setup_of(AppContext& app) {
  if (auto* setup = app.state<RecordingSetup>()) return *setup;
  return {};
}

void call(const std::function<void(AppContext&)>& hook, AppContext& app) {
  if (hook) hook(app);
}

fs::path data_folder(AppContext& app, AppState& state) {
  return app.data_dir().empty() ? state.data_dir : app.data_dir();
}

// Steps shared by both stops: take the Recorder out, clear the flag, tell
// the tray, end the screen-share stream. Empty when nothing was recording.
Result<std::shared_ptr<recording::Recorder>> take_recorder(AppContext& app, AppState& state) {
  std::shared_ptr<recording::Recorder> taken;
  {
    auto slot = state.recorder.lock();
    if (!slot) return core::fail(std::string(kStatePoisoned));
    taken = std::move(**slot);
    (*slot)->reset();
  }
  state.recording_active->store(false);
  const RecordingSetup setup = setup_of(app);
  call(setup.refresh_tray, app);
  release_capture_stream(state);
  call(setup.end_screenshare_stream, app);
  return taken;
}

// Waits for a page to save a stopped recording; stores it when none has.
// Owns one thread per wait; the app's end (or shutdown_recording) cancels the
// waits and joins them within the store they may be running.
class Finisher {
 public:
  ~Finisher() { cancel(); }

  void after(std::chrono::milliseconds grace, std::function<void()> work) {
    std::lock_guard held(mutex_);
    if (cancelled_) return;
    threads_.emplace_back([this, grace, work = std::move(work)] {
      pthread_setname_np(pthread_self(), "rec-finish");
      {
        std::unique_lock waiting(mutex_);
        if (changed_.wait_for(waiting, grace, [&] { return cancelled_; })) return;
      }
      work();
    });
  }

  bool cancelled() {
    std::lock_guard held(mutex_);
    return cancelled_;
  }

  void cancel() {
    std::vector<std::thread> threads;
    {
      std::lock_guard held(mutex_);
      cancelled_ = true;
      threads = std::move(threads_);
    }
    changed_.notify_all();
    for (auto& thread : threads)
      if (thread.joinable()) thread.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool cancelled_ = false;
  std::vector<std::thread> threads_;
};

Finisher* finisher(AppContext& app) {
  if (auto* existing = app.state<Finisher>()) return existing;
  app.manage(std::make_shared<Finisher>());
  return app.state<Finisher>();
}

void start_late_work(AppContext& app, AppState& state, recording::RecoveredRecording late,
                     std::shared_ptr<recording::SpillFolder> holder);

// Stores a stopped recording taken out of the slot (it is ours alone).
void store_taken(AppContext& app, AppState& state, const std::shared_ptr<recording::SpillFolder>& spill) {
  Result<recording::RecoveredRecording> stored = core::fail("");
  {
    auto db = state.db.lock();
    if (!db) {
      core::log::line("recording: ", "a stopped recording waits for the next start: the database lock is poisoned");
      return;
    }
    // The stop has separated the speakers already: no separation here.
    stored = recording::store_stopped_recording(*spill, **db, state.save_root(**db), state.captures_dir(),
                                                recording::recordings_dir(state.data_dir));
    if (!stored) {
      core::log::line("recording: ",
                      "could not store a stopped recording; the next start tries again: " + stored.error());
      return;
    }
    if (stored->meeting_id.empty()) return;  // nothing was heard
    if (auto pending = state.pending_observations.lock()) {
      if (!(*pending)->empty()) {
        (void)store::record_observations(**db, stored->meeting_id, **pending);
        (*pending)->clear();
      }
    }
    if (auto meeting = store::get_meeting(**db, stored->meeting_id); meeting)
      if (auto last = state.stored_by_backend.lock()) **last = StoredRecording{meeting->id, meeting->segments};
  }
  core::log::line("recording: ", "no page saved the stopped recording; stored it as meeting " + stored->meeting_id);
  if (!stored->tails.empty()) {
    start_late_work(app, state, std::move(*stored), spill);
    return;
  }
  // A stop drained every chunk: no late transcription needs the WAV.
  std::error_code ignored;
  if (stored->wav) fs::remove(*stored->wav, ignored);
}

// Stores the stopped recording `spill` unless a page saved it first (the
// slot then holds something else, or nothing). The database lock is taken
// before the slot, as save_meeting does, so exactly one of the two stores.
void store_if_unsaved(AppContext& app, AppState& state, const std::shared_ptr<recording::SpillFolder>& spill) {
  {
    auto db = state.db.lock();
    if (!db) {
      core::log::line("recording: ", "a stopped recording waits for the next start: the database lock is poisoned");
      return;
    }
    auto slot = state.unsaved_recording.lock();
    if (!slot || **slot != spill) return;
    (*slot)->reset();
  }
  store_taken(app, state, spill);
}

// The crash-safe copy stays until its meeting is saved; when no page saves
// it in time, the backend does. A stop that finds the one before it still
// unsaved stores that one at once: both are kept.
void keep_until_saved(AppContext& app, AppState& state, std::shared_ptr<recording::SpillFolder> spill) {
  if (!spill) return;
  std::shared_ptr<recording::SpillFolder> earlier;
  if (auto kept = state.unsaved_recording.lock()) earlier = std::exchange(**kept, spill);
  if (earlier) finisher(app)->after(std::chrono::milliseconds(0), [&app, &state, earlier] { store_taken(app, state, earlier); });
  const auto grace = setup_of(app).save_grace;
  finisher(app)->after(grace, [&app, &state, spill] { store_if_unsaved(app, state, spill); });
}

// Runs blocking stop work; an escaped exception is the task's failure.
template <class Work>
auto run_stop(Work&& work) -> Result<decltype(work())> {
  try {
    return work();
  } catch (const std::exception& e) {
    return core::fail(std::string("stop task failed: ") + e.what());
  } catch (...) {
    return core::fail("stop task failed: unknown failure");
  }
}

std::string wav_name() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return "rec-" + std::to_string(ms < 0 ? 0 : ms) + ".wav";
}

// A slow computer on demand, for the whole-program tests of the drain's
// limits: SONVEL_TEST_ENGINE_DELAY_MS makes every chunk take that long, and
// SONVEL_TEST_DRAIN_LIMITS_MS "stall,total" shortens the two limits.
class DelayedEngine final : public asr::AsrEngine {
 public:
  DelayedEngine(std::unique_ptr<asr::AsrEngine> engine, std::chrono::milliseconds delay)
      : engine_(std::move(engine)), delay_(delay) {}
  std::string id() const override { return engine_->id(); }
  Result<asr::Segments> transcribe(std::span<const float> samples, int64_t offset_ms, const std::string& speaker,
                                   const asr::EngineBias& bias) override {
    std::this_thread::sleep_for(delay_);
    return engine_->transcribe(samples, offset_ms, speaker, bias);
  }
  Result<asr::Segments> finish() override { return engine_->finish(); }

 private:
  std::unique_ptr<asr::AsrEngine> engine_;
  std::chrono::milliseconds delay_;
};

std::optional<int64_t> env_ms(const char* name, std::size_t field = 0) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  std::string text(value);
  for (std::size_t i = 0; i < field; ++i) {
    auto comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    text.erase(0, comma + 1);
  }
  try {
    const auto ms = std::stoll(text);
    if (ms > 0) return ms;
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace

recording::Services default_recording_services(AppContext& app) {
  recording::Services services;
  services.emit = [&app](std::string_view event, const Json& payload) { app.events().emit(event, payload); };
  const fs::path data = app.data_dir();
  // The chosen engine through engine selection: whisper (its model fetched on
  // first use) unless an outside engine is asked for and answers.
  services.create_engine = [&app](const std::string& engine_id,
                                  const recording::ProgressFn& progress) -> Result<recording::CreatedEngine> {
    auto to_pages = model_progress_events(app);
    auto made = TRY(asr::create_engine(engine_host(app), engine_id,
                                       [&](std::uint64_t downloaded, std::uint64_t total) {
                                         if (progress) progress(downloaded, total);
                                         if (to_pages) to_pages(downloaded, total);
                                       }));
    if (auto delay = env_ms("SONVEL_TEST_ENGINE_DELAY_MS"))
      made.engine = std::make_unique<DelayedEngine>(std::move(made.engine), std::chrono::milliseconds(*delay));
    return recording::CreatedEngine{std::move(made.engine), std::move(made.note)};
  };
  services.system_audio.helper = core::process::find_helper(system_tap::kHelperName);
  services.separation = diarize::own_factories();
  if (!data.empty()) services.spill_root = recording::spill_root(data);
  // A quit waits for the chunk the engine holds: a worker left running
  // while the process ends would decode into freed memory.
  services.timing.join_worker = std::chrono::seconds(30);
  if (auto stall = env_ms("SONVEL_TEST_DRAIN_LIMITS_MS", 0)) services.timing.stall_limit = std::chrono::milliseconds(*stall);
  if (auto total = env_ms("SONVEL_TEST_DRAIN_LIMITS_MS", 1)) services.timing.drain_limit = std::chrono::milliseconds(*total);
  return services;
}

Status start_recording(AppContext& app, bool system_audio, bool local_transcribe, std::optional<std::string> engine,
                       std::optional<bool> voiceprints, std::optional<std::vector<std::string>> attendees,
                       std::optional<bool> mic_only, AppState& state) {
  auto slot = state.recorder.lock();
  if (!slot) return core::fail(std::string(kStatePoisoned));
  if (**slot) return core::fail("already recording");
  const RecordingSetup setup = setup_of(app);
  if (setup.cancel_dictation) setup.cancel_dictation(app);
  else cancel_dictation_take(app);

  recording::StartOptions options{.capture_system = system_audio,
                                  .local_transcribe = local_transcribe,
                                  .engine_id = engine.value_or("whisper"),
                                  .bias = {},
                                  .voiceprints = voiceprints.value_or(false),
                                  .mic_only = mic_only.value_or(false)};
  {
    auto db = state.db.lock();
    if (!db) return core::fail(std::string(kStatePoisoned));
    const fs::path root = state.save_root(**db);
    options.bias = asr::biasing::bias_from_sources(store::read_dictionary_md(root), store::read_workspace_md(root),
                                                   store::speaker_bias_names(**db),
                                                   attendees.value_or(std::vector<std::string>{}));
  }

  recording::Services services = setup.services ? setup.services(app) : default_recording_services(app);
  auto recorder = recording::Recorder::start(std::move(services), std::move(options));
  if (!recorder) return core::fail(recorder.error());
  **slot = std::shared_ptr<recording::Recorder>(std::move(*recorder));
  state.recording_active->store(true);
  call(setup.refresh_tray, app);
  call(setup.on_recording_started, app);
  if (auto pending = state.pending_observations.lock()) (*pending)->clear();
  if (auto sampler = state.sampler.lock()) (*sampler)->reset();
  return {};
}

Status set_paused(bool paused, AppState& state) {
  auto slot = state.recorder.lock();
  if (!slot) return core::fail(std::string(kStatePoisoned));
  if (!**slot) return core::fail(kNotRecording);
  (**slot)->set_paused(paused);
  return {};
}

bool is_recording(AppState& state) {
  auto slot = state.recorder.lock();
  return slot && static_cast<bool>(**slot);
}

Result<std::vector<store::Segment>> stop_recording(AppContext& app, AppState& state) {
  auto recorder = TRY(take_recorder(app, state));
  if (!recorder) return core::fail(kNotRecording);
  auto stopped = TRY(run_stop([&] { return recorder->stop(); }));
  recorder.reset();
  keep_until_saved(app, state, std::move(stopped.spill));
  if (stopped.voices.empty()) return std::move(stopped.segments);

  // The transcript is worth more than the voices: with either lock poisoned
  // the segments go back unmatched and the observations are dropped.
  auto db = state.db.lock();
  if (!db) {
    core::log::line("recording: ", "voices not matched: the database lock is poisoned");
    return std::move(stopped.segments);
  }
  auto pending = state.pending_observations.lock();
  if (!pending) {
    core::log::line("recording: ", "voices not matched: the observations lock is poisoned");
    return std::move(stopped.segments);
  }
  **pending = match_voices(**db, stopped.segments, std::move(stopped.voices));
  return std::move(stopped.segments);
}

Result<std::string> stop_recording_wav(AppContext& app, AppState& state) {
  auto recorder = TRY(take_recorder(app, state));
  if (!recorder) return core::fail(kNotRecording);
  const fs::path data = data_folder(app, state);
  auto audio = TRY(run_stop([&] { return recorder->stop_audio(); }));
  recorder.reset();
  // Cloud transcription: the page uploads the WAV and saves; a page that
  // goes away leaves the copy for the next start. An earlier stop still
  // unsaved is stored now rather than left behind.
  std::shared_ptr<recording::SpillFolder> earlier;
  if (auto kept = state.unsaved_recording.lock()) earlier = std::exchange(**kept, std::move(audio.spill));
  if (earlier) finisher(app)->after(std::chrono::milliseconds(0), [&app, &state, earlier] { store_taken(app, state, earlier); });
  if (data.empty()) return core::fail("no app data dir");
  if (audio.samples.empty()) return core::fail("no audio was captured");

  const std::vector<float> samples = audio::resample_to_16k(audio.samples, audio.sample_rate);
  const fs::path folder = data / "cloud";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return core::fail("could not create the recordings folder: " + ec.message());
  const fs::path path = folder / wav_name();
  TRY_VOID(audio::write_wav(path, samples));
  return path.string();
}

Status keep_live_notes(const std::string& notes, AppState& state) {
  fs::path folder;
  {
    auto slot = state.recorder.lock();
    if (!slot) return core::fail(std::string(kStatePoisoned));
    if (**slot) {
      auto spill = (**slot)->spill_folder();
      if (spill) folder = *spill;
    }
  }
  if (folder.empty()) {
    auto kept = state.unsaved_recording.lock();
    if (!kept) return core::fail(std::string(kStatePoisoned));
    if (**kept) folder = (**kept)->folder();
  }
  if (folder.empty()) return core::fail(kNotRecording);
  return recording::keep_notes_draft(folder, notes);
}

namespace {

// What background transcription is running, for a page that opens later.
struct LateProgress {
  core::Guarded<std::map<std::string, Json>> running;  // meeting id -> progress
  // Meetings recovered at this start that hold a notes draft: a page drops
  // its own copy of those notes instead of offering them again.
  core::Guarded<std::vector<Json>> recovered;
};

LateProgress* late_progress(AppContext& app) {
  if (auto* existing = app.state<LateProgress>()) return existing;
  app.manage(std::make_shared<LateProgress>());
  return app.state<LateProgress>();
}

// Transcribes a recording's untranscribed tails into its stored meeting,
// then removes its crash-safe copy and the WAV it no longer needs. A quit
// before the end leaves the copy (marked with the meeting) for the next
// start, which does the rest; lines stored twice are merged.
void transcribe_tails(AppState& state, const recording::Services& services, const recording::RecoveredRecording& late,
                      Finisher& owner, LateProgress& registry,
                      const std::shared_ptr<recording::SpillFolder>& holder) {
  constexpr std::size_t kChunk = 16000 * 8;
  const auto total_ms = static_cast<int64_t>(late.tail_samples() / 16);
  auto emit = [&](std::string_view event, const Json& payload) {
    if (services.emit) services.emit(event, payload);
  };
  auto progress = [&](int64_t processed_ms) {
    const Json payload{{"meeting_id", late.meeting_id}, {"processed_ms", processed_ms}, {"total_ms", total_ms}};
    if (auto running = registry.running.lock()) (**running)[late.meeting_id] = payload;
    emit("recovery://progress", payload);
  };
  struct Forget {
    LateProgress& registry;
    const std::string& id;
    ~Forget() {
      if (auto running = registry.running.lock()) (*running)->erase(id);
    }
  } forget{registry, late.meeting_id};
  progress(0);
  if (!services.create_engine) return;
  auto created = services.create_engine(late.meta.engine_id, {});
  if (!created || !created->engine) {
    core::log::line("recording: ", "the end of a recording stays untranscribed until the next start: " +
                                       (created ? std::string("no speech engine") : created.error()));
    return;
  }
  std::vector<store::Segment> added;
  int64_t processed_ms = 0;
  for (const auto& tail : late.tails) {
    for (std::size_t at = 0; at < tail.samples.size(); at += kChunk) {
      if (owner.cancelled()) return;  // the copy stays; the next start resumes
      const std::size_t end = std::min(tail.samples.size(), at + kChunk);
      std::span<const float> chunk(tail.samples.data() + at, end - at);
      const int64_t offset = tail.offset_ms + static_cast<int64_t>(at / 16);
      if (audio::has_speech(chunk, audio::kSpeechThreshold)) {
        auto segments = created->engine->transcribe(chunk, offset, tail.speaker, {});
        if (segments) added.insert(added.end(), segments->begin(), segments->end());
      }
      progress(processed_ms + static_cast<int64_t>(end / 16));
    }
    processed_ms += static_cast<int64_t>(tail.samples.size() / 16);
    if (auto last = created->engine->finish()) added.insert(added.end(), last->begin(), last->end());
  }
  {
    auto db = state.db.lock();
    if (!db) return;
    auto meeting = store::get_meeting(**db, late.meeting_id);
    if (meeting) {
      recording::merge_lines(meeting->segments, added);
      if (auto updated = store::upsert_meeting(**db, *meeting, state.save_root(**db)); !updated) {
        core::log::line("recording: ", "could not add the end of a recording; the next start tries again: " +
                                           updated.error());
        return;
      }
    }  // else deleted meanwhile: nothing to add to
  }
  std::error_code ignored;
  if (holder) holder->discard();
  else fs::remove_all(late.spill, ignored);
  if (late.wav && late.meta.local_transcribe) fs::remove(*late.wav, ignored);
  if (auto running = registry.running.lock()) (*running)->erase(late.meeting_id);
  emit("recovery://done", Json{{"meeting_id", late.meeting_id}, {"added", added.size()}});
}

void start_late_work(AppContext& app, AppState& state, recording::RecoveredRecording late,
                     std::shared_ptr<recording::SpillFolder> holder) {
  auto* owner = finisher(app);
  auto* registry = late_progress(app);
  // Known at once, before the engine loads: a page opening now shows it.
  const Json waiting{{"meeting_id", late.meeting_id}, {"processed_ms", 0},
                     {"total_ms", static_cast<int64_t>(late.tail_samples() / 16)}};
  if (auto running = registry->running.lock()) (**running)[late.meeting_id] = waiting;
  owner->after(std::chrono::milliseconds(0), [&app, &state, owner, registry, late = std::move(late), holder] {
    const RecordingSetup setup = setup_of(app);
    const recording::Services services = setup.services ? setup.services(app) : default_recording_services(app);
    transcribe_tails(state, services, late, *owner, *registry, holder);
  });
}

}  // namespace

void finish_recovered_recordings(AppContext& app, std::vector<recording::RecoveredRecording> recovered) {
  auto* state = app.state<AppState>();
  if (!state) return;
  // Made here, on the start's thread, before any command can ask for it.
  if (auto kept = late_progress(app)->recovered.lock())
    for (const auto& r : recovered)
      if (!r.resumed && !r.notes.empty()) (*kept)->push_back(Json{{"meeting_id", r.meeting_id}, {"notes", r.notes}});
  for (auto& r : recovered) {
    if (!r.meta.local_transcribe) continue;  // the user transcribes it in the cloud from the WAV
    if (!r.tails.empty()) {
      start_late_work(app, *state, std::move(r), nullptr);
      continue;
    }
    std::error_code ignored;
    if (r.wav) fs::remove(*r.wav, ignored);  // every word is stored
  }
}

void transcribe_unfinished(AppContext& app, std::shared_ptr<recording::SpillFolder> spill,
                           const std::string& meeting_id) {
  auto* state = app.state<AppState>();
  if (!state || !spill) return;
  auto* registry = late_progress(app);
  if (auto running = registry->running.lock())
    (**running)[meeting_id] = Json{{"meeting_id", meeting_id}, {"processed_ms", 0}, {"total_ms", nullptr}};
  // The copy is read on the worker, not under the caller's database lock.
  finisher(app)->after(std::chrono::milliseconds(0), [&app, state, spill, meeting_id, registry] {
    auto late = recording::late_work(*spill, meeting_id);
    if (!late || late->tails.empty()) {
      if (auto running = registry->running.lock()) (*running)->erase(meeting_id);
      if (!late) core::log::line("recording: ", "the end of a recording waits for the next start: " + late.error());
      else spill->discard();
      return;
    }
    start_late_work(app, *state, std::move(*late), spill);
  });
}

Json recovery_status(AppContext& app) {
  Json running = Json::array();
  Json recovered = Json::array();
  auto* registry = late_progress(app);
  if (auto held = registry->running.lock())
    for (const auto& [id, progress] : **held) running.push_back(progress);
  if (auto held = registry->recovered.lock())
    for (const auto& entry : **held) recovered.push_back(entry);
  return Json{{"running", std::move(running)}, {"recovered", std::move(recovered)}};
}

void shutdown_recording(AppContext& app) {
  if (auto* waits = app.state<Finisher>()) waits->cancel();
  auto* state = app.state<AppState>();
  if (!state) return;
  std::shared_ptr<recording::Recorder> running;
  if (auto slot = state->recorder.lock()) running = std::move(**slot);
  state->recording_active->store(false);
  // Ends capture and its threads; the copy on disk stays for the next start.
  if (running) (void)running->stop_audio();
  // A worker an earlier stop gave up on ends after the chunk in hand.
  if (!recording::wait_for_late_threads(std::chrono::seconds(30)))
    core::log::line("recording: ", "a transcription thread still runs at quit");
}

void register_recording_commands(CommandTable& table) {
  table.add("start_recording", start_recording, app(), arg<bool>("systemAudio"), arg<bool>("localTranscribe"),
            arg<std::optional<std::string>>("engine"), arg<std::optional<bool>>("voiceprints"),
            arg<std::optional<std::vector<std::string>>>("attendees"), arg<std::optional<bool>>("micOnly"),
            state<AppState>());
  table.add("is_recording", is_recording, state<AppState>());
  table.add("set_paused", set_paused, arg<bool>("paused"), state<AppState>());
  table.add("keep_live_notes", keep_live_notes, arg<std::string>("notes"), state<AppState>());
  table.add("recovery_status", recovery_status, app());
  table.add_async("stop_recording", "stop task failed: ", stop_recording, app(), state<AppState>());
  table.add_async("stop_recording_wav", "stop task failed: ", stop_recording_wav, app(), state<AppState>());
}

}  // namespace commands
