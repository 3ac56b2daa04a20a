// The computer's own sound during a recording: `SystemAudio` runs the helper
// `sonvel-systemaudio`, checks its header line and reads its raw float
// samples into a shared mono buffer, the source "Others".
//
//   auto tap = system_tap::SystemAudio::start(paused, {.helper = path});
//   if (tap) { ... (*tap)->buffer() ...; (*tap)->stop(); }
//
// Every failure only means "no system audio": start answers none. start and
// stop run on the recorder's caller; the reader runs on its own thread,
// which also spawns the helper, so the helper's parent-death signal fires
// only when the reader is gone.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/guarded.hpp"
#include "core/process.hpp"

namespace system_tap {

inline constexpr std::string_view kHelperName = "sonvel-systemaudio";

using SampleBuffer = core::Guarded<std::vector<float>>;
using Flag = std::shared_ptr<std::atomic<bool>>;

struct Header {
  uint32_t sample_rate = 0;
  uint32_t channels = 0;
};

// "SONVEL_AUDIO <rate> <channels>" with any white space, extra fields
// ignored; both numbers above 0 (channels at most 64). None otherwise.
std::optional<Header> parse_header(std::string_view line);

// Turns raw little-endian float bytes into mono, carrying an incomplete
// frame (not only an incomplete sample) into the next read.
class FrameDecoder {
 public:
  explicit FrameDecoder(uint32_t channels) : channels_(channels) {}
  // Whole frames of carry + bytes, downmixed; the rest is kept.
  std::vector<float> decode(std::string_view bytes);
  std::size_t carried() const { return carry_.size(); }

 private:
  uint32_t channels_;
  std::string carry_;
};

// Leftover helpers of an earlier run: processes of user `uid` whose
// executable is named `sonvel-systemaudio` and whose parent is 1. `proc`
// is the /proc folder (tests pass a fake tree).
std::vector<pid_t> find_orphans(const std::filesystem::path& proc, uid_t uid);

struct Options {
  std::optional<std::filesystem::path> helper;  // none: the helper is missing
  std::filesystem::path proc = "/proc";
  std::chrono::milliseconds header_wait{3000};
  std::chrono::milliseconds term_grace{1500};
  // Sends a signal to an orphan; tests record instead.
  std::function<void(pid_t)> end_orphan;
};

// Ends the helper: SIGTERM, then SIGKILL after `grace`.
void terminate_child(core::process::Child& child, std::chrono::milliseconds grace);

class SystemAudio {
 public:
  // None when the helper is missing, does not start, stays silent past the
  // header wait or writes a bad header. `paused` drops samples while set.
  static std::optional<std::unique_ptr<SystemAudio>> start(Flag paused, Options options);

  ~SystemAudio();  // stops when not stopped
  SystemAudio(const SystemAudio&) = delete;
  SystemAudio& operator=(const SystemAudio&) = delete;

  // Ends the helper (SIGTERM, SIGKILL after the grace) and joins the reader.
  // Idempotent.
  void stop();

  std::shared_ptr<SampleBuffer> buffer() const { return buffer_; }
  uint32_t sample_rate() const { return sample_rate_; }
  uint32_t channels() const { return channels_; }

  struct Shared;

 private:
  SystemAudio() = default;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<SampleBuffer> buffer_;
  std::thread reader_;
  uint32_t sample_rate_ = 0;
  uint32_t channels_ = 0;
};

}  // namespace system_tap
