// The dictation commands and the building of DictationState from the app.
#include "commands/dictation_commands.hpp"

#include <thread>

#include "commands/app_state.hpp"
#include "commands/model_commands.hpp"

namespace commands {
namespace {

using dictation::DictationState;

// Turns the app's raw pointer into a shared owner, so that a caller handing work to another thread
// keeps the state alive. The result is null when no DictationState was managed, and each caller
// here tests for that.
std::shared_ptr<DictationState> managed(AppContext& app) {
  auto* state = app.state<DictationState>();
  return state ? state->shared_from_this() : nullptr;
}

struct DictationStatus {
  // dictation_status never changes this field, so its answers report true.
  bool supported = true;
  bool enabled = false;
  std::string shortcut{dictation::kDefaultShortcut};
  bool accessibility = false;
  bool secure_input = false;
  Json to_json() const {
    return Json{{"supported", supported},
                {"enabled", enabled},
                {"shortcut", shortcut},
                {"accessibility", accessibility},
                {"secure_input", secure_input}};
  }
};

// Reads the settings and the permissions anew on each call; nothing is cached between two status
// requests.
DictationStatus dictation_status(DictationState& dictation) {
  DictationStatus status;
  auto settings = dictation::read_settings(dictation);
  status.enabled = settings.enabled;
  status.shortcut = settings.shortcut;
  auto granted = dictation::permissions(dictation);
  status.accessibility = granted.accessibility;
  status.secure_input = granted.secure_input;
  return status;
}

}  // namespace

// The callbacks capture app by reference, so app must outlive the state that receives them.
void setup_dictation(AppContext& app, DictationHooks hooks) {
  dictation::Services s;
  s.to_overlay = [&app](std::string_view event, const Json& payload) {
    app.events().emit_to(dictation::kOverlayLabel, event, payload);
  };
  s.broadcast = [&app](std::string_view event, const Json& payload) { app.events().emit(event, payload); };
  s.run_on_main = [&app](const std::function<void()>& work) { return app.run_on_main(work); };
  // Without an AppState, db and recording_active keep their defaults and the rest of the setup
  // still runs.
  if (auto* state = app.state<AppState>()) {
    // AppState lives as long as the process: no ownership is shared.
    s.db = std::shared_ptr<core::Guarded<store::Database>>(std::shared_ptr<void>(), &state->db);
    s.recording_active = state->recording_active;
  }
  // Deferred: engine_host is asked when the decoder is wanted, not during setup.
  s.load_decoder = [&app] { return dictation::build_whisper_state(engine_host(app).models); };
  s.desktop = hooks.desktop;
  s.shortcuts = hooks.shortcuts;
  // Order of choice: the hook, then the registered GlobalShortcuts, then the no-display fallback.
  // The registry is wrapped without ownership; such a pointer is still non-null, so the next test
  // keeps it.
  if (!s.shortcuts) {
    if (auto* registry = app.state<shortcuts::GlobalShortcuts>()) s.shortcuts = std::shared_ptr<shortcuts::GlobalShortcuts>(std::shared_ptr<void>(), registry);
  }
  if (!s.shortcuts) s.shortcuts = shortcuts::no_display_shortcuts();
  s.on_press = hooks.on_press;
  // A press goes through run_detached, so whoever delivers it does not wait for toggle.
  if (!s.on_press) s.on_press = [&app](const shortcuts::Accelerator&) { run_detached(app, dictation::toggle); };
  auto state = std::make_shared<DictationState>(std::move(s));
  // Managed before the settings are applied: the default press handler finds the state through the
  // app, and a press before this point would be dropped.
  app.manage(state);
  dictation::init_from_settings(*state);
}

// Runs on the caller's thread, unlike the cancel_dictation command, which starts its own.
void cancel_dictation_take(AppContext& app) {
  if (auto state = managed(app)) dictation::cancel(*state);
}

void shutdown_dictation(AppContext& app) {
  if (auto state = managed(app)) dictation::shutdown(*state);
}

// The thread owns a share of the state until work returns. The caller gets no result and cannot
// wait for the end.
void run_detached(AppContext& app, void (*work)(DictationState&)) {
  auto state = managed(app);
  if (!state) return;
  std::thread([state, work] { work(*state); }).detach();
}

void register_dictation_commands(CommandTable& table) {
  table.add("dictation_status", dictation_status, state<DictationState>());
  table.add("set_dictation_enabled",
            [](bool enabled, DictationState& d) { return dictation::set_enabled(d, enabled); }, arg<bool>("enabled"),
            state<DictationState>());
  table.add("set_dictation_shortcut",
            [](std::string shortcut, DictationState& d) { return dictation::set_shortcut(d, shortcut); },
            arg<std::string>("shortcut"), state<DictationState>());
  // These three commands return as soon as the thread is started, so their answer says nothing
  // about how the work went.
  table.add("trigger_dictation", [](AppContext& a) { run_detached(a, dictation::toggle); }, app());
  table.add("finish_dictation", [](AppContext& a) { run_detached(a, dictation::finish); }, app());
  table.add("cancel_dictation", [](AppContext& a) { run_detached(a, dictation::cancel); }, app());
}

}  // namespace commands
