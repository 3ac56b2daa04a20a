// The recording commands over AppState's recorder slot: start (bias, start,
// hooks), pause, ask, and the two stops with their voice matching or WAV.
#include "commands/recording_commands.hpp"
#include "commands/model_commands.hpp"
#include "commands/dictation_commands.hpp"
#include "audio/asr/select.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <filesystem>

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

// Stores the stopped recording `spill` unless a page saved it first (the
// slot then holds something else, or nothing). The database lock is taken
// before the slot, as save_meeting does, so exactly one of the two stores.
void store_if_unsaved(AppState& state, const std::shared_ptr<recording::SpillFolder>& spill) {
  auto db = state.db.lock();
  if (!db) {
    core::log::line("recording: ", "a stopped recording waits for the next start: the database lock is poisoned");
    return;
  }
  {
    auto slot = state.unsaved_recording.lock();
    if (!slot || **slot != spill) return;
    (*slot)->reset();
  }
  // The stop has separated the speakers already: no separation here.
  auto stored = recording::store_stopped_recording(*spill, **db, state.save_root(**db), state.captures_dir(),
                                                   recording::recordings_dir(state.data_dir));
  if (!stored) {
    core::log::line("recording: ", "could not store a stopped recording; the next start tries again: " + stored.error());
    return;
  }
  if (stored->meeting_id.empty()) return;  // nothing was heard
  if (auto pending = state.pending_observations.lock()) {
    if (!(*pending)->empty()) {
      (void)store::record_observations(**db, stored->meeting_id, **pending);
      (*pending)->clear();
    }
  }
  // A stop drained every chunk: no late transcription needs the WAV.
  std::error_code ignored;
  if (stored->wav) fs::remove(*stored->wav, ignored);
  if (auto meeting = store::get_meeting(**db, stored->meeting_id); meeting)
    if (auto last = state.stored_by_backend.lock()) **last = StoredRecording{meeting->id, meeting->segments};
  core::log::line("recording: ", "no page saved the stopped recording; stored it as meeting " + stored->meeting_id);
}

// The crash-safe copy stays until its meeting is saved; when no page saves
// it in time, the backend does.
void keep_until_saved(AppContext& app, AppState& state, std::shared_ptr<recording::SpillFolder> spill) {
  if (!spill) return;
  if (auto kept = state.unsaved_recording.lock()) **kept = spill;
  const auto grace = setup_of(app).save_grace;
  finisher(app)->after(grace, [&state, spill] { store_if_unsaved(state, spill); });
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
    return recording::CreatedEngine{std::move(made.engine), std::move(made.note)};
  };
  services.system_audio.helper = core::process::find_helper(system_tap::kHelperName);
  services.separation = diarize::own_factories();
  if (!data.empty()) services.spill_root = recording::spill_root(data);
  // A quit waits for the chunk the engine holds: a worker left running
  // while the process ends would decode into freed memory.
  services.timing.join_worker = std::chrono::seconds(30);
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
  // goes away leaves the copy for the next start.
  if (auto kept = state.unsaved_recording.lock()) **kept = std::move(audio.spill);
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

