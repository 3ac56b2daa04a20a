// The crash-safe copy of a recording (a folder per recording: "meta.json",
// "segments.jsonl", "audio.f32" raw 16 kHz floats, "lock"; after a stop
// "final.jsonl", the finished transcript; "notes.md", the live-notes draft;
// "saved", the id of the meeting committed from it) and its recovery into a
// stored meeting at the next start.
#include "audio/recording/spill.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "audio/audio.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "storage/meetings.hpp"

namespace recording {
namespace {

static_assert(std::endian::native == std::endian::little, "the spill keeps samples as little-endian floats");

std::string system_text() { return std::strerror(errno); }

Status write_all_fd(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(system_text());
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  // On disk before the next chunk: a power cut keeps all but the last one.
  if (::fdatasync(fd) != 0) return core::fail(system_text());
  return {};
}

int open_append(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

SpillMeta read_meta(const std::filesystem::path& folder) {
  SpillMeta meta;
  // The folder name carries the start time too, should the meta file be lost.
  const std::string name = folder.filename().string();
  if (name.rfind("rec-", 0) == 0) {
    try {
      meta.started_at_ms = std::stoll(name.substr(4));
    } catch (...) {
    }
  }
  if (auto text = read_file(folder / "meta.json")) {
    auto json = Json::parse(*text, nullptr, false);
    if (json.is_object()) {
      if (json.contains("started_at_ms") && json["started_at_ms"].is_number_integer())
        meta.started_at_ms = json["started_at_ms"].get<int64_t>();
      if (json.contains("mic_only") && json["mic_only"].is_boolean()) meta.mic_only = json["mic_only"].get<bool>();
      if (json.contains("local_transcribe") && json["local_transcribe"].is_boolean())
        meta.local_transcribe = json["local_transcribe"].get<bool>();
      if (json.contains("engine_id") && json["engine_id"].is_string())
        meta.engine_id = json["engine_id"].get<std::string>();
    }
  }
  return meta;
}

std::vector<transcribe::Segment> read_segments(const std::filesystem::path& file) {
  std::vector<transcribe::Segment> segments;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // A line cut short by the crash does not parse and is left out.
    auto json = Json::parse(line, nullptr, false);
    if (json.is_discarded()) continue;
    if (auto segment = transcribe::Segment::from_json(json)) segments.push_back(std::move(*segment));
  }
  std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) { return a.t0_ms < b.t0_ms; });
  return segments;
}

std::vector<float> read_audio(const std::filesystem::path& file) {
  auto bytes = read_file(file);
  if (!bytes) return {};
  std::vector<float> samples(bytes->size() / sizeof(float));
  if (!samples.empty()) std::memcpy(samples.data(), bytes->data(), samples.size() * sizeof(float));
  return samples;
}

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

std::filesystem::path free_wav_path(const std::filesystem::path& dir, int64_t started_at_ms) {
  const std::string stem = "rec-" + std::to_string(started_at_ms);
  auto path = dir / (stem + ".wav");
  for (int n = 1; std::filesystem::exists(path); ++n) path = dir / (stem + "-" + std::to_string(n) + ".wav");
  return path;
}

}  // namespace

