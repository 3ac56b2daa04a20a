// The copilot's settings, shortcut, visibility and commands over the window
// and shortcut layers the desktop hands in.
#include "shell/copilot.hpp"

#include <functional>
#include <utility>

#include "commands/app_state.hpp"
#include "commands/threads.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "shell/global_shortcut.hpp"
#include "storage/settings.hpp"

namespace copilot {
namespace {

// Keeps the copilot's enabled flag and shortcut text in the settings store and carries them out
// through the window and shortcut layers held in CopilotState. Either layer may be absent; the
// settings are still kept, but nothing is drawn or grabbed. init_from_settings puts the state in
// place and registers the stored shortcut, and set_enabled stores the flag before it acts on it.
// Window work goes through on_window to the main thread, after which show and hide update the
// visible flag and tell the page by event.
constexpr std::string_view kLog = "copilot: ";

std::string quoted_text(std::string_view text) { return shortcuts::quoted(text); }

CopilotState* state_of(commands::AppContext& app) { return app.state<CopilotState>(); }

void emit(commands::AppContext& app, std::string_view event, bool value) {
  app.events().emit_to(kLabel, event, value);
}

// Window work on the main thread, waited for; skipped without a window layer.
void on_window(commands::AppContext& app, const std::function<void(CopilotWindow&)>& work) {
  auto* state = state_of(app);
  if (!state || !state->window) return;
  auto window = state->window;
  (void)app.run_on_main([&] { work(*window); });
}

// The enabled flag and shortcut are read from the store on each call, while "visible" is the flag
// last set by show or hide; the window itself is not asked.
Json status(commands::AppContext& app) {
  auto settings = read_settings(app);
  auto* state = state_of(app);
  return Json{{"supported", true},
              {"enabled", settings.enabled},
              {"shortcut", settings.shortcut},
              {"visible", state ? state->visible.load() : false}};
}

// The three window commands answer at once; the work runs on its own thread.
Status in_background(commands::AppContext& app, void (*work)(commands::AppContext&)) {
  // The new thread holds app by reference, so app has to outlive it. The returned status tells
  // only whether the thread started, not how the window work went.
  return commands::spawn_detached(app, [&app, work] { work(app); });
}

// Adapts the shared GlobalShortcuts registry to the interface this code uses. It keeps references,
// so the app context and the registry must both outlive it.
class RegistryShortcuts final : public ShortcutFacility {
 public:
  RegistryShortcuts(commands::AppContext& app, shortcuts::GlobalShortcuts& registry) : app_(app), registry_(registry) {}
  Result<Accelerator> parse(std::string_view text) override { return shortcuts::parse(text); }
  Status register_shortcut(const Accelerator& accelerator) override {
    // The accelerator is captured by value because the callback runs on a later press, when the
    // caller's reference may be gone. The press goes to the shell's common handler rather than
    // straight to toggle.
    return registry_.add(accelerator, [&app = app_, accelerator] { shell::on_global_shortcut(app, accelerator); });
  }
  Status unregister(const Accelerator& accelerator) override {
    registry_.remove(accelerator);
    return {};
  }