// Transcribes one recovered recording's untranscribed tail into its stored
// meeting, then drops the WAV it no longer needs.
void transcribe_tail(AppState& state, const recording::Services& services,
                     const recording::RecoveredRecording& recovered, Finisher& owner) {
  constexpr std::size_t kChunk = 16000 * 8;
  const auto total_ms = static_cast<int64_t>(recovered.tail.size() / 16);
  auto emit = [&](std::string_view event, const Json& payload) {
    if (services.emit) services.emit(event, payload);
  };
  auto progress = [&](int64_t processed_ms) {
    emit("recovery://progress", Json{{"meeting_id", recovered.meeting_id},
                                                   {"processed_ms", processed_ms},
                                                   {"total_ms", total_ms}});
  };
  progress(0);
  if (!services.create_engine) return;
  auto created = services.create_engine(recovered.meta.engine_id, {});
  if (!created || !created->engine) {
    core::log::line("recording: ", "the end of a recovered recording stays untranscribed: " +
                                       (created ? std::string("no speech engine") : created.error()));
    return;
  }
  std::vector<store::Segment> added;
  for (std::size_t at = 0; at < recovered.tail.size(); at += kChunk) {
    if (owner.cancelled()) return;  // the WAV stays; the meeting keeps what it has
    const std::size_t end = std::min(recovered.tail.size(), at + kChunk);
    std::span<const float> chunk(recovered.tail.data() + at, end - at);
    const int64_t offset = recovered.tail_offset_ms + static_cast<int64_t>(at / 16);
    if (audio::has_speech(chunk, audio::kSpeechThreshold)) {
      auto segments = created->engine->transcribe(chunk, offset, "Me", {});
      if (segments) added.insert(added.end(), segments->begin(), segments->end());
    }
    progress(static_cast<int64_t>(end / 16));
  }
  if (auto last = created->engine->finish()) added.insert(added.end(), last->begin(), last->end());
  {
    auto db = state.db.lock();
    if (!db) return;
    auto meeting = store::get_meeting(**db, recovered.meeting_id);
    if (!meeting) return;  // deleted meanwhile
    meeting->segments.insert(meeting->segments.end(), added.begin(), added.end());
    std::stable_sort(meeting->segments.begin(), meeting->segments.end(),
                     [](const auto& a, const auto& b) { return a.t0_ms < b.t0_ms; });
    if (auto updated = store::upsert_meeting(**db, *meeting, state.save_root(**db)); !updated) {
      core::log::line("recording: ", "could not add the end of a recovered recording: " + updated.error());
      return;
    }
  }
  std::error_code ignored;
  if (recovered.wav) fs::remove(*recovered.wav, ignored);
  emit("recovery://done", Json{{"meeting_id", recovered.meeting_id}, {"added", added.size()}});
}

}  // namespace

void finish_recovered_recordings(AppContext& app, std::vector<recording::RecoveredRecording> recovered) {
  auto* state = app.state<AppState>();
  if (!state) return;
  std::vector<recording::RecoveredRecording> late;
  for (auto& r : recovered) {
    if (!r.meta.local_transcribe) continue;  // the user transcribes it in the cloud from the WAV
    if (!r.tail.empty()) {
      late.push_back(std::move(r));
      continue;
    }
    std::error_code ignored;
    if (r.wav) fs::remove(*r.wav, ignored);  // every word is stored
  }
  if (late.empty()) return;
  auto* owner = finisher(app);
  owner->after(std::chrono::milliseconds(0), [&app, state, owner, late = std::move(late)] {
    const RecordingSetup setup = setup_of(app);
    const recording::Services services = setup.services ? setup.services(app) : default_recording_services(app);
    for (const auto& r : late) transcribe_tail(*state, services, r, *owner);
  });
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
}

void register_recording_commands(CommandTable& table) {
  table.add("start_recording", start_recording, app(), arg<bool>("systemAudio"), arg<bool>("localTranscribe"),
            arg<std::optional<std::string>>("engine"), arg<std::optional<bool>>("voiceprints"),
            arg<std::optional<std::vector<std::string>>>("attendees"), arg<std::optional<bool>>("micOnly"),
            state<AppState>());
  table.add("is_recording", is_recording, state<AppState>());
  table.add("set_paused", set_paused, arg<bool>("paused"), state<AppState>());
  table.add("keep_live_notes", keep_live_notes, arg<std::string>("notes"), state<AppState>());
  table.add_async("stop_recording", "stop task failed: ", stop_recording, app(), state<AppState>());
  table.add_async("stop_recording_wav", "stop task failed: ", stop_recording_wav, app(), state<AppState>());
}

}  // namespace commands