Result<std::shared_ptr<Spill>> Spill::create(const std::filesystem::path& root, const SpillMeta& meta) {
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) return core::fail("could not create " + root.string() + ": " + error.message());
  std::string pattern = (root / ("rec-" + std::to_string(meta.started_at_ms) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return core::fail("could not create a spill folder: " + system_text());

  std::shared_ptr<Spill> spill(new Spill());
  spill->folder_ = pattern;
  // The lock first: recovery never takes a folder whose recording still runs.
  spill->lock_fd_ = ::open((spill->folder_ / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (spill->lock_fd_ < 0 || ::flock(spill->lock_fd_, LOCK_EX | LOCK_NB) != 0)
    return core::fail("could not lock the spill folder: " + system_text());

  const std::string meta_text = Json{{"started_at_ms", meta.started_at_ms},
                                     {"mic_only", meta.mic_only},
                                     {"local_transcribe", meta.local_transcribe},
                                     {"engine_id", meta.engine_id}}
                                    .dump() + "\n";
  int meta_fd = open_append(spill->folder_ / "meta.json");
  if (meta_fd < 0) return core::fail("could not write the spill folder: " + system_text());
  auto written = write_all_fd(meta_fd, meta_text.data(), meta_text.size());
  ::close(meta_fd);
  if (!written) return core::fail("could not write the spill folder: " + written.error());

  spill->segments_fd_ = open_append(spill->folder_ / "segments.jsonl");
  spill->audio_fd_ = open_append(spill->folder_ / "audio.f32");
  if (spill->segments_fd_ < 0 || spill->audio_fd_ < 0)
    return core::fail("could not write the spill folder: " + system_text());
  return spill;
}

Spill::~Spill() {
  for (int fd : {segments_fd_, audio_fd_, lock_fd_})
    if (fd >= 0) ::close(fd);
}

Status Spill::append_segment(const transcribe::Segment& segment) {
  const std::string line = segment.to_json().dump() + "\n";
  std::lock_guard held(mutex_);
  return write_all_fd(segments_fd_, line.data(), line.size());
}

Status Spill::append_audio(std::span<const float> samples_16k) {
  if (samples_16k.empty()) return {};
  std::lock_guard held(mutex_);
  return write_all_fd(audio_fd_, samples_16k.data(), samples_16k.size_bytes());
}

Status SpillFolder::keep_final(const std::vector<transcribe::Segment>& segments) {
  std::string lines;
  for (const auto& segment : segments) lines += segment.to_json().dump() + "\n";
  return core::write_file_whole(spill_->folder() / "final.jsonl", lines);
}

void SpillFolder::saved_as(const std::string& meeting_id) {
  if (auto marked = core::write_file_whole(spill_->folder() / "saved", meeting_id); !marked)
    core::log::line("recording: ", "could not mark the crash-safe copy as saved: " + marked.error());
  discard();
}

void SpillFolder::discard() {
  std::error_code ignored;
  std::filesystem::remove_all(spill_->folder(), ignored);
}

Status keep_notes_draft(const std::filesystem::path& folder, const std::string& notes) {
  return core::write_file_whole(folder / "notes.md", notes);
}

std::string recovered_title(const SpillMeta& meta) {
  const std::time_t seconds = static_cast<std::time_t>(meta.started_at_ms / 1000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string date = std::string(kMonths[local.tm_mon % 12]) + " " + std::to_string(local.tm_mday);
  return std::string(meta.mic_only ? "Voice memo · " : "Meeting · ") + date + " (recovered)";
}

Status write_wav_16k(const std::filesystem::path& path, std::span<const float> samples_16k) {
  const uint32_t data_bytes = static_cast<uint32_t>(samples_16k.size() * 2);
  std::string out;
  out.reserve(44 + data_bytes);
  out += "RIFF";
  put_u32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);  // PCM
  put_u16(out, 1);  // mono
  put_u32(out, 16000);
  put_u32(out, 16000 * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data_bytes);
  for (float x : samples_16k) {
    const float clamped = std::clamp(x, -1.0f, 1.0f);
    const auto value = static_cast<int32_t>(clamped * 32767.0f);
    put_u16(out, static_cast<uint16_t>(static_cast<int16_t>(std::clamp(value, -32768, 32767))));
  }

  auto temp = path;
  temp += ".part";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return core::fail("could not write " + temp.string() + ": " + system_text());
  auto written = write_all_fd(fd, out.data(), out.size());
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    return core::fail("could not write " + temp.string() + ": " + written.error());
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    auto text = system_text();
    ::unlink(temp.c_str());
    return core::fail("could not write " + path.string() + ": " + text);
  }
  return {};
}

namespace {

// The separation a stop runs on a microphone-only meeting: relabel "Me" by
// voice when two or more speakers are heard. A recording that had the
// computer's sound ("Others" lines) keeps its two labels, as at a stop.
void separate_speakers(std::vector<transcribe::Segment>& segments, const std::vector<float>& audio,
                       const diarize::Factories& factories) {
  if (!factories.diarizer || audio.size() < 16000 || segments.empty()) return;
  for (const auto& segment : segments)
    if (segment.speaker != "Me") return;
  auto diarizer = factories.diarizer();
  if (!diarizer || !*diarizer) return;
  auto turns = (*diarizer)->compute(audio);
  if (!turns) return;
  std::set<int32_t> clusters;
  for (const auto& turn : *turns) clusters.insert(turn.speaker);
  if (clusters.size() < 2) return;
  diarize::relabel(segments, *turns, "Speaker ", "Me");
}

// Spilled audio after the last line that holds speech: the part the live
// worker had not transcribed when the recording ended.
void find_tail(const std::vector<transcribe::Segment>& segments, const std::vector<float>& audio,
               RecoveredRecording& recovered) {
  int64_t covered_ms = 0;
  for (const auto& segment : segments) covered_ms = std::max<int64_t>(covered_ms, segment.t1_ms);
  const auto from = static_cast<std::size_t>(std::max<int64_t>(0, covered_ms) * 16);
  if (from >= audio.size()) return;
  std::vector<float> tail(audio.begin() + static_cast<std::ptrdiff_t>(from), audio.end());
  if (!audio::has_speech(tail, audio::kSpeechThreshold)) return;
  recovered.tail = std::move(tail);
  recovered.tail_offset_ms = covered_ms;
}

// The meeting id a folder was committed as, when that meeting exists.
std::optional<std::string> committed_meeting(const std::filesystem::path& folder, store::Database& db) {
  auto id = read_file(folder / "saved");
  if (!id || id->empty()) return std::nullopt;
  if (!store::get_meeting(db, *id)) return std::nullopt;
  return id;
}

// Stores one folder whose lock the caller holds. Nothing when nothing was
// heard.
Result<std::optional<RecoveryOutcome>> recover_folder(const std::filesystem::path& folder, store::Database& db,
                                                      const std::filesystem::path& save_root,
                                                      const std::filesystem::path& captures_dir,
                                                      const std::filesystem::path& recordings_dir,
                                                      const RecoveryOptions& options) {
  if (auto id = committed_meeting(folder, db))
    return RecoveryOutcome{SkippedSpill{folder, "its meeting " + *id + " was already saved"}};
  const SpillMeta meta = read_meta(folder);
  std::error_code error;
  const bool finished = std::filesystem::exists(folder / "final.jsonl", error);
  auto segments = read_segments(folder / (finished ? "final.jsonl" : "segments.jsonl"));
  if (finished && segments.empty()) segments = read_segments(folder / "segments.jsonl");
  auto audio = read_audio(folder / "audio.f32");
  const std::string notes = read_file(folder / "notes.md").value_or("");
  RecoveredRecording recovered;
  recovered.spill = folder;
  recovered.meta = meta;
  // Nothing was heard (a start that failed, silence only): no meeting.
  if (segments.empty() && notes.empty() && !audio::has_speech(audio, audio::kSpeechThreshold)) return std::nullopt;

  if (!finished && !meta.mic_only) separate_speakers(segments, audio, options.separation);
  // Cloud transcription happens from the kept audio, not here.
  if (meta.local_transcribe) find_tail(segments, audio, recovered);
  if (!audio.empty()) {
    std::filesystem::create_directories(recordings_dir, error);
    if (error) return core::fail("could not create " + recordings_dir.string() + ": " + error.message());
    auto wav = free_wav_path(recordings_dir, meta.started_at_ms);
    TRY_VOID(write_wav_16k(wav, audio));
    recovered.wav = wav;
  }
  store::SaveMeetingInput input;
  input.title = recovered_title(meta);
  input.segments = std::move(segments);
  input.notes = notes;
  auto stored = store::insert_meeting(db, input, save_root, captures_dir);
  if (!stored) {
    // Tried again at the next start; no second copy of the audio.
    if (recovered.wav) std::filesystem::remove(*recovered.wav, error);
    return core::fail("could not store the recovered recording: " + stored.error());
  }
  recovered.meeting_id = stored->id;
  recovered.title = stored->title;
  recovered.segments = stored->segments.size();
  // Committed: a crash from here on finds the marker, not a second meeting.
  (void)core::write_file_whole(folder / "saved", stored->id);
  return RecoveryOutcome{std::move(recovered)};
}

}  // namespace

std::vector<Result<RecoveryOutcome>> recover_spills(const std::filesystem::path& root, store::Database& db,
                                                    const std::filesystem::path& save_root,
                                                    const std::filesystem::path& captures_dir,
                                                    const std::filesystem::path& recordings_dir,
                                                    const RecoveryOptions& options) {
  std::vector<Result<RecoveryOutcome>> results;
  std::error_code error;
  if (!std::filesystem::is_directory(root, error)) return results;
  std::vector<std::filesystem::path> folders;
  for (const auto& entry : std::filesystem::directory_iterator(root, error))
    if (entry.is_directory() && !entry.is_symlink() && entry.path().filename().string().rfind("rec-", 0) == 0)
      folders.push_back(entry.path());
  std::sort(folders.begin(), folders.end());

  for (const auto& folder : folders) {
    int lock_fd = ::open((folder / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) continue;
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(lock_fd);  // its recording still runs
      continue;
    }
    Result<std::optional<RecoveryOutcome>> outcome = core::fail("unknown failure");
    try {
      outcome = recover_folder(folder, db, save_root, captures_dir, recordings_dir, options);
    } catch (const std::exception& e) {
      outcome = core::fail(std::string("could not read the crash-safe copy: ") + e.what());
    }
    if (outcome) std::filesystem::remove_all(folder, error);
    ::close(lock_fd);
    if (!outcome) results.push_back(core::fail(outcome.error() + " (" + folder.string() + ")"));
    else if (*outcome) results.push_back(std::move(**outcome));
  }
  return results;
}

Result<RecoveredRecording> store_stopped_recording(const SpillFolder& spill, store::Database& db,
                                                   const std::filesystem::path& save_root,
                                                   const std::filesystem::path& captures_dir,
                                                   const std::filesystem::path& recordings_dir,
                                                   const RecoveryOptions& options) {
  auto outcome = TRY(recover_folder(spill.folder(), db, save_root, captures_dir, recordings_dir, options));
  std::error_code ignored;
  std::filesystem::remove_all(spill.folder(), ignored);
  if (!outcome) return RecoveredRecording{.spill = spill.folder()};
  if (auto* skipped = std::get_if<SkippedSpill>(&*outcome)) return core::fail(skipped->reason);
  return std::get<RecoveredRecording>(std::move(*outcome));
}

}  // namespace recording
