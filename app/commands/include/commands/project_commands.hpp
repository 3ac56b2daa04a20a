// Folders (projects) with their briefs, tags and their links to meetings, tag
// automations and the ledger of automation runs. Each command holds
// AppState's database lock for its work ("db poisoned"; "state poisoned" for
// the brief commands, which touch a side file) and answers the store's result
// or its error text unchanged. Meeting ids are resolved through their aliases
// where the command takes a bare meeting id; the id inside a recorded run goes
// to the store as given (the ledger resolves it itself).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "commands/app_state.hpp"
#include "commands/registry.hpp"
#include "storage/automations.hpp"
#include "storage/projects.hpp"
#include "storage/tags.hpp"

namespace commands {

[[nodiscard]] Result<std::vector<store::Project>> list_projects(AppState& state);
[[nodiscard]] Result<store::Project> create_project(const std::string& name,
                                                    const std::optional<std::string>& parent_id,
                                                    AppState& state);
[[nodiscard]] Result<store::Project> rename_project(const std::string& id, const std::string& name,
                                                    AppState& state);
[[nodiscard]] Status delete_project(const std::string& id, AppState& state);
[[nodiscard]] Status set_project_parent(const std::string& id, const std::optional<std::string>& parent_id,
                                        AppState& state);
[[nodiscard]] Status set_project_favorite(const std::string& id, bool favorite, AppState& state);
[[nodiscard]] Result<std::string> get_project_brief(const std::string& project_id, AppState& state);
[[nodiscard]] Status set_project_brief(const std::string& project_id, const std::string& content,
                                       AppState& state);

[[nodiscard]] Result<std::vector<store::Tag>> list_tags(AppState& state);
[[nodiscard]] Result<store::Tag> save_tag(const store::Tag& tag, AppState& state);
[[nodiscard]] Status delete_tag(const std::string& id, AppState& state);
// true when the link is new; none stores "rule".
[[nodiscard]] Result<bool> add_meeting_tag(const std::string& meeting_id, const std::string& tag_id,
                                           const std::optional<std::string>& added_by, AppState& state);
// Replaces the whole set; none stores "manual".
[[nodiscard]] Status set_meeting_tags(const std::string& meeting_id, const std::vector<std::string>& tag_ids,
                                      const std::optional<std::string>& added_by, AppState& state);
[[nodiscard]] Result<std::vector<std::string>> get_meeting_tags(const std::string& meeting_id, AppState& state);
[[nodiscard]] Result<std::vector<store::MeetingTag>> list_meeting_tags(AppState& state);

[[nodiscard]] Result<std::vector<store::Automation>> list_automations(AppState& state);
[[nodiscard]] Status upsert_automation(const store::Automation& automation, AppState& state);
[[nodiscard]] Status delete_automation(const std::string& tag_id, AppState& state);
// true when recorded, false when the meeting, tag and action had a run already.
[[nodiscard]] Result<bool> record_automation_run(const store::AutomationRun& run, AppState& state);
[[nodiscard]] Result<bool> has_automation_run(const std::string& meeting_id, const std::string& tag_id,
                                              const std::string& action, AppState& state);
[[nodiscard]] Status update_automation_run_status(const std::string& meeting_id, const std::string& tag_id,
                                                  const std::string& action, const std::string& status,
                                                  AppState& state);
// One meeting's runs, or the newest 500 of all; newest first.
[[nodiscard]] Result<std::vector<store::AutomationRun>> list_automation_runs(
    const std::optional<std::string>& meeting_id, AppState& state);

void register_project_commands(CommandTable& table);

}  // namespace commands
