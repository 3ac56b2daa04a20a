// The meeting copilot: a small card window ("copilot") that floats over the
// meeting, shown and hidden by its own global shortcut without taking the
// keyboard focus. This module keeps its two settings ("copilot.enabled",
// "copilot.shortcut"), its registered shortcut, its visible flag, its
// events ("copilot://enabled", "copilot://visibility") and its commands.
//
// The window and the key grabs are the desktop layer's, handed in through
// CopilotWindow and ShortcutFacility; without a display (browser host,
// sonvel-ipc) the window steps are skipped and show/hide still set the flag
// and send the event.
//
// Threads: show, hide, toggle and ensure_window may run on any thread; the
// window work goes to the main thread and they wait for it. The CopilotState
// mutex guards only the registered text and is never held while calling the
// shortcut facility or the main thread.
#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_context.hpp"
#include "commands/registry.hpp"
#include "core/guarded.hpp"
#include "core/result.hpp"
#include "core/shortcuts.hpp"

namespace copilot {

inline constexpr std::string_view kDefaultShortcut = "CmdOrCtrl+Shift+A";
inline constexpr std::string_view kLabel = "copilot";

// A parsed accelerator: the modifier set and one key.
using Accelerator = shortcuts::Accelerator;

// The global-shortcut facility. Any thread.
class ShortcutFacility {
 public:
  virtual ~ShortcutFacility() = default;
  // The error is the parser's reason.
  [[nodiscard]] virtual Result<Accelerator> parse(std::string_view text) = 0;
  // A refusal (already grabbed) is the facility's error text.
  [[nodiscard]] virtual Status register_shortcut(const Accelerator& accelerator) = 0;
  [[nodiscard]] virtual Status unregister(const Accelerator& accelerator) = 0;
};

// The card window. Main thread only.
class CopilotWindow {
 public:
  virtual ~CopilotWindow() = default;
  virtual bool exists() = 0;
  // 400 x 460, at least 340 x 220, borderless, transparent, above the others,
  // hidden and not focused.
  [[nodiscard]] virtual Status create() = 0;
  // Top centre of its monitor, 28 px down.
  virtual void position_top_center() = 0;
  // On every workspace.
  virtual void harden() = 0;
  // Shows it above the others without taking the keyboard focus.
  virtual void order_front_no_activate() = 0;
  virtual void order_out() = 0;
};

// The facility over the app's global-shortcut registry: presses go to
// shell::on_global_shortcut, which toggles the card for ours.
std::shared_ptr<ShortcutFacility> registry_shortcuts(commands::AppContext& app);

struct CopilotState {
  core::Guarded<std::optional<std::string>> registered;
  std::atomic<bool> visible{false};
  std::shared_ptr<ShortcutFacility> shortcuts;  // null: no global shortcuts here
  std::shared_ptr<CopilotWindow> window;        // null: no display
};

struct Settings {
  bool enabled = false;
  std::string shortcut;
};

// Registers CopilotState (when none is) and the shortcut when enabled.
void init_from_settings(commands::AppContext& app);
Settings read_settings(commands::AppContext& app);
[[nodiscard]] Status set_enabled(commands::AppContext& app, bool enabled);
[[nodiscard]] Status register_shortcut(commands::AppContext& app, const std::string& text);
void unregister_current(commands::AppContext& app);
bool is_our_shortcut(commands::AppContext& app, const Accelerator& pressed);
// Returns at once; creates the hidden window when the copilot is enabled.
void on_recording_started(commands::AppContext& app);
void ensure_window(commands::AppContext& app);
void show(commands::AppContext& app);
void hide(commands::AppContext& app);
void toggle(commands::AppContext& app);

// copilot_status, set_copilot_enabled, copilot_show, copilot_hide, copilot_toggle.
void register_copilot_commands(commands::CommandTable& table);

}  // namespace copilot
