// Model files and speech engines for the UI: the listing of the models
// folder, background downloads of local language models (DownloadRegistry,
// "llm://progress", "llm://complete", the "Local model ready" notification)
// and the speech-engine list. Also the glue other workers use to make a
// speech engine: engine_host() and model_progress_events().
//
// The commands run on the thread that delivers the request, except
// list_asr_engines (worker pool). Each download runs on its own thread,
// owned by the DownloadRegistry, which cancels and joins it when destroyed.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ai/local_llm.hpp"
#include "audio/asr/select.hpp"
#include "audio/models/downloads.hpp"
#include "commands/app_context.hpp"
#include "commands/app_state.hpp"
#include "commands/registry.hpp"
#include "core/guarded.hpp"

namespace commands {

struct LocalModelFile {
  std::string file;
  std::string path;
  std::uint64_t size_bytes = 0;
  std::string kind;  // "asr" | "diarization" | "llm"
  std::string label;
  bool is_base_asr = false;
  bool in_use = false;
  Json to_json() const;
};

struct LocalModelList {
  std::vector<LocalModelFile> models;  // largest first
  std::uint64_t total_bytes = 0;
  std::string dir;
  Json to_json() const;
};

struct DownloadState {
  std::string file;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  std::string status;  // "downloading" | "done" | "error"
  std::optional<std::string> error;
  Json to_json() const;
};

// The model downloads started by start_model_download, by file name. Entries
// are never removed. Lock poisoned: "download registry poisoned".
class DownloadRegistry {
 public:
  DownloadRegistry() = default;
  ~DownloadRegistry();  // cancels running downloads and joins their threads
  DownloadRegistry(const DownloadRegistry&) = delete;
  DownloadRegistry& operator=(const DownloadRegistry&) = delete;

  core::Guarded<std::unordered_map<std::string, DownloadState>> entries;
  // Shows a system notification (title, body); unset: none shown.
  std::function<void(const std::string&, const std::string&)> notify;
  // Transfer limits of the downloads (tests shorten the back-off).
  models::Tuning tuning;

  // Runs `work` on a thread of its own (threads that have ended are joined
  // on the next call).
  void spawn(std::function<void()> work);
  const std::atomic<bool>& stopping() const { return stopping_; }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex threads_mutex_;
  std::vector<Worker> threads_;
  std::atomic<bool> stopping_{false};
};

// How the outside speech helpers are found (managed state; the shell fills
// it at setup). Absent: no helpers.
struct SpeechHelpers {
  asr::Helpers helpers;
};

struct DownloadHooks {
  asr::Helpers helpers;
  std::function<void(const std::string&, const std::string&)> notify;
};
// Registers DownloadRegistry and SpeechHelpers.
void setup_downloads(AppContext& app, DownloadHooks hooks);

// An address setting: https, or http on 127.0.0.1, else the default.
std::string address_setting(AppContext& app, std::string_view key, std::string_view fallback);

// What create_engine needs from the application: helpers, the models folder
// (local_llm::models_dir) and the whisper model address.
asr::EngineHost engine_host(AppContext& app);
// Emits "model://progress" {downloaded, total} to every window.
models::Progress model_progress_events(AppContext& app);

Result<LocalModelList> list_local_models(AppContext& app, AppState& state, local_llm::LlmState& llm);
Status start_model_download(AppContext& app, const std::string& url, const std::string& file,
                            const std::optional<std::string>& sha256, const std::optional<std::string>& label,
                            DownloadRegistry& registry);
std::vector<DownloadState> model_download_status(DownloadRegistry& registry);
bool model_ready_notifications_enabled(AppContext& app);

void register_model_commands(CommandTable& table);

}  // namespace commands
