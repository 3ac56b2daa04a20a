// The crash-safe copy of a recording (a folder per recording: "meta.json",
// "segments.jsonl" (the live lines and, after each chunk, how far each
// source is transcribed), "audio.f32" and "system.f32" raw 16 kHz floats of
// the microphone and the computer's sound, "lock"; after a stop
// "final.jsonl", the finished transcript, and "unfinished" when its drain
// gave up; "notes.md", the live-notes draft; "saved", the id of the meeting
// committed from it; "wav", the name of its kept audio; "attempts", how
// often a start tried it) and its recovery into a stored meeting.
//
// Recovery reads files that anyone with access to the data folder could
// have planted: no link is followed, only plain files are read, each within
// a size bound, and a folder that fails twice is set aside.
#include "audio/recording/spill.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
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

constexpr std::size_t kSmallFileBytes = 64 * 1024;
constexpr std::size_t kNotesBytes = 8 * 1024 * 1024;
constexpr std::size_t kLinesBytes = 64 * 1024 * 1024;
// Four hours of one track: the longest recording the app takes in.
constexpr std::size_t kTrackBytes = std::size_t{4} * 3600 * 16000 * sizeof(float);
constexpr int kAttemptsBeforeSetAside = 2;

// A spill file, whole: none when it is missing. Opened without following a
// link and without waiting (a FIFO or device would block a start), and
// refused unless it is a plain file within `cap` bytes.
Result<std::optional<std::string>> read_spill_file(const std::filesystem::path& path, std::size_t cap) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return core::fail("could not open " + path.filename().string() + ": " + system_text());
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return core::fail("could not read " + path.filename().string() + ": " + system_text());
  if (!S_ISREG(info.st_mode)) return core::fail(path.filename().string() + " is not a plain file");
  if (static_cast<uint64_t>(info.st_size) > cap)
    return core::fail(path.filename().string() + " is larger than " + std::to_string(cap) + " bytes");
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::fail("could not read " + path.filename().string() + ": " + system_text());
    if (n == 0) break;  // shrank meanwhile
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return std::optional<std::string>(std::move(bytes));
}

