// Two UI settings kept as opaque text: the task-board stages ("tasks.stages")
// and the notification preferences ("notification_prefs").
#pragma once
#include <optional>
#include <string>

#include "commands/app_state.hpp"
#include "commands/registry.hpp"

namespace commands {

[[nodiscard]] Result<std::optional<std::string>> get_task_stages(AppState& state);
[[nodiscard]] Status set_task_stages(const std::string& json, AppState& state);
[[nodiscard]] Result<std::optional<std::string>> get_notification_prefs(AppState& state);
[[nodiscard]] Status set_notification_prefs(const std::string& json, AppState& state);

void register_settings_commands(CommandTable& table);

}  // namespace commands
