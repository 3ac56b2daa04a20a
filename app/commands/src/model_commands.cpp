// The model command group: listing the models folder, background language
// model downloads with their registry and events, the speech-engine list, and
// the application glue for making a speech engine.
#include "commands/model_commands.hpp"

#include <algorithm>

#include "config/app_config.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/model_cache.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "storage/settings.hpp"

namespace commands {
namespace fs = std::filesystem;

namespace {

// The error text of start_model_download when the registry can't be locked. update_entry and
// model_download_status don't report that case; they do nothing or answer with an empty list.
constexpr std::string_view kPoisoned = "download registry poisoned";

// Removes each end at most once and compares case. The suffix is tested on what the prefix left,
// so the two can't overlap: "ggml-base.bin" with "ggml-" and ".bin" gives "base". An empty prefix
// matches and removes nothing.
std::string strip(std::string_view text, std::string_view prefix, std::string_view suffix) {
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  if (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return std::string(text);
}

// Folds three cases into nullopt: no application state, a database that can't be locked, and no
// stored value. Callers can't tell them apart and use their default for all. It takes the database
// lock itself.
std::optional<std::string> setting(AppContext& app, std::string_view key) {
  auto* state = app.state<AppState>();
  if (!state) return std::nullopt;
  auto db = state->db.lock();
  if (!db) return std::nullopt;
  return store::get_setting(**db, key);
}

// "https://host/..." -> "host"
std::string host_of(std::string_view url) {
  // Without a scheme the text is read from its start. Without a slash, find gives npos and substr
  // takes the rest. A port stays part of the result.
  const auto scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  return std::string(url.substr(0, url.find('/')));
}

// Prefers the folder of the language model state and builds one under the data directory only when
// that state isn't registered. An existing folder is no error for create_directories.
Result<fs::path> models_folder(AppContext& app) {
  if (auto* llm = app.state<local_llm::LlmState>()) return local_llm::models_dir(llm->host);
  if (app.data_dir().empty()) return core::fail("no app data dir");
  fs::path dir = app.data_dir() / "models";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return core::fail(ec.message());
  return dir;
}

// Changes an entry that exists and never adds one, so the entry has to be in the map before the
// download thread starts. The callback runs with the registry locked, so it should be brief and
// must not lock the registry again.
void update_entry(DownloadRegistry& registry, const std::string& file,
                  const std::function<void(DownloadState&)>& change) {
  auto held = registry.entries.lock();
  if (!held) return;
  auto& map = **held;
  if (auto it = map.find(file); it != map.end()) change(it->second);
}

// The download thread: runs the resumable download, keeps the registry entry
// current and tells the pages.
void run_download(AppContext& app, DownloadRegistry& registry, std::string file, std::string url,
                  fs::path destination, std::optional<std::string> sha256, std::string label) {
  // Linux allows 16 bytes for a thread name including the closing zero; this one takes 15.
  pthread_setname_np(pthread_self(), "model-download");
  // A copy, so the cancel pointer and the sleep function set here belong to this download and
  // leave the shared tuning alone. The pointer stays valid because the registry joins its threads
  // before it is gone.
  models::Tuning tuning = registry.tuning;
  tuning.cancel = &registry.stopping();
  if (!tuning.sleep) {
    // The back-off ends early when the application is going away.
    tuning.sleep = [&registry](std::chrono::seconds pause) {
      // The steady clock keeps the pause right when the system time is changed. Sleeping in steps
      // of 100 ms means that even a pause of 30 seconds ends about a tenth of a second after the
      // stop flag is set.
      const auto until = std::chrono::steady_clock::now() + pause;
      while (!registry.stopping() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
  }
  // Runs inside the download call below, which is why capturing locals by reference works. The
  // entry is updated first and the event sent afterwards, outside the registry lock.
  auto progress = [&](std::uint64_t downloaded, std::uint64_t total) {
    update_entry(registry, file, [&](DownloadState& s) {
      s.downloaded = downloaded;
      s.total = total;
    });
    if (registry.stopping()) return;
    app.events().emit("llm://progress", Json{{"file", file}, {"downloaded", downloaded}, {"total", total}});
  };
  auto done = models::download_resumable(url, destination, sha256, progress, tuning);
  // The final status is stored before the completion event goes out, so a page that asks for the
  // status on hearing the event doesn't find "downloading" any more.
  if (done) {
    update_entry(registry, file, [](DownloadState& s) { s.status = "done"; });
  } else {
    update_entry(registry, file, [&](DownloadState& s) {
      s.status = "error";
      s.error = done.error();
    });
  }
  if (registry.stopping()) return;  // the application is going away
  if (!done) {
    app.events().emit("llm://complete", Json{{"file", file}, {"ok", false}, {"error", done.error()}});
    return;
  }
  app.events().emit("llm://complete", Json{{"file", file}, {"ok", true}});
  // Failures have returned above, so this is reached on success alone. The preference is read now,
  // not when the download began, so a change made in between counts. notify may be empty.
  if (registry.notify && model_ready_notifications_enabled(app))
    registry.notify("Local model ready", label + " finished downloading and is ready to use.");
}

}  // namespace

Json LocalModelFile::to_json() const {
  return Json{{"file", file},   {"path", path},        {"size_bytes", size_bytes}, {"kind", kind},
              {"label", label}, {"is_base_asr", is_base_asr}, {"in_use", in_use}};
}

// Starts from an explicit array so that an empty folder gives [] and not null.
Json LocalModelList::to_json() const {
  Json list = Json::array();
  for (const auto& m : models) list.push_back(m.to_json());
  return Json{{"models", std::move(list)}, {"total_bytes", total_bytes}, {"dir", dir}};
}

// The error key is present in all states and is null when there is no error.
Json DownloadState::to_json() const {
  return Json{{"file", file},
              {"downloaded", downloaded},
              {"total", total},
              {"status", status},
              {"error", error ? Json(*error) : Json(nullptr)}};
}

// The flag has to be set before the joins: it cancels running transfers and cuts back-off pauses
// short, and without it the joins would wait for whole downloads. Finished threads need joining
// too, since destroying a joinable std::thread ends the process. The mutex is held while waiting,
// so a worker must not call spawn.
DownloadRegistry::~DownloadRegistry() {
  stopping_ = true;
  std::lock_guard<std::mutex> held(threads_mutex_);
  for (auto& worker : threads_) worker.thread.join();
}

// Clears out finished workers before adding a new one, so the list doesn't grow with every
// download. There is no timer for this; the last finished threads stay until the next spawn or the
// destructor.
void DownloadRegistry::spawn(std::function<void()> work) {
  std::lock_guard<std::mutex> held(threads_mutex_);
  std::erase_if(threads_, [](Worker& worker) {
    // The flag is the last thing a worker sets, so joining after it waits for little more than the
    // thread's exit. Joining without this test would block the caller until a running download
    // ends.
    if (!worker.done->load()) return false;
    worker.thread.join();
    return true;
  });
  // Shared between the thread and the list entry, because the entry can move when the vector grows
  // while the thread keeps its own pointer.
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back({std::thread([work = std::move(work), done] {
                        work();
                        done->store(true);
                      }),
                      done});
}

// Registers the two states that the commands and engine_host look up later. The hooks are taken by
// value and their two parts moved into separate owners.
void setup_downloads(AppContext& app, DownloadHooks hooks) {
  auto registry = std::make_shared<DownloadRegistry>();
  registry->notify = std::move(hooks.notify);
  app.manage(registry);
  app.manage(std::make_shared<SpeechHelpers>(SpeechHelpers{std::move(hooks.helpers)}));
}

// Gives the fallback for a missing, blank or refused value, so callers get a usable address
// without checks of their own. Surrounding spaces, tabs and newlines are cut before the value is
// tested.
std::string address_setting(AppContext& app, std::string_view key, std::string_view fallback) {
  auto value = setting(app, key);
  if (!value) return std::string(fallback);
  std::string text = *value;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) text.pop_back();
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t')) text.erase(0, 1);
  // A refused blank value falls back silently; any other is logged by its key, without the value
  // itself.
  if (!core::http::token_may_go(text)) {
    if (!text.empty())
      core::log::line("[models] ", "ignoring " + std::string(key) + ": only https (or http to this computer) is taken");
    return std::string(fallback);
  }
  return text;
}

// The folder is looked up when the engine asks for it, while the download address is read here and
// stays fixed for this host. The lambda keeps a reference to the application, which has to outlive
// the host.
asr::EngineHost engine_host(AppContext& app) {
  asr::EngineHost host;
  if (auto* speech = app.state<SpeechHelpers>()) host.helpers = speech->helpers;
  host.models.models_dir = [&app] { return models_folder(app); };
  host.models.whisper_url = address_setting(app, models::kWhisperUrlSetting, models::kDefaultWhisperUrl);
  // Size and digest come from one pin, so they describe the same file.
  const auto pin = config::whisper_model_pin();
  host.models.whisper_size = pin.size;
  host.models.whisper_sha256 = pin.sha256;
  return host;
}

models::Progress model_progress_events(AppContext& app) {
  return [&app](std::uint64_t downloaded, std::uint64_t total) {
    app.events().emit("model://progress", models::ProgressEvent{downloaded, total}.to_json());
  };
}

// What is running and whether a recording is active are read once, before the folder walk, so all
// rows are judged by the same moment. An unknown folder is an error, but one that can't be read
// gives an empty or shortened list.
Result<LocalModelList> list_local_models(AppContext& app, AppState& state, local_llm::LlmState& llm) {
  const auto running = local_llm::running_model(llm);
  const bool recording = state.recording_active->load();
  const fs::path dir = TRY(local_llm::models_dir(llm.host));

  LocalModelList list;
  list.dir = dir.string();
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Regular, UTF-8, not hidden, not a part or temporary file.
    if (!zelk_model_cache::is_adoptable(*it)) continue;
    std::error_code entry_error;
    const std::string name = it->path().filename().string();
    // The lower-case copy decides the kind; labels are cut from the original name. "Model.GGUF" is
    // therefore listed as a language model and keeps its ending in the label.
    const std::string lower = core::text::ascii_lower(name);
    LocalModelFile model;
    if (lower.ends_with(".part") || lower.ends_with(".tmp")) continue;
    if (lower.ends_with(".gguf")) {
      model.kind = "llm";
      model.label = strip(name, "", ".gguf");
    } else if (lower.ends_with(".onnx")) {
      model.kind = "diarization";
      model.label = name == models::kSegmentationModelFile   ? "Speaker segmentation (pyannote)"
                    : name == models::kEmbeddingModelFile ? "Speaker voiceprints (TitaNet)"
                                                          : strip(name, "", ".onnx");
    } else if (lower.starts_with("ggml-") && lower.ends_with(".bin")) {
      model.kind = "asr";
      model.label = "Whisper " + strip(name, "ggml-", ".bin");
    } else {
      continue;
    }
    model.file = name;
    model.path = it->path().string();
    // A file whose size can't be read, perhaps because it was just deleted, is still listed with 0
    // bytes and leaves the total unchanged.
    const auto size = it->file_size(entry_error);
    model.size_bytes = entry_error ? 0 : size;
    model.is_base_asr = name == models::kWhisperModelFile;
    list.total_bytes += model.size_bytes;
    list.models.push_back(std::move(model));
  }
  // Largest first; files of equal size keep the order in which the folder gave them.
  std::stable_sort(list.models.begin(), list.models.end(),
                   [](const LocalModelFile& a, const LocalModelFile& b) { return a.size_bytes > b.size_bytes; });
  // A language model is in use when its file name is that of the running one. For the other kinds
  // an active recording marks all of them, whichever is loaded.
  for (auto& model : list.models)
    model.in_use = model.kind == "llm" ? running && *running == model.file : recording;
  return list;
}

// Checks the request, enters it in the registry and returns at once; success means the download
// was started or is already running. Later failures reach the caller through the registry and the
// completion event.
Status start_model_download(AppContext& app, const std::string& url, const std::string& file,
                            const std::optional<std::string>& sha256, const std::optional<std::string>& label,
                            DownloadRegistry& registry) {
  TRY_VOID(local_llm::safe_model_file(file));
  // The catalogue lists models this build has no address for.
  if (url.empty()) return core::fail("this model is not available in this build");
  // Trailing slashes are cut so that exactly one can be added for the comparison. That slash
  // closes the host name: a hub ending in "host" accepts "host/a" but not "hostile/a".
  std::string hub = address_setting(app, models::kHubUrlSetting, models::kDefaultHubUrl);
  while (hub.ends_with("/")) hub.pop_back();
  if (!url.starts_with(hub + "/")) return core::fail("model downloads are restricted to " + host_of(hub));
  // An empty digest passes like an absent one.
  if (sha256 && !sha256->empty() && !core::is_sha256_hex(*sha256)) return core::fail("invalid SHA-256 digest");
  {
    auto held = registry.entries.lock();
    if (!held) return core::fail(std::string(kPoisoned));
    auto& map = **held;
    // A second request for a running file answers success without another thread. An entry marked
    // "done" or "error" does not stop a new start.
    if (auto it = map.find(file); it != map.end() && it->second.status == "downloading") return {};
  }
  // Resolved outside the registry lock because it may create folders. If it fails, no
  // "downloading" entry has been made yet that would block later tries.
  const fs::path destination = TRY(models_folder(app)) / file;
  {
    // Replaces any earlier entry, which resets the counts and the old error. It has to happen
    // before the spawn, since the thread only updates entries it finds.
    auto held = registry.entries.lock();
    if (!held) return core::fail(std::string(kPoisoned));
    (**held)[file] = DownloadState{file, 0, 0, "downloading", std::nullopt};
  }
  // The strings and the path are copied because the parameters are references that end with this
  // call. The registry can be captured by reference, as its destructor waits for the thread.
  registry.spawn([&app, &registry, file, url, destination, sha256, label = label.value_or(file)] {
    run_download(app, registry, file, url, destination, sha256, label);
  });
  return {};
}

// Copies the entries under the lock, so the answer is a snapshot that running downloads no longer
// change.
std::vector<DownloadState> model_download_status(DownloadRegistry& registry) {
  std::vector<DownloadState> out;
  auto held = registry.entries.lock();
  if (!held) return out;
  for (const auto& [file, state] : **held) out.push_back(state);
  return out;
}

// Notifications are on unless the stored preferences clearly say otherwise: {"modelReady": false}
// turns them off, while a missing key, broken JSON or the text "no" leaves them on.
bool model_ready_notifications_enabled(AppContext& app) {
  auto* state = app.state<AppState>();
  if (!state) return true;
  auto db = state->db.lock();
  if (!db) return true;
  auto prefs = store::get_setting(**db, "notification_prefs");
  if (!prefs) return true;
  // The last argument turns parse exceptions off; bad text comes back as a discarded value, which
  // the next line tests.
  auto parsed = Json::parse(*prefs, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return true;
  auto it = parsed.find("modelReady");
  if (it == parsed.end() || !it->is_boolean()) return true;
  return it->get<bool>();
}

void register_model_commands(CommandTable& table) {
  table.add("list_local_models", list_local_models, app(), state<AppState>(), state<local_llm::LlmState>("llm"));
  table.add("start_model_download", start_model_download, app(), arg<std::string>("url"), arg<std::string>("file"),
            arg<std::optional<std::string>>("sha256"), arg<std::optional<std::string>>("label"),
            state<DownloadRegistry>("reg"));
  table.add("model_download_status", model_download_status, state<DownloadRegistry>("reg"));
  table.add_async("list_asr_engines", "", [](AppContext& app) -> std::vector<asr::EngineInfo> {
    // Never an error answer: a failure lists nothing.
    try {
      // Without registered helpers the list is still made, from an empty set.
      auto* speech = app.state<SpeechHelpers>();
      return asr::list_all_engines(speech ? speech->helpers : asr::Helpers{});
    } catch (...) {
      return {};
    }
  }, app());
}

}  // namespace commands
