// The crash-safe copy of a running recording. While it records, every live
// segment (one JSON line) and the microphone's 16 kHz mono audio are
// appended to a folder of their own under the spill root and flushed after
// each chunk, so a crash, kill or power cut loses at most the last chunk. A
// saved meeting removes its folder; a folder left behind is stored as a
// meeting at the next start.
//
//   auto spill = TRY(recording::Spill::create(root, {.started_at_ms = now}));
//   TRY_VOID(spill->append_segment(segment));    // the live worker
//   ...
//   for (auto& r : recording::recover_spills(root, db, save_root, captures, recordings)) ...
//
// A Spill is written by one thread at a time (the recording's worker, or
// its watchdog when nothing is transcribed live). The folder carries a lock
// held while its recording runs, so recovery never takes a live one.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/transcribe/segment.hpp"
#include "core/result.hpp"
#include "storage/database.hpp"

namespace recording {

// "unsaved-recordings" in the data folder.
inline std::filesystem::path spill_root(const std::filesystem::path& data_dir) {
  return data_dir / "unsaved-recordings";
}

// The recordings folder, "cloud" in the data folder: WAV files of
// recordings, recovered ones included.
inline std::filesystem::path recordings_dir(const std::filesystem::path& data_dir) { return data_dir / "cloud"; }

struct SpillMeta {
  int64_t started_at_ms = 0;  // wall clock, Unix milliseconds
  bool mic_only = false;
};

class Spill {
 public:
  // Makes "rec-<started>-XXXXXX" under `root` with its meta file and lock.
  static Result<std::shared_ptr<Spill>> create(const std::filesystem::path& root, const SpillMeta& meta);
  ~Spill();
  Spill(const Spill&) = delete;
  Spill& operator=(const Spill&) = delete;

  Status append_segment(const transcribe::Segment& segment);
  Status append_audio(std::span<const float> samples_16k);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  Spill() = default;
  std::mutex mutex_;
  std::filesystem::path folder_;
  int lock_fd_ = -1;
  int segments_fd_ = -1;
  int audio_fd_ = -1;
};

// Handed out by a completed stop: the folder stays while this lives (until
// the meeting is saved) and is removed when it is dropped.
class SpillFolder {
 public:
  explicit SpillFolder(std::shared_ptr<Spill> spill) : spill_(std::move(spill)) {}
  ~SpillFolder();
  SpillFolder(const SpillFolder&) = delete;
  SpillFolder& operator=(const SpillFolder&) = delete;
  const std::filesystem::path& folder() const { return spill_->folder(); }

 private:
  std::shared_ptr<Spill> spill_;
};

struct RecoveredRecording {
  std::string meeting_id;
  std::string title;
  std::size_t segments = 0;
  std::optional<std::filesystem::path> wav;  // in the recordings folder
  std::filesystem::path spill;               // the folder it came from (now gone)
};

// "Meeting · Dec 17 (recovered)", or "Voice memo · ..." for a memo; the date
// in local time.
std::string recovered_title(const SpillMeta& meta);

// Stores each folder left under `root` as a meeting (segments sorted by
// start, empty or torn lines skipped), keeps its audio as
// "rec-<started>.wav" in `recordings_dir`, then removes the folder. A folder
// still locked by a running recording is left alone. One result per folder
// tried; a failed one stays for the next start.
std::vector<Result<RecoveredRecording>> recover_spills(const std::filesystem::path& root, store::Database& db,
                                                       const std::filesystem::path& save_root,
                                                       const std::filesystem::path& captures_dir,
                                                       const std::filesystem::path& recordings_dir);

// 16 kHz mono PCM, 16 bits: each sample clamped to [-1, 1] and scaled by
// 32767, truncated. Written whole (temporary file, then renamed).
Status write_wav_16k(const std::filesystem::path& path, std::span<const float> samples_16k);

}  // namespace recording
