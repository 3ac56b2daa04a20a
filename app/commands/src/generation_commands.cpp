// The generation command group: routing of summarize and stream_generate,
// the cancel registry, the on-device status, and the local model's status,
// unload and deletion (only plain file names inside the model folders).
#include "commands/generation_commands.hpp"

#include "ai/streaming.hpp"
#include "storage/settings.hpp"
#include "core/fs_path.hpp"

namespace commands {
namespace fs = std::filesystem;

namespace {

// Events go to whatever sink the application has at the moment of emitting;
// the host may attach after the generation states were made.
class AppEvents final : public core::EventSink {
 public:
  // Keeps a reference only. setup_generation stores one of these in the local model's host, so app
  // must outlive that state.
  explicit AppEvents(AppContext& app) : app_(app) {}
  void emit(std::string_view event, const Json& payload) override { app_.events().emit(event, payload); }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    app_.events().emit_to(label, event, payload);
  }

 private:
  AppContext& app_;
};

// Returns a copy, so a running request keeps the router it started with. Without a managed
// RouterConfig the default router is used.
gateway::Router router_of(AppContext& app) {
  if (auto* config = app.state<RouterConfig>()) return config->router;
  return gateway::Router{};
}

// Resolves links and ".." so that folders can be compared as paths. A folder that does not exist
// gives nullopt, and the callers then skip it.
std::optional<fs::path> canonical_dir(const fs::path& dir) {
  std::error_code ec;
  auto c = fs::canonical(dir, ec);
  if (ec) return std::nullopt;
  return c;
}

// Takes its argument by value because replace_extension changes the path in place. The extension
// is replaced, not added: "model.bin" gives "model.part".
fs::path part_file(fs::path file) { return file.replace_extension("part"); }

}  // namespace

Json LlmStatus::to_json() const {
  return Json{{"file", file}, {"present", present}, {"size_bytes", size_bytes}, {"running", running}};
}

Json DeletedModel::to_json() const { return Json{{"freed_bytes", freed_bytes}, {"file", file}}; }

// Only the code "failed" carries a message, and then the key is present even when the text is
// empty; the other codes stand alone.
Json DeleteModelError::to_json() const {
  Json j{{"code", code}};
  if (code == "failed") j["message"] = message.value_or("");
  return j;
}

void setup_generation(AppContext& app, GenerationHooks hooks) {
  std::optional<std::string> idle_setting;
  RouterConfig router;
  if (auto* state = app.state<AppState>()) {
    // When the lock fails, setup goes on with no idle setting and the default router.
    if (auto db = state->db.lock()) {
      idle_setting = store::get_setting(**db, "llm_idle_unload_secs");
      auto url = store::get_setting(**db, kRouterUrlSetting);
      // A URL of only spaces, tabs or line breaks counts as not set and leaves the default; any
      // other value is used exactly as stored.
      if (url && url->find_first_not_of(" \t\r\n") != std::string::npos) router.router.base_url = *url;
    }
  }
  // Managed even when no URL was read. router_of consults this object and does not go back to the
  // setting.
  app.manage(std::make_shared<RouterConfig>(router));

  local_llm::Host host;
  // Asked at each use, so a missing data folder makes that one operation fail and not the setup.
  host.app_data_dir = [&app]() -> Result<fs::path> {
    if (app.data_dir().empty()) return core::fail("no app data dir");
    return app.data_dir();
  };
  host.resolve_sidecar = hooks.resolve_sidecar;
  host.bundled_path = hooks.bundled_path;
  host.shared_models_dir = hooks.shared_models_dir;
  host.events = std::make_shared<AppEvents>(app);
  auto llm = std::make_shared<local_llm::LlmState>(std::move(host));
  app.manage(llm);
  // The state kept is the first one registered; start the monitor on that.
  if (auto* kept = app.state<local_llm::LlmState>())
    local_llm::spawn_idle_monitor(*kept, local_llm::idle_unload_secs(idle_setting));

  // Without the hook, configure is not called at all.
  if (hooks.locate_apple_helper) apple_llm::configure(hooks.locate_apple_helper);
}

