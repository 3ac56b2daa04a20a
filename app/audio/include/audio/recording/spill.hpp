// The crash-safe copy of a running recording. While it records, every live
// segment (one JSON line), how far each source is transcribed, and the 16 kHz
// mono audio of both tracks (the microphone and the computer's sound) are
// appended to a folder of their own under the spill root and flushed after
// each chunk, so a crash, kill or power cut loses at most the last second. A
// saved meeting removes its folder, unless words are still to be
// transcribed from it; a folder left behind is stored as a meeting at the
// next start, and its untranscribed audio is transcribed into that meeting.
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
#include <variant>
#include <vector>

#include "audio/diarize.hpp"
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
  // How the recording was transcribed: on this computer with `engine_id`,
  // or (false) in the cloud after the stop, which needs the audio kept.
  bool local_transcribe = true;
  std::string engine_id = "whisper";
};

class Spill {
 public:
  // Makes "rec-<started>-XXXXXX" under `root` with its meta file and lock.
  static Result<std::shared_ptr<Spill>> create(const std::filesystem::path& root, const SpillMeta& meta);
  ~Spill();
  Spill(const Spill&) = delete;
  Spill& operator=(const Spill&) = delete;

  Status append_segment(const transcribe::Segment& segment);
  // One chunk's lines and, after them, that `source` ("Me", "Others") is
  // transcribed up to `done_ms`; one write.
  Status append_chunk(const std::vector<transcribe::Segment>& segments, const std::string& source, int64_t done_ms);
  enum class Track { microphone, system };
  Status append_audio(std::span<const float> samples_16k, Track track = Track::microphone);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  Spill() = default;
  std::mutex mutex_;
  std::filesystem::path folder_;
  int lock_fd_ = -1;
  int segments_fd_ = -1;
  int audio_fd_ = -1;
  int system_fd_ = -1;  // opened with the first system sample
};

// Handed out by a completed stop. Dropping it leaves the folder on disk (the
// next start stores it); only `saved_as` and `discard` remove it.
class SpillFolder {
 public:
  explicit SpillFolder(std::shared_ptr<Spill> spill) : spill_(std::move(spill)) {}
  SpillFolder(const SpillFolder&) = delete;
  SpillFolder& operator=(const SpillFolder&) = delete;
  const std::filesystem::path& folder() const { return spill_->folder(); }

  // The stop's finished transcript (speakers separated): what a later start
  // stores in place of the live lines.
  Status keep_final(const std::vector<transcribe::Segment>& segments);
  // The stop's drain gave up: the audio after the last progress line of each
  // source still needs its words.
  Status mark_unfinished();
  // After the meeting made from this recording is committed: a marker with
  // its id first (a crash before the removal is then not stored twice),
  // then the folder goes, unless it is unfinished: then it stays, locked by
  // this holder, until its words are added (`late_work`, then `discard`).
  // True when it stays.
  bool saved_as(const std::string& meeting_id);
  // The user chose to lose the recording, or nothing was recorded.
  void discard();

 private:
  std::shared_ptr<Spill> spill_;
};

// The live-notes draft of the recording whose spill is `folder`, written
// whole; stored with the meeting when the page never saves it.
Status keep_notes_draft(const std::filesystem::path& folder, const std::string& notes);

// Spilled audio of one track that no stored line covers yet (16 kHz mono,
// starting `offset_ms` into the recording), to be transcribed as `speaker`.
struct UntranscribedAudio {
  std::string speaker;  // "Me" or "Others"
  int64_t offset_ms = 0;
  std::vector<float> samples;
};

struct RecoveredRecording {
  std::string meeting_id;
  std::string title;
  std::size_t segments = 0;
  std::optional<std::filesystem::path> wav;  // in the recordings folder
  // The folder it came from: gone when `tails` is empty, else kept (marked
  // with the meeting) until the tails are in the meeting, so a quit before
  // then resumes the work at the next start.
  std::filesystem::path spill;
  std::vector<UntranscribedAudio> tails;
  // The meeting existed already (a stop whose drain gave up, or work a quit
  // interrupted): only the tails are new.
  bool resumed = false;
  std::string notes;  // the live-notes draft stored with the meeting
  SpillMeta meta;
  std::size_t tail_samples() const {
    std::size_t n = 0;
    for (const auto& t : tails) n += t.samples.size();
    return n;
  }
};

// What recovery may use besides the files: the speaker separation a normal
// stop runs (empty factories: none).
struct RecoveryOptions {
  diarize::Factories separation;
};

// "Meeting · Dec 17 (recovered)", or "Voice memo · ..." for a memo; the date
// in local time.
std::string recovered_title(const SpillMeta& meta);

// Stores each folder left under `root` as a meeting, then removes the
// folder (or keeps it, marked, while it has tails). The meeting holds the stop's finished transcript when the folder
// has one, else the live lines (sorted by start, empty or torn lines
// skipped) with the speakers separated as a stop does; and the live-notes
// draft. Its audio is kept as "rec-<started>.wav" in `recordings_dir`. A
// folder still locked by a running recording is left alone; one whose
// meeting was already committed is removed without a second meeting (its
// result says `skipped`), and one committed with words still to add gives
// its tails again (`resumed`). One result per folder tried; a failed one
// stays for the next start, and after its second failure it is moved to
// "damaged" under `root`. Spill files are read without following links or
// waiting on anything that is not a plain file, each within a size bound.
struct SkippedSpill {
  std::filesystem::path spill;
  std::string reason;
};
using RecoveryOutcome = std::variant<RecoveredRecording, SkippedSpill>;
std::vector<Result<RecoveryOutcome>> recover_spills(const std::filesystem::path& root, store::Database& db,
                                                    const std::filesystem::path& save_root,
                                                    const std::filesystem::path& captures_dir,
                                                    const std::filesystem::path& recordings_dir,
                                                    const RecoveryOptions& options = {});

// Stores the folder of a stopped recording this process still holds (its
// lock is ours), as recovery would, and removes the folder unless it has
// tails. For a stop that no page saved in time.
Result<RecoveredRecording> store_stopped_recording(const SpillFolder& spill, store::Database& db,
                                                   const std::filesystem::path& save_root,
                                                   const std::filesystem::path& captures_dir,
                                                   const std::filesystem::path& recordings_dir,
                                                   const RecoveryOptions& options = {});

// The tails of a folder this process holds that was saved as `meeting_id`
// while unfinished (`SpillFolder::saved_as` answered true).
Result<RecoveredRecording> late_work(const SpillFolder& spill, const std::string& meeting_id);

// Adds transcribed tail lines to a meeting's lines: sorted by start, a line
// already there (same times, text and speaker) not added twice, so work
// repeated after an interruption stores each line once.
void merge_lines(std::vector<transcribe::Segment>& stored, const std::vector<transcribe::Segment>& added);

// 16 kHz mono PCM, 16 bits: each sample clamped to [-1, 1] and scaled by
// 32767, truncated. Written whole (temporary file, then renamed).
Status write_wav_16k(const std::filesystem::path& path, std::span<const float> samples_16k);

}  // namespace recording
