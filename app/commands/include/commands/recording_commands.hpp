// The recording command group: start, pause, ask, and the two stops (the
// transcript with its speakers matched, or a WAV for cloud transcription).
//
// State: AppState::recorder holds at most one Recorder. start_recording
// fills it (holding the lock for the whole start, up to the microphone's
// 3 s); either stop takes the Recorder out first, so is_recording answers
// false and a new start is accepted while the old one still drains on the
// calling worker. recording_active follows the slot. Lock order: recorder,
// then db, then pending_observations; the sampler never with db.
//
// The stops block for the drain; they are asynchronous commands and run on
// a dispatcher worker.
//
// Finishing belongs to the backend: after a stop the page may be gone. The
// stopped recording waits in AppState::unsaved_recording; whoever takes it
// out of that slot first stores the meeting: save_meeting (the page), or the
// finisher when no page has saved `save_grace` after the drain ended. A quit
// leaves it on disk for the next start.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/recording/recorder.hpp"
#include "audio/recording/spill.hpp"
#include "commands/app_context.hpp"
#include "commands/app_state.hpp"
#include "commands/registry.hpp"
#include "core/result.hpp"
#include "storage/meeting_records.hpp"

namespace commands {

// How a recording is put together and what it tells the rest of the app.
// The app manages one; without it the defaults below apply. Every hook is
// optional and must not wait (each returns at once), except the dictation
// cancel, which ends a running take before the microphone is opened.
struct RecordingSetup {
  // The services of a new recorder; tests hand in fakes.
  std::function<recording::Services(AppContext&)> services;
  // Ends a dictation session without inserting its text. Empty: the app's
  // own dictation (cancel_dictation_take).
  std::function<void(AppContext&)> cancel_dictation;
  // Asks the tray to show whether a recording runs.
  std::function<void(AppContext&)> refresh_tray;
  // Lets the meeting copilot react to a start.
  std::function<void(AppContext&)> on_recording_started;
  // Told after the stops have ended the screen-share window stream (the
  // sampler's other fields are kept).
  std::function<void(AppContext&)> end_screenshare_stream;
  // How long a stopped recording waits for a page to save it before the
  // backend stores it itself.
  std::chrono::milliseconds save_grace{60'000};
};

// The app's own recorder services: events to every window, the process-wide
// microphone host, the whisper model in the data folder's "models", the
// system-audio helper beside the executable, our own speaker
// separation and the crash-safe copy under the data folder.
recording::Services default_recording_services(AppContext& app);

Status start_recording(AppContext& app, bool system_audio, bool local_transcribe, std::optional<std::string> engine,
                       std::optional<bool> voiceprints, std::optional<std::vector<std::string>> attendees,
                       std::optional<bool> mic_only, AppState& state);
Status set_paused(bool paused, AppState& state);
bool is_recording(AppState& state);
Result<std::vector<store::Segment>> stop_recording(AppContext& app, AppState& state);
Result<std::string> stop_recording_wav(AppContext& app, AppState& state);

// The live-notes draft of the running (or stopped, not yet saved) recording,
// kept beside its crash-safe copy. Nothing to keep it with: "not recording".
Status keep_live_notes(const std::string& notes, AppState& state);

// After a start's recovery: the recordings whose spilled audio still holds
// untranscribed speech are transcribed in the background with the engine
// they were recorded with and added to their meetings ("recovery://progress"
// {"meeting_id", "processed_ms", "total_ms"}, then "recovery://done"
// {"meeting_id", "added"}); the WAV of a meeting whose words are all stored
// is removed, unless it was recorded for cloud transcription. Each
// recording's crash-safe copy stays until its words are in the meeting.
void finish_recovered_recordings(AppContext& app, std::vector<recording::RecoveredRecording> recovered);

// A stop whose drain gave up was saved as `meeting_id` (the copy is held by
// `spill`): the rest of its words are transcribed from the copy in the
// background, as after a recovery.
void transcribe_unfinished(AppContext& app, std::shared_ptr<recording::SpillFolder> spill,
                           const std::string& meeting_id);

// What a page that opens at any time needs to know about recoveries:
// {"running": [{"meeting_id", "processed_ms", "total_ms"}] (the background
// transcriptions now; `total_ms` null while the copy is still being read),
// "recovered": [{"meeting_id", "notes"}] (meetings this start recovered
// with a notes draft)}.
Json recovery_status(AppContext& app);

// The program's exit: ends a running recording (its crash-safe copy stays
// for the next start) and the wait for a page to save a stopped one, while
// events can still be sent. Safe to call more than once.
void shutdown_recording(AppContext& app);

void register_recording_commands(CommandTable& table);

}  // namespace commands
