// Local model server client: drives the outside program `sonvel-llm` over
// JSON lines (load, generate, generate_stream), keeps one server with one
// model alive between requests, and stops it when the user unloads or
// deletes the model, a stream is cancelled, or it sits idle too long.
//
// Threads: generate/generate_stream run on the blocking pool, one at a time
// (the process lock); unload, running_model, models_dir and safe_model_file
// are called from the command thread and never wait for a generation; the
// idle monitor is a thread owned by the LlmState.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/events.hpp"
#include "core/guarded.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/result.hpp"

namespace local_llm {

// What the application provides: its data folder, the helper lookup and the
// event sink. Unset functions read as "unknown".
struct Host {
  std::function<Result<std::filesystem::path>()> app_data_dir;
  // sidecar::resolve(name, no build-time path)
  std::function<std::optional<std::filesystem::path>(std::string_view)> resolve_sidecar;
  // sidecar::bundled_path(name)
  std::function<std::optional<std::filesystem::path>(std::string_view)> bundled_path;
  // The shared model folder, adopting the files of the private one; when
  // unset or failing, the private "models" folder is used.
  std::function<Result<std::filesystem::path>(const std::filesystem::path& private_dir)> shared_models_dir;
  std::shared_ptr<core::EventSink> events;
};

// One running server with its loaded model. Dropping it kills the child.
struct LlmProc {
  std::string model;
  core::process::Child child;
};

// Milliseconds on a monotonic clock since the first use in this process.
std::uint64_t now_ms();

class LlmState {
 public:
  explicit LlmState(Host host);
  ~LlmState();  // stops the idle monitor, then the server
  LlmState(const LlmState&) = delete;
  LlmState& operator=(const LlmState&) = delete;

  Host host;
  core::Guarded<std::optional<LlmProc>> process;
  core::Guarded<std::optional<std::string>> loaded;
  std::atomic<std::uint64_t> last_used_ms{0};
  std::atomic<std::uint64_t> in_flight{0};

  // Raised by unload: a generation that sees it change gives up its server.
  std::atomic<std::uint64_t> unload_epoch{0};
  // The pid of the server that is starting or running, so that unload can
  // end it without waiting for the process lock. Cleared before reaping.
  core::Guarded<pid_t> live_pid{0};

  // Idle monitor (owned thread "llm-idle").
  void start_idle_monitor(std::uint64_t limit_ms, std::chrono::milliseconds period);

 private:
  std::thread monitor_;
  std::mutex monitor_mutex_;
  std::condition_variable monitor_wake_;
  bool monitor_stop_ = false;
};

inline constexpr std::string_view kServerName = "sonvel-llm";
// sonvel-llm is not part of this project: the development step is to put a
// build of it beside the executable.
inline constexpr std::string_view kDevBuildCommand = "install -m 755 <path to sonvel-llm> build/app/shell/sonvel-llm";

[[nodiscard]] Result<std::filesystem::path> models_dir(const Host& host);
[[nodiscard]] Status safe_model_file(std::string_view file);
std::optional<std::string> running_model(LlmState& state);
void set_loaded(LlmState& state, std::optional<std::string> file);

[[nodiscard]] Result<std::string> generate(LlmState& state, std::string_view file, const std::string& system,
                             const std::string& user, std::optional<std::uint32_t> max_tokens);

// Emits "llm://delta" {id, delta} per piece. A cancelled stream kills the
// server and returns what arrived, as a success.
[[nodiscard]] Result<std::string> generate_stream(LlmState& state, std::string_view file, const std::string& system,
                                    const std::string& user, std::optional<std::uint32_t> max_tokens,
                                    const std::atomic<bool>& cancel, const std::string& request_id);

// Stops the server and forgets the loaded model. Never waits for a running
// generation: that one is ended (its server killed) and reports
// "local model was unloaded".
void unload(LlmState& state);

// Internal steps, exposed for tests.
[[nodiscard]] Result<LlmProc> spawn_and_load(LlmState& state, std::string_view file);
struct SidecarResponse {
  bool ok = false;
  std::optional<std::string> content;
  std::optional<std::string> error;
  [[nodiscard]] static Result<SidecarResponse> from_json(const Json& j);
};

// Idle unload.
inline constexpr std::uint64_t kDefaultIdleSecs = 300;
// The setting "llm_idle_unload_secs" as stored (nullopt when absent).
std::uint64_t idle_unload_secs(const std::optional<std::string>& setting);
// Starts the monitor unless the limit is 0; first check after one period.
void spawn_idle_monitor(LlmState& state, std::uint64_t limit_secs,
                        std::chrono::milliseconds period = std::chrono::seconds(30));
void maybe_unload(LlmState& state, std::uint64_t limit_ms);

}  // namespace local_llm