Result<SpillMeta> read_meta(const std::filesystem::path& folder) {
  SpillMeta meta;
  // The folder name carries the start time too, should the meta file be lost.
  const std::string name = folder.filename().string();
  if (name.rfind("rec-", 0) == 0) {
    try {
      meta.started_at_ms = std::stoll(name.substr(4));
    } catch (...) {
    }
  }
  auto text = read_spill_file(folder / "meta.json", kSmallFileBytes);
  // A meta file that is not a plain file (a folder, say) is as good as lost.
  if (text && *text) {
    auto json = Json::parse(**text, nullptr, false);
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

// The lines of a segments file and how far each source was transcribed
// (progress lines {"source", "done_ms"} the live worker writes after each
// chunk).
struct SpilledLines {
  std::vector<transcribe::Segment> segments;
  std::map<std::string, int64_t> done_ms;
};

Result<SpilledLines> read_lines(const std::filesystem::path& file) {
  SpilledLines lines;
  auto text = TRY(read_spill_file(file, kLinesBytes));
  if (!text) return lines;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    // A line cut short by the crash does not parse and is left out.
    auto json = Json::parse(line, nullptr, false);
    if (json.is_discarded()) continue;
    if (json.is_object() && json.contains("done_ms") && json["done_ms"].is_number_integer() &&
        json.contains("source") && json["source"].is_string()) {
      auto& done = lines.done_ms[json["source"].get<std::string>()];
      done = std::max(done, json["done_ms"].get<int64_t>());
      continue;
    }
    if (auto segment = transcribe::Segment::from_json(json)) lines.segments.push_back(std::move(*segment));
  }
  std::stable_sort(lines.segments.begin(), lines.segments.end(),
                   [](const auto& a, const auto& b) { return a.t0_ms < b.t0_ms; });
  return lines;
}

// A track's samples; a torn last sample is left out.
Result<std::vector<float>> read_track(const std::filesystem::path& file) {
  auto bytes = TRY(read_spill_file(file, kTrackBytes));
  if (!bytes) return std::vector<float>();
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
  for (int fd : {segments_fd_, audio_fd_, system_fd_, lock_fd_})
    if (fd >= 0) ::close(fd);
}

Status Spill::append_segment(const transcribe::Segment& segment) {
  const std::string line = segment.to_json().dump() + "\n";
  std::lock_guard held(mutex_);
  return write_all_fd(segments_fd_, line.data(), line.size());
}

Status Spill::append_chunk(const std::vector<transcribe::Segment>& segments, const std::string& source,
                           int64_t done_ms) {
  std::string lines;
  for (const auto& segment : segments) lines += segment.to_json().dump() + "\n";
  lines += Json{{"source", source}, {"done_ms", done_ms}}.dump() + "\n";
  std::lock_guard held(mutex_);
  return write_all_fd(segments_fd_, lines.data(), lines.size());
}

Status Spill::append_audio(std::span<const float> samples_16k, Track track) {
  if (samples_16k.empty()) return {};
  std::lock_guard held(mutex_);
  int fd = audio_fd_;
  if (track == Track::system) {
    if (system_fd_ < 0) system_fd_ = open_append(folder_ / "system.f32");
    if (system_fd_ < 0) return core::fail(system_text());
    fd = system_fd_;
  }
  return write_all_fd(fd, samples_16k.data(), samples_16k.size_bytes());
}

Status SpillFolder::keep_final(const std::vector<transcribe::Segment>& segments) {
  std::string lines;
  for (const auto& segment : segments) lines += segment.to_json().dump() + "\n";
  return core::write_file_whole(spill_->folder() / "final.jsonl", lines);
}

Status SpillFolder::mark_unfinished() { return core::write_file_whole(spill_->folder() / "unfinished", ""); }

bool SpillFolder::saved_as(const std::string& meeting_id) {
  if (auto marked = core::write_file_whole(spill_->folder() / "saved", meeting_id); !marked)
    core::log::line("recording: ", "could not mark the crash-safe copy as saved: " + marked.error());
  std::error_code error;
  if (std::filesystem::exists(spill_->folder() / "unfinished", error)) return true;
  discard();
  return false;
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

bool is_system_side(const transcribe::Segment& segment) { return segment.speaker == "Others"; }

// Spilled audio of each track after what is transcribed: the progress lines
// of its source, else the end of its last line. Only audio that holds
// speech is handed back.
std::vector<UntranscribedAudio> find_tails(const SpilledLines& lines, const std::vector<transcribe::Segment>& kept,
                                           const std::vector<float>& mic, const std::vector<float>& system) {
  std::vector<UntranscribedAudio> tails;
  const std::pair<const char*, const std::vector<float>*> tracks[] = {{"Me", &mic}, {"Others", &system}};
  for (const auto& [speaker, audio] : tracks) {
    const bool system_side = std::string_view(speaker) == "Others";
    int64_t covered_ms = 0;
    if (auto done = lines.done_ms.find(speaker); done != lines.done_ms.end()) covered_ms = done->second;
    for (const auto* list : {&lines.segments, &kept})
      for (const auto& segment : *list)
        if (is_system_side(segment) == system_side) covered_ms = std::max<int64_t>(covered_ms, segment.t1_ms);
    const auto from = static_cast<std::size_t>(std::max<int64_t>(0, covered_ms)) * 16;
    if (from >= audio->size()) continue;
    std::vector<float> tail(audio->begin() + static_cast<std::ptrdiff_t>(from), audio->end());
    if (!audio::has_speech(tail, audio::kSpeechThreshold)) continue;
    tails.push_back({speaker, covered_ms, std::move(tail)});
  }
  return tails;
}

// The meeting id a folder was committed as, when that meeting exists.
Result<std::optional<std::string>> committed_meeting(const std::filesystem::path& folder, store::Database& db) {
  auto id = TRY(read_spill_file(folder / "saved", kSmallFileBytes));
  if (!id || id->empty()) return std::optional<std::string>();
  if (!store::get_meeting(db, *id)) return std::optional<std::string>();
  return id;
}

bool has_marker(const std::filesystem::path& folder, const char* name) {
  std::error_code error;
  return std::filesystem::symlink_status(folder / name, error).type() == std::filesystem::file_type::regular;
}

// The kept WAV of a committed folder, when it names a file in the
// recordings folder.
std::optional<std::filesystem::path> kept_wav(const std::filesystem::path& folder,
                                              const std::filesystem::path& recordings_dir) {
  auto name = read_spill_file(folder / "wav", kSmallFileBytes);
  if (!name || !*name || (*name)->empty() || (*name)->find('/') != std::string::npos || **name == "." ||
      **name == "..")
    return std::nullopt;
  return recordings_dir / **name;
}

struct SpillContents {
  SpillMeta meta;
  SpilledLines live;
  std::optional<SpilledLines> final;  // the stop's transcript
  std::vector<float> mic, system;
};

Result<SpillContents> read_contents(const std::filesystem::path& folder) {
  SpillContents contents;
  contents.meta = TRY(read_meta(folder));
  contents.live = TRY(read_lines(folder / "segments.jsonl"));
  if (auto final_text = TRY(read_spill_file(folder / "final.jsonl", kLinesBytes)))
    contents.final = TRY(read_lines(folder / "final.jsonl"));
  contents.mic = TRY(read_track(folder / "audio.f32"));
  contents.system = TRY(read_track(folder / "system.f32"));
  return contents;
}

// Stores one folder whose lock the caller holds. Nothing when nothing was
// heard.
Result<std::optional<RecoveryOutcome>> recover_folder(const std::filesystem::path& folder, store::Database& db,
                                                      const std::filesystem::path& save_root,
                                                      const std::filesystem::path& captures_dir,
                                                      const std::filesystem::path& recordings_dir,
                                                      const RecoveryOptions& options) {
  if (auto id = TRY(committed_meeting(folder, db))) {
    if (has_marker(folder, "unfinished")) {
      auto contents = TRY(read_contents(folder));
      RecoveredRecording resumed;
      resumed.meeting_id = *id;
      resumed.spill = folder;
      resumed.meta = contents.meta;
      resumed.resumed = true;
      resumed.wav = kept_wav(folder, recordings_dir);
      const auto& kept = contents.final ? contents.final->segments : contents.live.segments;
      if (contents.meta.local_transcribe) resumed.tails = find_tails(contents.live, kept, contents.mic, contents.system);
      if (auto meeting = store::get_meeting(db, *id)) resumed.title = meeting->title;
      if (!resumed.tails.empty()) return RecoveryOutcome{std::move(resumed)};
    }
    return RecoveryOutcome{SkippedSpill{folder, "its meeting " + *id + " was already saved"}};
  }
  auto contents = TRY(read_contents(folder));
  const SpillMeta& meta = contents.meta;
  const bool finished = contents.final && !contents.final->segments.empty();
  auto segments = finished ? contents.final->segments : contents.live.segments;
  const std::string notes = TRY(read_spill_file(folder / "notes.md", kNotesBytes)).value_or("");
  RecoveredRecording recovered;
  recovered.spill = folder;
  recovered.meta = meta;
  // Nothing was heard (a start that failed, silence only): no meeting.
  if (segments.empty() && notes.empty() && !audio::has_speech(contents.mic, audio::kSpeechThreshold) &&
      !audio::has_speech(contents.system, audio::kSpeechThreshold))
    return std::nullopt;

  // A meeting with the computer's sound keeps "Me" and "Others", as at a stop.
  if (!finished && !meta.mic_only && contents.system.empty())
    separate_speakers(segments, contents.mic, options.separation);
  // Cloud transcription happens from the kept audio, not here.
  if (meta.local_transcribe) recovered.tails = find_tails(contents.live, segments, contents.mic, contents.system);
  std::error_code error;
  // The microphone, as the stop for cloud transcription keeps it.
  if (!contents.mic.empty()) {
    std::filesystem::create_directories(recordings_dir, error);
    if (error) return core::fail("could not create " + recordings_dir.string() + ": " + error.message());
    auto wav = free_wav_path(recordings_dir, meta.started_at_ms);
    TRY_VOID(write_wav_16k(wav, contents.mic));
    recovered.wav = wav;
  }
  // Words still to add: the folder stays, marked, until they are in.
  if (!recovered.tails.empty()) {
    auto marked = core::write_file_whole(folder / "unfinished", "");
    if (marked && recovered.wav) marked = core::write_file_whole(folder / "wav", recovered.wav->filename().string());
    if (!marked) {
      if (recovered.wav) std::filesystem::remove(*recovered.wav, error);
      return core::fail("could not mark the crash-safe copy: " + marked.error());
    }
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
  recovered.notes = notes;
  // Committed: a crash from here on finds the marker, not a second meeting.
  (void)core::write_file_whole(folder / "saved", stored->id);
  return RecoveryOutcome{std::move(recovered)};
}

int read_attempts(const std::filesystem::path& folder) {
  auto text = read_spill_file(folder / "attempts", kSmallFileBytes);
  if (!text || !*text) return 0;
  try {
    return std::stoi(**text);
  } catch (...) {
    return kAttemptsBeforeSetAside;
  }
}

// Out of the way of every later start, kept for a person to look at.
std::string set_aside(const std::filesystem::path& folder) {
  const auto damaged = folder.parent_path() / "damaged";
  std::error_code error;
  std::filesystem::create_directories(damaged, error);
  auto target = damaged / folder.filename();
  for (int n = 1; std::filesystem::symlink_status(target, error).type() != std::filesystem::file_type::not_found; ++n)
    target = damaged / (folder.filename().string() + "-" + std::to_string(n));
  std::filesystem::rename(folder, target, error);
  if (error) return "; could not set it aside: " + error.message();
  return "; set aside in " + target.string();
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
    int lock_fd = ::open((folder / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat info {};
    if (lock_fd < 0 || ::fstat(lock_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      if (lock_fd >= 0) ::close(lock_fd);
      results.push_back(core::fail("its lock is not a plain file (" + folder.string() + ")" + set_aside(folder)));
      continue;
    }
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(lock_fd);  // its recording still runs
      continue;
    }
    // Counted before the try: a start that dies while reading the folder
    // counts too, so no folder can stop every start.
    const int attempts = read_attempts(folder) + 1;
    Result<std::optional<RecoveryOutcome>> outcome = core::fail("it failed twice before");
    if (attempts <= kAttemptsBeforeSetAside) {
      (void)core::write_file_whole(folder / "attempts", std::to_string(attempts));
      try {
        outcome = recover_folder(folder, db, save_root, captures_dir, recordings_dir, options);
      } catch (const std::exception& e) {
        outcome = core::fail(std::string("could not read the crash-safe copy: ") + e.what());
      }
    }
    const auto* recovered = outcome && *outcome ? std::get_if<RecoveredRecording>(&**outcome) : nullptr;
    if (outcome && (!recovered || recovered->tails.empty())) std::filesystem::remove_all(folder, error);
    else if (outcome) std::filesystem::remove(folder / "attempts", error);
    ::close(lock_fd);
    if (!outcome) {
      std::string text = outcome.error() + " (" + folder.string() + ")";
      if (attempts >= kAttemptsBeforeSetAside) text += set_aside(folder);
      results.push_back(core::fail(std::move(text)));
    } else if (*outcome) {
      results.push_back(std::move(**outcome));
    }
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
  auto* recovered = outcome ? std::get_if<RecoveredRecording>(&*outcome) : nullptr;
  if (!recovered || recovered->tails.empty()) std::filesystem::remove_all(spill.folder(), ignored);
  if (!outcome) return RecoveredRecording{.spill = spill.folder()};
  if (auto* skipped = std::get_if<SkippedSpill>(&*outcome)) return core::fail(skipped->reason);
  return std::get<RecoveredRecording>(std::move(*outcome));
}

Result<RecoveredRecording> late_work(const SpillFolder& spill, const std::string& meeting_id) {
  const auto& folder = spill.folder();
  auto contents = TRY(read_contents(folder));
  RecoveredRecording late;
  late.meeting_id = meeting_id;
  late.spill = folder;
  late.meta = contents.meta;
  late.resumed = true;
  const auto& kept = contents.final ? contents.final->segments : contents.live.segments;
  if (contents.meta.local_transcribe) late.tails = find_tails(contents.live, kept, contents.mic, contents.system);
  return late;
}

void merge_lines(std::vector<transcribe::Segment>& stored, const std::vector<transcribe::Segment>& added) {
  for (const auto& line : added)
    if (std::find(stored.begin(), stored.end(), line) == stored.end()) stored.push_back(line);
  std::stable_sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.t0_ms < b.t0_ms; });
}

}  // namespace recording