 private:
  commands::AppContext& app_;
  shortcuts::GlobalShortcuts& registry_;
};

}  // namespace

// Returns null when the app holds no registry; register_shortcut and is_our_shortcut take that as
// having no keys to grab or match.
std::shared_ptr<ShortcutFacility> registry_shortcuts(commands::AppContext& app) {
  auto* registry = app.state<shortcuts::GlobalShortcuts>();
  if (!registry) return nullptr;
  return std::make_shared<RegistryShortcuts>(app, *registry);
}

Settings read_settings(commands::AppContext& app) {
  // These defaults, off and the built-in shortcut, are the answer when there is no AppState or its
  // database lock cannot be had.
  Settings settings{false, std::string(kDefaultShortcut)};
  auto* app_state = app.state<commands::AppState>();
  if (!app_state) return settings;
  auto db = app_state->db.lock();
  if (!db) return settings;
  // Only the exact text "true" switches it on; a missing value or "1" counts as off.
  settings.enabled = store::get_setting(**db, "copilot.enabled") == std::optional<std::string>("true");
  // Used exactly as stored unless blank.
  if (auto stored = store::get_setting(**db, "copilot.shortcut"); stored && !core::text::is_blank(*stored))
    settings.shortcut = *stored;
  return settings;
}

void init_from_settings(commands::AppContext& app) {
  // State and shortcut facility are filled in only where absent, so a host that supplied its own
  // beforehand keeps them.
  if (!state_of(app)) app.manage(std::make_shared<CopilotState>());
  if (!state_of(app)->shortcuts) state_of(app)->shortcuts = registry_shortcuts(app);
  auto settings = read_settings(app);
  if (!settings.enabled) return;
  // A shortcut that cannot be registered is only logged: startup goes on and the stored setting
  // stays enabled.
  if (auto registered = register_shortcut(app, settings.shortcut); !registered)
    core::log::line(kLog, "could not register hotkey " + quoted_text(settings.shortcut) + ": " + registered.error());
}

Status set_enabled(commands::AppContext& app, bool enabled) {
  auto* app_state = app.state<commands::AppState>();
  if (!app_state) return core::fail(std::string(commands::kStatePoisoned));
  {
    // The block ends the database lock before read_settings below takes it again; still holding it
    // there could make this thread wait for itself.
    auto db = TRY(app_state->lock_db(commands::kStatePoisoned));
    TRY_VOID(store::set_setting(*db, "copilot.enabled", enabled ? "true" : "false"));
  }
  if (enabled) {
    // If registering fails, the error goes back without the enabled event, though the setting has
    // already been stored as "true".
    TRY_VOID(register_shortcut(app, read_settings(app).shortcut));
    emit(app, "copilot://enabled", true);
  } else {
    unregister_current(app);
    emit(app, "copilot://enabled", false);
    hide(app);
  }
  return {};
}

Status register_shortcut(commands::AppContext& app, const std::string& text) {
  auto* state = state_of(app);
  // Without a display there is nothing to grab keys on; the setting still counts.
  if (!state || !state->shortcuts) return {};
  // Parsing comes before the old shortcut is let go, so a text that does not parse leaves the
  // current one working.
  auto parsed = state->shortcuts->parse(text);
  if (!parsed) return core::fail("invalid shortcut " + quoted_text(text) + ": " + parsed.error());
  // The old keys are freed first so that registering the same shortcut again does not collide with
  // itself. If the new one is then refused, no shortcut is held.
  unregister_current(app);
  TRY_VOID(state->shortcuts->register_shortcut(*parsed));
  // Recorded only after the grab succeeded; unregister_current and is_our_shortcut both go by this
  // text.
  if (auto held = state->registered.lock()) **held = text;
  return {};
}

void unregister_current(commands::AppContext& app) {
  auto* state = state_of(app);
  if (!state) return;
  std::optional<std::string> taken;
  {
    auto held = state->registered.lock();
    if (!held) return;
    // Taking the text and clearing it under one lock means that of two simultaneous callers only
    // one gets it and unregisters. The lock is released before the facility is called.
    taken = std::exchange(**held, std::nullopt);
  }
  if (!taken || !state->shortcuts) return;
  if (auto parsed = state->shortcuts->parse(*taken)) (void)state->shortcuts->unregister(*parsed);
}

bool is_our_shortcut(commands::AppContext& app, const Accelerator& pressed) {
  auto* state = state_of(app);
  if (!state || !state->shortcuts) return false;
  std::optional<std::string> text;
  {
    auto held = state->registered.lock();
    if (!held) return false;
    text = **held;
  }
  if (!text) return false;
  // Compares parsed accelerators rather than spelling, since the state keeps the text as the
  // setting gave it.
  auto parsed = state->shortcuts->parse(*text);
  return parsed && *parsed == pressed;
}

void on_recording_started(commands::AppContext& app) {
  // Settings and window work run on their own thread so the start of a recording does not wait for
  // them. The window is only created here, not shown.
  auto started = commands::spawn_detached(app, [&app] {
    if (read_settings(app).enabled) ensure_window(app);
  });
  if (!started) core::log::line(kLog, "could not prepare the window: " + started.error());
}

void ensure_window(commands::AppContext& app) {
  on_window(app, [](CopilotWindow& window) {
    // Calling again while the window exists changes nothing, so positioning and hardening happen
    // once per created window.
    if (window.exists()) return;
    if (auto made = window.create(); !made) {
      core::log::line(kLog, "could not create overlay window: " + made.error());
      return;
    }
    window.position_top_center();
    window.harden();
  });
}

void show(commands::AppContext& app) {
  ensure_window(app);
  on_window(app, [](CopilotWindow& window) {
    // Creation may have failed in ensure_window, so existence is checked again before the window
    // is brought forward.
    if (window.exists()) window.order_front_no_activate();
  });
  if (auto* state = state_of(app)) state->visible = true;
  emit(app, "copilot://visibility", true);
}

void hide(commands::AppContext& app) {
  // Hidden, never closed: the page keeps its state.
  on_window(app, [](CopilotWindow& window) {
    if (window.exists()) window.order_out();
  });
  if (auto* state = state_of(app)) state->visible = false;
  emit(app, "copilot://visibility", false);
}

void toggle(commands::AppContext& app) {
  auto* state = state_of(app);
  // Starts as true so that without a window layer the visible flag alone decides. With a layer, a
  // set flag and a missing window lead to show, which creates the window again.
  bool window_there = true;
  if (state && state->window) {
    auto window = state->window;
    (void)app.run_on_main([&] { window_there = window->exists(); });
  }
  // A window closed by other means leaves the flag set: show it again.
  if (state && state->visible && window_there) hide(app);
  else show(app);
}

void register_copilot_commands(commands::CommandTable& t) {
  using commands::AppContext;
  t.add("copilot_status", [](AppContext& app, commands::AppState&) { return status(app); }, commands::app(),
        commands::state<commands::AppState>());
  t.add("set_copilot_enabled", [](AppContext& app, bool enabled) { return set_enabled(app, enabled); },
        commands::app(), commands::arg<bool>("enabled"));
  t.add("copilot_show", [](AppContext& app) { return in_background(app, show); }, commands::app());
  t.add("copilot_hide", [](AppContext& app) { return in_background(app, hide); }, commands::app());
  t.add("copilot_toggle", [](AppContext& app) { return in_background(app, toggle); }, commands::app());
}

}  // namespace copilot
