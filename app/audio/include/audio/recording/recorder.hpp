// One running meeting recording: the microphone, optionally the computer's
// sound, a live transcription worker and a microphone-silence watchdog.
//
//   auto recorder = TRY(recording::Recorder::start(services, {.capture_system = true,
//                                                             .local_transcribe = true,
//                                                             .engine_id = "whisper"}));
//   recorder->set_paused(true);            // any thread
//   auto result = recorder->stop();        // a worker thread: it drains, then separates
//
// Threads: `start` waits up to 3 s for the microphone; `stop` and
// `stop_audio` block for the drain and the joins, so call them from a worker
// thread, never from the UI's thread. Only the first of the two stops does
// anything; the other then answers empty. A Recorder dropped without a stop
// ends its capture and threads as `stop_audio` does and keeps its spill
// folder, so the next start recovers what was heard. Events go out only
// while the Recorder lives: its end closes the way to `Services::emit`, so
// a thread left running past its join limit never reaches a sink that is
// gone. A stop's spill stays on disk until the meeting is saved from it.
//
// States: starting -> recording (pause and resume any number of times) ->
// stopping -> gone. `start` makes the first move, `stop`/`stop_audio` (or
// the destructor) the others.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/asr/engine.hpp"
#include "audio/audio.hpp"
#include "audio/diarize.hpp"
#include "audio/system_tap.hpp"
#include "audio/transcribe/segment.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace recording {

class SpillFolder;

// Sends one event to every window; called from the recording's threads.
using Emit = std::function<void(std::string_view event, const Json& payload)>;

// "capture://sources": {"mic", "system", "systemRequested"}.
struct SourcesEvent {
  bool mic = true;
  bool system = false;
  bool system_requested = false;
  Json to_json() const;
};

// "model://progress": {"downloaded", "total"}.
struct ProgressEvent {
  uint64_t downloaded = 0;
  uint64_t total = 0;
  Json to_json() const;
};

// Bytes of a model download so far and in all (0 when unknown).
using ProgressFn = std::function<void(uint64_t downloaded, uint64_t total)>;

struct CreatedEngine {
  std::unique_ptr<asr::AsrEngine> engine;
  std::optional<std::string> fallback_notice;  // for "asr://fallback"
};

// Called on the live worker with the engine id; may download a model and
// report its bytes through the callback.
using EngineFactory = std::function<Result<CreatedEngine>(const std::string& engine_id, const ProgressFn& progress)>;

// The whisper engine from `model_file` whatever id is asked for.
EngineFactory whisper_engine_factory(std::filesystem::path model_file);

// Every pause and limit of the recording; tests shrink them.
struct Timing {
  std::chrono::milliseconds mic_report_wait{3000};
  std::chrono::milliseconds mic_poll{100};
  std::chrono::milliseconds worker_idle{300};
  std::chrono::milliseconds watchdog_tick{1000};
  std::chrono::milliseconds drain_poll{250};
  // A drain gives up after this long without a chunk handed to the engine
  // (before the engine is ready: without model bytes arriving) ...
  std::chrono::milliseconds stall_limit{90'000};
  // ... or this long after the engine was ready and Stop was pressed.
  std::chrono::milliseconds drain_limit{600'000};
  std::chrono::milliseconds join_mic{3000};
  std::chrono::milliseconds join_worker{5000};
  std::chrono::milliseconds join_watchdog{2000};
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// What the recorder is built on. Tests put fakes here.
struct Services {
  Emit emit;
  // Null: the process-wide host (audio::input_host()).
  std::shared_ptr<audio::InputHost> input_host;
  EngineFactory create_engine;
  // The helper lookup's answer and the rest of the system-audio settings.
  system_tap::Options system_audio;
  diarize::Factories separation;
  // Where the crash-safe copy of the recording goes ("unsaved-recordings"
  // in the data folder); empty: none.
  std::filesystem::path spill_root;
  // Whether the operating system's own speech engine is available (only
  // changes the "preparing" message).
  std::function<bool()> apple_available;
  Timing timing;
};

// In the order the recording command passes them.
struct StartOptions {
  bool capture_system = false;
  bool local_transcribe = true;
  std::string engine_id = "whisper";
  asr::EngineBias bias;
  bool voiceprints = false;
  bool mic_only = false;
};

struct ClusterVoice {
  std::string label;  // "Speaker N", as relabel writes it
  std::vector<float> embedding;
};

struct StopResult {
  std::vector<transcribe::Segment> segments;  // sorted by t0_ms
  std::vector<ClusterVoice> voices;
  // Keeps the crash-safe copy until the meeting is saved; dropping it removes
  // the copy. Null when there was none.
  std::shared_ptr<SpillFolder> spill;
  // The drain gave up: `segments` is what was done, and the copy (marked)
  // holds the audio whose words are still to come.
  bool unfinished = false;
};

struct AudioResult {
  std::vector<float> samples;  // the microphone, mono
  uint32_t sample_rate = 0;
  std::shared_ptr<SpillFolder> spill;
};

class Recorder {
 public:
  // Errors: "no input (microphone) device found", "no default input
  // config: ...", the microphone's start failure ("unsupported sample
  // format: I32", "could not open microphone: ...", "could not start mic:
  // ..."), or a thread that could not be created. Nothing runs after a
  // failure.
  static Result<std::unique_ptr<Recorder>> start(Services services, StartOptions options);

  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Samples captured while paused are dropped by both sources.
  void set_paused(bool paused);
  bool paused() const;
  uint32_t mic_rate() const;
  bool has_system_audio() const;
  // The crash-safe copy's folder; none when this recording has no copy.
  std::optional<std::filesystem::path> spill_folder() const;

  // Ends capture, drains the live worker, separates the speakers of a
  // microphone-only meeting. Never fails.
  StopResult stop();
  // Ends capture and the threads within their limits; the microphone's
  // samples. Sends "recording://status" "stopped". Never fails.
  AudioResult stop_audio();

  struct Shared;

 private:
  Recorder() = default;
  std::shared_ptr<Shared> shared_;
};

// Joins `thread` if it ends within `limit`; otherwise leaves it running on
// its own (detached).
void join_timeout(std::thread thread, std::chrono::milliseconds limit);

// Waits until every thread join_timeout left running has ended, at most
// `limit`; false when some still run. A quit calls it before the app's
// state goes, so no abandoned worker runs into freed state.
bool wait_for_late_threads(std::chrono::milliseconds limit);

}  // namespace recording
