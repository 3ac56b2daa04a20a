// The tray: its menu as a model (what a recording and the agenda make of it),
// the agenda the pages send, the menu actions and the one-time notice when
// the main window is first hidden to the tray. The icon itself belongs to
// the desktop layer, which hands in a TrayView; without one (browser host,
// sonvel-ipc) the commands still answer and the agenda is still kept.
//
//   tray::init(app, view, clock);        // setup, main thread
//   tray::set_agenda(app, items);        // main thread (set_tray_agenda)
//   tray::refresh(app);                  // any thread; never waits
//
// Threads: the view is touched only on the main thread: refresh() runs the
// rebuild at once there and posts it from anywhere else.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_context.hpp"
#include "commands/registry.hpp"
#include "core/guarded.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tray {

struct AgendaItem {
  static constexpr std::string_view record_name = "AgendaItem";
  std::string title;
  std::int64_t start = 0;  // ms since the Unix epoch

  [[nodiscard]] static Result<AgendaItem> from_json(const core::Json& json);
};

struct MenuItem {
  std::string id;  // empty for a separator
  std::string text;
  bool enabled = true;
  bool separator() const { return id.empty(); }
};
using Menu = std::vector<MenuItem>;

inline constexpr std::string_view kIconId = "sonvel-main";
inline constexpr std::string_view kTooltip = "Sonvel";
inline constexpr std::string_view kTooltipRecording = "Sonvel — Recording…";
inline constexpr std::string_view kQuitQuestion = "A recording is running. Quit and lose it?";

// "Standup  ·  in 5 min": the title trimmed and cut at 36 characters, then
// when it starts counted from `now_ms`.
std::string agenda_label(const AgendaItem& item, std::int64_t now_ms);
// The whole menu for a state; at most five agenda entries.
Menu build_menu(bool recording, const std::vector<AgendaItem>& agenda, std::int64_t now_ms);

// What the desktop layer does for the tray. Main thread only.
class TrayView {
 public:
  virtual ~TrayView() = default;
  virtual void set_menu(const Menu& menu) = 0;
  virtual void set_tooltip(const std::string& text) = 0;
  // Shows, un-minimises and focuses "main" when it exists.
  virtual void show_main() = 0;
  // Asked before quitting while a recording runs: true means quit anyway.
  // The default answer (Enter, Escape, closing the dialog) keeps recording.
  virtual bool confirm_quit_while_recording() = 0;
  virtual void quit() = 0;
  [[nodiscard]] virtual Status notify(const std::string& title, const std::string& body) = 0;
};

struct TrayState {
  core::Guarded<std::vector<AgendaItem>> items;
  std::shared_ptr<TrayView> view;  // null: no icon
  std::function<std::int64_t()> now_ms;
  // Runs a task on the main thread: at once when called there, else posted.
  std::function<void(std::function<void()>)> on_main;
};

std::int64_t system_now_ms();

// Registers TrayState and draws the first menu. `view` may be null.
void init(commands::AppContext& app, std::shared_ptr<TrayView> view = nullptr,
          std::function<void(std::function<void()>)> on_main = nullptr,
          std::function<std::int64_t()> now_ms = system_now_ms);
void refresh(commands::AppContext& app);
void set_agenda(commands::AppContext& app, std::vector<AgendaItem> items);
void on_menu_event(commands::AppContext& app, std::string_view id);
// The notice is shown once per data folder; the marker is stored first.
void notify_first_hide(commands::AppContext& app);

// set_tray_agenda.
void register_tray_commands(commands::CommandTable& table);

}  // namespace tray
