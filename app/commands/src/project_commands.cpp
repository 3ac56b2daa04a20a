// Folder, tag and tag-automation commands: lock, resolve where a bare meeting
// id comes in, one store call, answer.
#include "commands/project_commands.hpp"

#include "storage/meeting_identity.hpp"

namespace commands {
namespace {

// The result points into the caller's string and copies nothing, so that string must outlive every
// use of the view. Both callers pass a command parameter, which lives until the store call
// returns. Absent stays nullopt, while an empty string becomes a present view of length 0, so the
// store can tell the two apart.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

Result<std::vector<store::Project>> list_projects(AppState& state) {
  // TRY leaves the function with the error when the lock can't be taken, so the store is reached
  // only with a usable handle. db is a local and is destroyed after the return value is built, so
  // the whole store call runs while it is held. The other commands here rely on the same order.
  auto db = TRY(state.lock_db());
  return store::list_projects(*db);
}

Result<store::Project> create_project(const std::string& name, const std::optional<std::string>& parent_id,
                                      AppState& state) {
  auto db = TRY(state.lock_db());
  return store::create_project(*db, name, view(parent_id));
}

Result<store::Project> rename_project(const std::string& id, const std::string& name, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::rename_project(*db, id, name);
}

Status delete_project(const std::string& id, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::delete_project(*db, id);
}

Status set_project_parent(const std::string& id, const std::optional<std::string>& parent_id,
                          AppState& state) {
  auto db = TRY(state.lock_db());
  // A missing parentId reaches the store as nullopt, not as an empty id.
  return store::set_project_parent(*db, id, view(parent_id));
}

Status set_project_favorite(const std::string& id, bool favorite, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::set_project_favorite(*db, id, favorite);
}

Result<std::string> get_project_brief(const std::string& project_id, AppState& state) {
  // Passes kStatePoisoned, the text the recording commands fail with when they can't take a lock,
  // where most commands here use lock_db's default.
  auto db = TRY(state.lock_db(kStatePoisoned));
  // save_root reads through the open database, so the lock has to be taken before the folder can
  // be worked out.
  return store::read_project_brief(*db, project_id, state.save_root(*db));
}

Status set_project_brief(const std::string& project_id, const std::string& content, AppState& state) {
  auto db = TRY(state.lock_db(kStatePoisoned));
  return store::write_project_brief(*db, project_id, content, state.save_root(*db));
}

Result<std::vector<store::Tag>> list_tags(AppState& state) {
  auto db = TRY(state.lock_db());
  return store::list_tags(*db);
}

Result<store::Tag> save_tag(const store::Tag& tag, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::save_tag(*db, tag);
}

Status delete_tag(const std::string& id, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::delete_tag(*db, id);
}

Result<bool> add_meeting_tag(const std::string& meeting_id, const std::string& tag_id,
                             const std::optional<std::string>& added_by, AppState& state) {
  auto db = TRY(state.lock_db());
  // The id is resolved and the tag added under one hold of the lock, so no other holder can change
  // the database between the two steps.
  return store::add_meeting_tag(*db, store::resolve_meeting_id(*db, meeting_id), tag_id,
                                added_by.value_or("rule"));
}

Status set_meeting_tags(const std::string& meeting_id, const std::vector<std::string>& tag_ids,
                        const std::optional<std::string>& added_by, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::set_meeting_tags(*db, store::resolve_meeting_id(*db, meeting_id), tag_ids,
                                 added_by.value_or("manual"));
}

Result<std::vector<std::string>> get_meeting_tags(const std::string& meeting_id, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::get_meeting_tags(*db, store::resolve_meeting_id(*db, meeting_id));
}

Result<std::vector<store::MeetingTag>> list_meeting_tags(AppState& state) {
  auto db = TRY(state.lock_db());
  return store::list_meeting_tags(*db);
}

Result<std::vector<store::Automation>> list_automations(AppState& state) {
  auto db = TRY(state.lock_db());
  return store::list_automations(*db);
}

Status upsert_automation(const store::Automation& automation, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::upsert_automation(*db, automation);
}

// An automation is addressed by the id of its tag and takes no id of its own.
Status delete_automation(const std::string& tag_id, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::delete_automation(*db, tag_id);
}

Result<bool> record_automation_run(const store::AutomationRun& run, AppState& state) {
  auto db = TRY(state.lock_db());
  // The run goes to the store exactly as it came; the has and update commands below call
  // resolve_meeting_id first, this one does not.
  return store::record_automation_run(*db, run);
}

Result<bool> has_automation_run(const std::string& meeting_id, const std::string& tag_id,
                                const std::string& action, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::has_automation_run(*db, store::resolve_meeting_id(*db, meeting_id), tag_id, action);
}

Status update_automation_run_status(const std::string& meeting_id, const std::string& tag_id,
                                    const std::string& action, const std::string& status, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::update_automation_run_status(*db, store::resolve_meeting_id(*db, meeting_id), tag_id, action,
                                             status);
}

Result<std::vector<store::AutomationRun>> list_automation_runs(const std::optional<std::string>& meeting_id,
                                                               AppState& state) {
  auto db = TRY(state.lock_db());
  // Without a meeting id there is nothing to resolve, and dereferencing the empty optional would
  // be undefined, so this case returns first and passes nullopt as the filter.
  if (!meeting_id) return store::list_automation_runs(*db, std::nullopt);
  // Kept in a named local because the view built from it on the next line needs its characters
  // until the store call returns.
  auto id = store::resolve_meeting_id(*db, *meeting_id);
  return store::list_automation_runs(*db, std::string_view(id));
}

// Binds each command name to its function. The descriptors after the function follow the order of
// its parameters, with AppState last. Neighbouring Text arguments share one type, so swapping two
// of them, such as tagId and action, would still compile but send values to the wrong parameters.
void register_project_commands(CommandTable& t) {
  using Text = std::string;
  using OptText = std::optional<std::string>;
  // Called once per registration, so each command gets its own state descriptor.
  auto st = [] { return state<AppState>(); };

  t.add("list_projects", list_projects, st());
  t.add("create_project", create_project, arg<Text>("name"), arg<OptText>("parentId"), st());
  t.add("rename_project", rename_project, arg<Text>("id"), arg<Text>("name"), st());
  t.add("delete_project", delete_project, arg<Text>("id"), st());
  t.add("set_project_parent", set_project_parent, arg<Text>("id"), arg<OptText>("parentId"), st());
  // The argument key is "fav", although the parameter is called favorite; callers must send the
  // key as written here.
  t.add("set_project_favorite", set_project_favorite, arg<Text>("id"), arg<bool>("fav"), st());
  t.add("get_project_brief", get_project_brief, arg<Text>("projectId"), st());
  t.add("set_project_brief", set_project_brief, arg<Text>("projectId"), arg<Text>("content"), st());

  t.add("list_tags", list_tags, st());
  t.add("save_tag", save_tag, arg<store::Tag>("tag"), st());
  t.add("delete_tag", delete_tag, arg<Text>("id"), st());
  t.add("add_meeting_tag", add_meeting_tag, arg<Text>("meetingId"), arg<Text>("tagId"), arg<OptText>("addedBy"),
        st());
  t.add("set_meeting_tags", set_meeting_tags, arg<Text>("meetingId"), arg<std::vector<Text>>("tagIds"),
        arg<OptText>("addedBy"), st());
  t.add("get_meeting_tags", get_meeting_tags, arg<Text>("meetingId"), st());
  t.add("list_meeting_tags", list_meeting_tags, st());

  t.add("list_automations", list_automations, st());
  t.add("upsert_automation", upsert_automation, arg<store::Automation>("automation"), st());
  t.add("delete_automation", delete_automation, arg<Text>("tagId"), st());
  t.add("record_automation_run", record_automation_run, arg<store::AutomationRun>("run"), st());
  t.add("has_automation_run", has_automation_run, arg<Text>("meetingId"), arg<Text>("tagId"), arg<Text>("action"),
        st());
  t.add("update_automation_run_status", update_automation_run_status, arg<Text>("meetingId"),
        arg<Text>("tagId"), arg<Text>("action"), arg<Text>("status"), st());
  // OptText lets a caller leave meetingId out, which selects the unfiltered branch of
  // list_automation_runs.
  t.add("list_automation_runs", list_automation_runs, arg<OptText>("meetingId"), st());
}

}  // namespace commands
