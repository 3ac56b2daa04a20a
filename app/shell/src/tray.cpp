// The tray's menu model, agenda, actions and first-hide notice. The icon is
// the desktop layer's TrayView; everything here runs without a display.
#include "shell/tray.hpp"

#include <chrono>

#include "commands/app_state.hpp"
#include "core/text.hpp"
#include "storage/settings.hpp"

namespace tray {
namespace {

// Keeps the tray's menu and tooltip in step with the recording flag and the agenda. init stores a
// TrayState in the app context and draws the first menu; set_agenda replaces the held items and
// calls refresh, which rebuilds through on_main when one was given. A rebuild copies the agenda,
// builds the menu as plain data and hands it to the view. Clicks come back to on_menu_event as
// ids, so the ids made in build_menu and those tested there must agree.
constexpr std::size_t kMaxAgendaEntries = 5;
// Counted in code points with the ellipsis included: a 40-character title becomes 35 characters
// and "…".
constexpr std::size_t kMaxTitleChars = 36;

// The first `count` characters, or all of `s` when it has no more than that;
// `cut` tells whether anything was left out.
std::string first_chars(std::string_view s, std::size_t count, bool& cut) {
  // `at` counts bytes and `seen` code points, so the cut falls between characters even when they
  // take several bytes.
  std::size_t at = 0, seen = 0;
  while (at < s.size() && seen < count) {
    at += core::text::next_code_point(s, at).length;
    ++seen;
  }
  cut = at < s.size();
  return std::string(s.substr(0, at));
}

// Rounds down: 90,000 ms gives "in 1 min" and 5,400,000 ms gives "in 1h 30m". A start already past
// has a negative delay and reads "now".
std::string when_text(std::int64_t delay_ms) {
  if (delay_ms < 60'000) return "now";
  const std::int64_t minutes = delay_ms / 60'000;
  if (delay_ms < 3'600'000) return "in " + std::to_string(minutes) + " min";
  const std::int64_t hours = minutes / 60, rest = minutes % 60;
  if (rest == 0) return "in " + std::to_string(hours) + "h";
  return "in " + std::to_string(hours) + "h " + std::to_string(rest) + "m";
}

// Copies under the lock so that labels are built after it is released. No state or no lock gives
// an empty agenda.
std::vector<AgendaItem> agenda_copy(commands::AppContext& app) {
  auto* state = app.state<TrayState>();
  if (!state) return {};
  auto items = state->items.lock();
  if (!items) return {};
  return **items;
}

bool recording(commands::AppContext& app) {
  auto* state = app.state<commands::AppState>();
  return state && state->recording_active->load();
}

// The flag is read once, so the menu and the tooltip of one rebuild cannot disagree.
void rebuild(commands::AppContext& app) {
  auto* state = app.state<TrayState>();
  if (!state || !state->view) return;
  const bool active = recording(app);
  state->view->set_menu(build_menu(active, agenda_copy(app), state->now_ms ? state->now_ms() : system_now_ms()));
  state->view->set_tooltip(std::string(active ? kTooltipRecording : kTooltip));
}

}  // namespace

// Both fields are required; TRY returns the reader's error at the first that fails. `start` is in
// milliseconds since the epoch, as agenda_label subtracts the current time from it.
Result<AgendaItem> AgendaItem::from_json(const core::Json& json) {
  if (!json.is_object()) return core::fail("invalid type: expected struct AgendaItem");
  core::json::RecordReader r(json, record_name);
  if (!r.ok()) return core::fail(r.error());
  AgendaItem item;
  item.title = TRY(r.required<std::string>("title"));
  item.start = TRY(r.required<std::int64_t>("start"));
  return item;
}

std::int64_t system_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;  // a clock before the epoch counts as the epoch
}

std::string agenda_label(const AgendaItem& item, std::int64_t now_ms) {
  bool cut = false;
  std::string title = first_chars(core::text::trim(item.title), kMaxTitleChars, cut);
  if (cut) {
    title = first_chars(title, kMaxTitleChars - 1, cut) + "…";
  }
  return title + "  ·  " + when_text(item.start - now_ms);
}

Menu build_menu(bool recording_now, const std::vector<AgendaItem>& agenda, std::int64_t now_ms) {
  Menu menu;
  menu.push_back({"tray-open", "Open Sonvel", true});
  menu.push_back({"tray-new-recording", "New recording", true});
  menu.push_back({});
  if (recording_now) {
    menu.push_back({"tray-recording", "● Recording…", false});
    menu.push_back({});
  }
  if (!agenda.empty()) {
    menu.push_back({"tray-agenda-header", "Upcoming", false});
    // Rows keep the order given; nothing is sorted here. The id carries the row's index, but
    // on_menu_event tests only the prefix.
    for (std::size_t i = 0; i < agenda.size() && i < kMaxAgendaEntries; ++i)
      menu.push_back({"tray-agenda-" + std::to_string(i), agenda_label(agenda[i], now_ms), true});
    menu.push_back({});
  }
  menu.push_back({"tray-quit", "Quit Sonvel", true});
  return menu;
}

void init(commands::AppContext& app, std::shared_ptr<TrayView> view,
          std::function<void(std::function<void()>)> on_main, std::function<std::int64_t()> now_ms) {
  auto state = std::make_shared<TrayState>();
  state->view = std::move(view);
  state->on_main = std::move(on_main);
  state->now_ms = std::move(now_ms);
  // The state must be managed before rebuild, which looks it up in the app. This first draw does
  // not go through on_main.
  app.manage(state);
  rebuild(app);
}

void refresh(commands::AppContext& app) {
  auto* state = app.state<TrayState>();
  if (!state || !state->view) return;
  // The queued call holds `app` by reference, so the context must outlive it. The agenda and flag
  // are read when it runs, not when it is queued.
  if (state->on_main) state->on_main([&app] { rebuild(app); });
  else rebuild(app);
}

void set_agenda(commands::AppContext& app, std::vector<AgendaItem> items) {
  if (auto* state = app.state<TrayState>()) {
    // The lock ends with this block; refresh may rebuild at once on this thread, and agenda_copy
    // takes the same lock.
    if (auto held = state->items.lock()) **held = std::move(items);
  }
  refresh(app);
}

void on_menu_event(commands::AppContext& app, std::string_view id) {
  auto* state = app.state<TrayState>();
  if (!state || !state->view) return;
  auto& view = *state->view;
  if (id == "tray-open" || id.starts_with("tray-agenda-")) {
    view.show_main();
  } else if (id == "tray-new-recording") {
    view.show_main();
    app.events().emit("tray://new-recording", nullptr);
  } else if (id == "tray-quit") {
    // Quitting ends a running recording without saving it: ask first.
    if (recording(app) && !view.confirm_quit_while_recording()) return;
    // Set before quit, so the flag is already true while the view shuts down.
    if (auto* app_state = app.state<commands::AppState>()) app_state->quitting->store(true);
    view.quit();
  }
}

void notify_first_hide(commands::AppContext& app) {
  auto* app_state = app.state<commands::AppState>();
  if (!app_state) return;
  {
    // The block releases the database before the notification is sent. A setting that is absent or
    // not "1" counts as not yet told.
    auto db = app_state->db.lock();
    if (!db) return;
    if (store::get_setting(**db, "close_to_tray_notified") == std::optional<std::string>("1")) return;
    (void)store::set_setting(**db, "close_to_tray_notified", "1");
  }
  auto* state = app.state<TrayState>();
  if (!state || !state->view) return;
  (void)state->view->notify("Sonvel is still running in the tray",
                            "Closing the window keeps Sonvel recording-ready. Click its tray icon to reopen, "
                            "or Quit from there.");
}

void register_tray_commands(commands::CommandTable& t) {
  t.add("set_tray_agenda", [](commands::AppContext& app, std::vector<AgendaItem> items) {
    set_agenda(app, std::move(items));
  }, commands::app(), commands::arg<std::vector<AgendaItem>>("items"));
}

}  // namespace tray
