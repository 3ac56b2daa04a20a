// Settings commands: the UI's task stages and notification preferences, stored
// and answered unchanged (the UI owns their format and defaults).
#include "commands/settings_commands.hpp"

#include "storage/settings.hpp"

namespace commands {
namespace {

// Each setting is one text value under a fixed key, and the commands differ only in key and
// direction: the getters go through read, the setters through write. Both helpers hold the
// database lock for a single store call.
Result<std::optional<std::string>> read(AppState& state, std::string_view key) {
  // A failed lock returns its error here, before the store is touched; db keeps the lock until the
  // function returns.
  auto db = TRY(state.lock_db());
  return store::get_setting(*db, key);
}

Status write(AppState& state, std::string_view key, const std::string& value) {
  // Same rule as in read: lock first, then one store call under it.
  auto db = TRY(state.lock_db());
  return store::set_setting(*db, key, value);
}

}  // namespace

Result<std::optional<std::string>> get_task_stages(AppState& state) { return read(state, "tasks.stages"); }
Status set_task_stages(const std::string& json, AppState& state) { return write(state, "tasks.stages", json); }
Result<std::optional<std::string>> get_notification_prefs(AppState& state) {
  return read(state, "notification_prefs");
}
Status set_notification_prefs(const std::string& json, AppState& state) {
  return write(state, "notification_prefs", json);
}

// Descriptors follow the handlers' parameter order, with the state last.
void register_settings_commands(CommandTable& table) {
  table.add("get_task_stages", get_task_stages, state<AppState>());
  table.add("set_task_stages", set_task_stages, arg<std::string>("json"), state<AppState>());
  table.add("get_notification_prefs", get_notification_prefs, state<AppState>());
  table.add("set_notification_prefs", set_notification_prefs, arg<std::string>("json"),
            state<AppState>());
}

}  // namespace commands
