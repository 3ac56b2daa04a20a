// AppState: the application's central managed state, built once by the setup
// sequence and injected into nearly every command. It owns the one database
// connection (use it only under `db`'s lock), the running recorder, the base
// folder and the shared on/off flags.
//
// Lock order when two are held together: recorder, then db, then
// unsaved_recording, stored_by_backend and pending_observations; sampler
// only after recorder and never with db.
// A poisoned lock answers "db poisoned" or "state poisoned" as each command says.
#pragma once
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.hpp"
#include "storage/database.hpp"
#include "storage/meeting_records.hpp"
#include "storage/speakers.hpp"

namespace recording {
class Recorder;
class SpillFolder;
}

namespace commands {

// The live screen-share sampling state; built by the capture commands on
// first use (null = no window stream, no previous frame).
struct ScreenshareSampler;

// A flag shared by reference with the threads that read it (detection,
// audio import): the same atomic, never a copy of its value.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

inline SharedFlag make_flag(bool initial) { return std::make_shared<std::atomic<bool>>(initial); }

// The texts a command answers when a lock it needs is poisoned.
inline constexpr std::string_view kDbPoisoned = "db poisoned";
inline constexpr std::string_view kStatePoisoned = "state poisoned";

struct StoredRecording {
  std::string meeting_id;
  std::vector<store::Segment> segments;
};

struct AppState {
  AppState(store::Database database, std::filesystem::path base, std::filesystem::path data,
           SharedFlag recording, SharedFlag detection, bool close_to_tray_initially)
      : db(std::move(database)),
        base_dir(std::move(base)),
        recording_active(std::move(recording)),
        detection_enabled(std::move(detection)),
        import_cancel(make_flag(false)),
        close_to_tray(make_flag(close_to_tray_initially)),
        quitting(make_flag(false)),
        data_dir(std::move(data)) {}

  core::Guarded<std::shared_ptr<recording::Recorder>> recorder;
  core::Guarded<store::Database> db;
  const std::filesystem::path base_dir;
  SharedFlag recording_active;
  SharedFlag detection_enabled;
  // Voice observations of the last recording, stored by the next save_meeting.
  core::Guarded<std::vector<store::PendingObservation>> pending_observations;
  // The crash-safe copy of the last stopped recording, until the next
  // save_meeting or the backend's own store takes it out and removes it
  // (dropping it leaves the copy for the next start).
  core::Guarded<std::shared_ptr<recording::SpillFolder>> unsaved_recording;
  // The last stopped recording the backend stored because no page saved it:
  // a page that saves the same transcript later gets that meeting back.
  core::Guarded<std::optional<StoredRecording>> stored_by_backend;
  SharedFlag import_cancel;
  core::Guarded<std::shared_ptr<ScreenshareSampler>> sampler;
  SharedFlag close_to_tray;
  SharedFlag quitting;
  // The application data folder (captures, models and logs live under it).
  const std::filesystem::path data_dir;

  using DbLock = core::Guarded<store::Database>::Guard;

  // `db`'s lock for a command; a poisoned lock fails with `poisoned`
  // (the text the command names, "db poisoned" unless it says otherwise).
  [[nodiscard]] Result<DbLock> lock_db(std::string_view poisoned = kDbPoisoned) {
    auto held = db.lock();
    if (!held) return core::fail(std::string(poisoned));
    return std::move(*held);
  }

  // The setting "save_folder" when present, not empty and allowed (see
  // store::check_save_root), else base_dir / "Sonvel Meetings". The caller
  // holds `db`'s lock.
  std::filesystem::path save_root(store::Database& connection) const;

  // Where screenshots wait before a meeting is saved.
  std::filesystem::path captures_dir() const { return data_dir / "captures"; }
};

}  // namespace commands
