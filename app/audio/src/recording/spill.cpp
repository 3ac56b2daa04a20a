// The crash-safe copy of a recording (a folder per recording: "meta.json",
// "segments.jsonl", "audio.f32" raw 16 kHz floats, "lock") and its recovery
// into a stored meeting at the next start.
#include "audio/recording/spill.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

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

  const std::string meta_text =
      Json{{"started_at_ms", meta.started_at_ms}, {"mic_only", meta.mic_only}}.dump() + "\n";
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

SpillFolder::~SpillFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(spill_->folder(), ignored);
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

std::vector<Result<RecoveredRecording>> recover_spills(const std::filesystem::path& root, store::Database& db,
                                                       const std::filesystem::path& save_root,
                                                       const std::filesystem::path& captures_dir,
                                                       const std::filesystem::path& recordings_dir) {
  std::vector<Result<RecoveredRecording>> results;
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
    auto recover = [&]() -> Result<std::optional<RecoveredRecording>> {
      const SpillMeta meta = read_meta(folder);
      auto segments = read_segments(folder / "segments.jsonl");
      auto audio = read_audio(folder / "audio.f32");
      RecoveredRecording recovered;
      recovered.spill = folder;
      if (segments.empty() && audio.empty()) return std::nullopt;  // nothing was heard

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
      auto stored = store::insert_meeting(db, input, save_root, captures_dir);
      if (!stored) {
        // Tried again at the next start; no second copy of the audio.
        if (recovered.wav) std::filesystem::remove(*recovered.wav, error);
        return core::fail("could not store the recovered recording: " + stored.error());
      }
      recovered.meeting_id = stored->id;
      recovered.title = stored->title;
      recovered.segments = stored->segments.size();
      return recovered;
    };
    auto outcome = recover();
    if (outcome) std::filesystem::remove_all(folder, error);
    ::close(lock_fd);
    if (!outcome) results.push_back(core::fail(outcome.error()));
    else if (*outcome) results.push_back(std::move(**outcome));
  }
  return results;
}

}  // namespace recording
