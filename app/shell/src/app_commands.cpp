// Application commands served without a display: crash records, build target,
// flags of AppState, save folder, app icon status and the keychain.
#include "shell/app_commands.hpp"

#include "commands/dictation_commands.hpp"

#include "commands/app_state.hpp"
#include "commands/meeting_commands.hpp"
#include "commands/cloud.hpp"
#include "commands/recording_commands.hpp"
#include "commands/capture_commands.hpp"
#include "commands/generation_commands.hpp"
#include "commands/import_commands.hpp"
#include "commands/model_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/project_commands.hpp"
#include "commands/action_item_commands.hpp"
#include "commands/workflow_commands.hpp"
#include "commands/speaker_commands.hpp"
#include "commands/export_commands.hpp"
#include "commands/filing_commands.hpp"
#include "commands/sign_in_commands.hpp"
#include "core/text.hpp"
#include "shell/app_icon.hpp"
#include "shell/copilot.hpp"
#include "shell/crash.hpp"
#include "shell/dispatcher.hpp"
#include "shell/secrets.hpp"
#include "shell/tray.hpp"
#include "storage/settings.hpp"

namespace shell {

using commands::AppState;
using commands::arg;
using commands::state;

namespace {

// Fills the command table a dispatcher answers from, binding each command name to a handler and to
// the sources of its parameters: the shared AppState, the app context or a named argument of the
// call. The small commands are answered here, by reading or setting flags in AppState, through the
// settings store, or by forwarding to crash and secrets. The larger groups add themselves to the
// same table through their own register functions, which register_own_commands calls one after
// another.
Json app_icon_status(AppState& s) {
  std::string active = "default";
  if (auto db = s.db.lock()) {
    // A database lock that cannot be had, a missing setting and a blank one all leave "default",
    // so the UI gets an answer in each case.
    auto stored = store::get_setting(**db, "cosmetics.app_icon");
    if (stored && !core::text::is_blank(*stored)) active = *stored;
  }
  return Json{{"supported", true}, {"active", active}};
}

// When storing fails the caller gets the error, while the running flag keeps the new value and the
// setting the old one.
Status set_close_to_tray(bool enabled, AppState& s) {
  // The flag changes first so closing behaves at once even if storing fails.
  s.close_to_tray->store(enabled);
  auto db = TRY(s.lock_db(commands::kStatePoisoned));
  // Stored as "1" or "0", unlike copilot.enabled, which holds "true" or "false"; code that reads
  // this key has to compare with these strings.
  return store::set_setting(*db, "close_to_tray", enabled ? "1" : "0");
}

Result<std::string> get_save_folder(AppState& s) {
  // save_root works from the open database, so the lock is held until the path text is built.
  auto db = TRY(s.lock_db());
  // Invalid UTF-8 would not survive JSON; the UI only shows the path.
  return core::text::lossy_utf8(s.save_root(*db).string());
}

}  // namespace

// The descriptors after a handler follow the order of its parameters: set_close_to_tray takes
// (bool, AppState&), so the "enabled" argument is listed before the state. Change both together.
void register_app_commands(commands::CommandTable& t) {
  t.add("app_icon_status", app_icon_status, state<AppState>());
  t.add("build_target", [] { return crash::build_target(); });
  t.add("crash_reports_since", [](std::uint64_t after) { return crash::crash_reports_since(after); },
        arg<std::uint64_t>("after"));
  t.add("get_close_to_tray", [](AppState& s) { return s.close_to_tray->load(); }, state<AppState>());
  t.add("set_close_to_tray", set_close_to_tray, arg<bool>("enabled"), state<AppState>());
  // Sets the flag in memory only; unlike set_close_to_tray, nothing is written to the settings
  // here.
  t.add("set_detection_enabled", [](bool enabled, AppState& s) { s.detection_enabled->store(enabled); },
        arg<bool>("enabled"), state<AppState>());
  t.add("scan_watch_inbox", [](commands::AppContext&) { return 0; }, commands::app());
  // Raises the flag and returns at once, without waiting for a running import to stop.
  t.add("cancel_audio_import", [](AppState& s) { s.import_cancel->store(true); }, state<AppState>());
  t.add("secret_get",
        [](std::string service, std::string account) { return secrets::secret_get(service, account); },
        arg<std::string>("service"), arg<std::string>("account"));
  t.add("secret_set",
        [](std::string service, std::string account, std::string value) {
          return secrets::secret_set(service, account, value);
        },
        arg<std::string>("service"), arg<std::string>("account"), arg<std::string>("value"));
  t.add("secret_delete",
        [](std::string service, std::string account) { return secrets::secret_delete(service, account); },
        arg<std::string>("service"), arg<std::string>("account"));
  t.add("get_save_folder", get_save_folder, state<AppState>());
}

// A new command group needs its call here; otherwise this function leaves its commands out of the
// dispatcher's table.
void register_own_commands(Dispatcher& dispatcher) {
  register_app_commands(dispatcher.table());
  commands::register_settings_commands(dispatcher.table());
  commands::register_meeting_commands(dispatcher.table());
  commands::register_generation_commands(dispatcher.table());
  commands::register_model_commands(dispatcher.table());
  commands::register_cloud_commands(dispatcher.table());
  commands::register_recording_commands(dispatcher.table());
  tray::register_tray_commands(dispatcher.table());
  app_icon::register_app_icon_commands(dispatcher.table());
  copilot::register_copilot_commands(dispatcher.table());
  commands::register_dictation_commands(dispatcher.table());
  commands::register_project_commands(dispatcher.table());
  commands::register_action_item_commands(dispatcher.table());
  commands::register_workflow_commands(dispatcher.table());
  commands::register_speaker_commands(dispatcher.table());
  commands::register_export_commands(dispatcher.table());
  commands::register_autosort_commands(dispatcher.table());
  commands::register_folder_rule_commands(dispatcher.table());
  commands::register_sign_in_commands(dispatcher.table());
  commands::register_import_commands(dispatcher.table());
  commands::register_capture_commands(dispatcher.table());
}

}  // namespace shell