// The model name alone picks the route. The on-device route uses neither max_tokens nor the image,
// the local route does not use the image, and the cloud route receives everything.
Result<gateway::SummarizeOutput> summarize(AppContext& app, const std::string& transcript, const std::string& prompt,
                                           const std::string& model, const std::string& api_key,
                                           std::optional<std::uint32_t> max_tokens,
                                           const std::optional<std::string>& image) {
  switch (streaming::route_for(model)) {
    case streaming::Route::OnDevice: {
      // Here and in local_llm::generate the prompt comes before the transcript, while
      // gateway::Prompt takes the transcript first. Both are strings, so a swap would compile.
      auto text = TRY(apple_llm::generate(prompt, transcript));
      return gateway::SummarizeOutput{std::move(text), std::nullopt};
    }
    case streaming::Route::Local: {
      // setup_generation registers this state; a request without it ends in an error instead of
      // falling through to the cloud.
      auto* llm = app.state<local_llm::LlmState>();
      if (!llm) return core::fail("local model state is not available");
      auto text = TRY(local_llm::generate(*llm, streaming::local_file(model), prompt, transcript, max_tokens));
      return gateway::SummarizeOutput{std::move(text), std::nullopt};
    }
    case streaming::Route::Cloud:
      break;
  }
  return gateway::summarize(router_of(app), gateway::Prompt{transcript, prompt, model, api_key, max_tokens, image});
}

Result<gateway::SummarizeOutput> stream_generate(AppContext& app, const std::string& id, const std::string& transcript,
                                                 const std::string& prompt, const std::string& model,
                                                 const std::string& api_key, std::optional<std::uint32_t> max_tokens,
                                                 const std::optional<std::string>& image, StreamRegistry& streams) {
  // Registered before any work starts, so that cancel_generate can reach the request by its id
  // from the beginning.
  auto flag = streams.register_request(id);
  // The entry goes whatever the outcome, an escaping exception included.
  struct Done {
    // Holds references, which is sound because both outlive the call. It is destroyed before flag,
    // so the entry leaves the registry while the flag is still held.
    StreamRegistry& streams;
    const std::string& id;
    ~Done() { streams.done(id); }
  } done{streams, id};
  // Lives on this stack frame and is lent by pointer, so run_stream must not keep it after
  // returning.
  AppEvents events(app);
  streaming::Backends backends{.events = &events,
                               .llm = app.state<local_llm::LlmState>(),
                               .apple = &apple_llm::shared(),
                               .router = router_of(app)};
  return streaming::run_stream(backends, id, gateway::Prompt{transcript, prompt, model, api_key, max_tokens, image},
                               *flag);
}

Result<std::vector<LlmStatus>> local_llm_status(AppContext& app, const std::vector<std::string>& files,
                                                local_llm::LlmState& llm) {
  auto dir = TRY(local_llm::models_dir(llm.host));
  // Checked in a pass of its own: one bad name fails the whole request before the disk is touched.
  for (const auto& file : files) TRY_VOID(local_llm::safe_model_file(file));
  // Read once, so all rows are compared with the same answer even if the model changes meanwhile.
  const auto running = local_llm::running_model(llm);
  std::vector<LlmStatus> out;
  for (const auto& file : files) {
    LlmStatus status{.file = file};
    std::error_code ec;
    status.present = fs::exists(dir / file, ec);
    if (status.present) {
      auto size = fs::file_size(dir / file, ec);
      // A file can vanish between the two calls. file_size then returns the largest value of its
      // type, so 0 is reported in its place.
      status.size_bytes = ec ? 0 : size;
    }
    status.running = running == file;
    out.push_back(std::move(status));
  }
  return out;
}

Status delete_local_llm(AppContext& app, const std::string& file, local_llm::LlmState& llm) {
  // Must come first, since the name is joined to folder paths that are then deleted from.
  TRY_VOID(local_llm::safe_model_file(file));
  // Unloaded before the file goes, because some systems refuse to remove a file that is in use.
  if (local_llm::running_model(llm) == file) local_llm::unload(llm);
  auto dir = TRY(local_llm::models_dir(llm.host));
  std::error_code ec;
  // A missing model is not an error: the leftover part file and the private copy are still dealt
  // with.
  if (fs::exists(dir / file, ec)) {
    fs::remove(dir / file, ec);
    if (ec) return core::fail(ec.message());
  }
  if (fs::exists(part_file(dir / file), ec)) fs::remove(part_file(dir / file), ec);
  // The private folder's copy goes too, or the next adoption into the shared
  // folder would bring the model back.
  if (!app.data_dir().empty()) {
    const fs::path private_dir = app.data_dir() / "models";
    std::error_code ignored;
    // When both names lead to the same folder the work is already done. If the private folder does
    // not exist, equivalent gives false and the removals find nothing, which the library does not
    // count as an error.
    if (!fs::equivalent(private_dir, dir, ignored)) {
      fs::remove(private_dir / file, ec);
      if (ec) return core::fail(ec.message());
      fs::remove(part_file(private_dir / file), ignored);
    }
  }
  return {};
}

// Takes a full path, unlike delete_local_llm, and answers failures as a JSON object with a code.
// The file must lie in one of the model folders after links are resolved.
std::expected<DeletedModel, Json> delete_local_model(AppContext& app, const std::string& path, AppState& state,
                                                     local_llm::LlmState& llm) {
  auto error = [](std::string code, std::optional<std::string> message = std::nullopt) {
    return std::unexpected(DeleteModelError{std::move(code), std::move(message)}.to_json());
  };
  // Refused before anything is unloaded or removed while a recording runs.
  if (state.recording_active->load()) return error("recording_in_progress");
  std::error_code ec;
  // Resolves links and ".." so that the folder test below sees the real location. canonical also
  // fails when the path does not exist, hence the code.
  const fs::path target = fs::canonical(path, ec);
  if (ec) return error("not_found");

  std::vector<fs::path> folders;
  if (auto shared = local_llm::models_dir(llm.host))
    if (auto c = canonical_dir(*shared)) folders.push_back(*c);
  // The private folder is added only when it resolves to a different place than the shared one, so
  // a folder is not listed twice.
  if (!app.data_dir().empty())
    if (auto c = canonical_dir(app.data_dir() / "models"))
      if (folders.empty() || *c != folders.front()) folders.push_back(*c);
  // Points into folders, which must not grow from here on; the later loop recognises the home
  // folder by this address.
  const fs::path* home = nullptr;
  for (const auto& folder : folders)
    if (core::is_below(target, folder)) home = &folder;
  // A directory inside a model folder is turned away too, with the same code.
  if (!home || !fs::is_regular_file(target, ec)) return error("outside_model_dir");

  // Measured now because it cannot be read after the removal. It covers the model file alone,
  // without the part file or a twin.
  const auto size = fs::file_size(target, ec);
  if (ec) return error("failed", ec.message());
  const std::string name = target.filename().string();
  if (local_llm::running_model(llm) == name) local_llm::unload(llm);
  fs::remove(target, ec);
  if (ec) return error("failed", ec.message());
  // The model itself is gone by now, so the remaining removals are best effort and cannot turn the
  // answer into a failure.
  std::error_code ignored;
  if (fs::exists(part_file(target), ignored)) fs::remove(part_file(target), ignored);
  for (const auto& folder : folders) {
    if (&folder == home) continue;
    // A file of the same name in the other model folder goes as well, or the model would still be
    // present there.
    const fs::path twin = folder / name;
    if (fs::exists(twin, ignored) && !fs::equivalent(twin, target, ignored)) fs::remove(twin, ignored);
  }
  return DeletedModel{size, name};
}

void register_generation_commands(CommandTable& table) {
  table.add_async("summarize", "summarize task failed: ", summarize, app(), arg<std::string>("transcript"),
                  arg<std::string>("prompt"), arg<std::string>("model"), arg<std::string>("apiKey"),
                  arg<std::optional<std::uint32_t>>("maxTokens"), arg<std::optional<std::string>>("image"));
  table.add_async("stream_generate", "stream task failed: ", stream_generate, app(), arg<std::string>("id"),
                  arg<std::string>("transcript"), arg<std::string>("prompt"), arg<std::string>("model"),
                  arg<std::string>("apiKey"), arg<std::optional<std::uint32_t>>("maxTokens"),
                  arg<std::optional<std::string>>("image"), state<StreamRegistry>("streams"));
  // The id must be the one given to stream_generate, which registers its flag under it in this
  // same registry.
  table.add("cancel_generate", [](const std::string& id, StreamRegistry& streams) { streams.cancel(id); },
            arg<std::string>("id"), state<StreamRegistry>("streams"));
  table.add_async(
      "apple_llm_status", "",
      []() -> apple_llm::AppleLlmStatus {
        // Never an error answer: a failure reads as "not available".
        try {
          return apple_llm::status();
        } catch (...) {
          return apple_llm::AppleLlmStatus{};
        }
      });
  table.add("local_llm_status", local_llm_status, app(), arg<std::vector<std::string>>("files"),
            state<local_llm::LlmState>("llm"));
  table.add("unload_local_llm", [](local_llm::LlmState& llm) { local_llm::unload(llm); },
            state<local_llm::LlmState>("llm"));
  // This command takes a bare file name, while delete_local_model below takes a path.
  table.add("delete_local_llm", delete_local_llm, app(), arg<std::string>("file"),
            state<local_llm::LlmState>("llm"));
  table.add("delete_local_model", delete_local_model, app(), arg<std::string>("path"), state<AppState>(),
            state<local_llm::LlmState>("llm"));
}

}  // namespace commands
