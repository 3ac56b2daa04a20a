// Workflow, report and wiki commands: lock, resolve meeting ids, one store call.
#include "commands/workflow_commands.hpp"

#include "storage/meeting_identity.hpp"

namespace commands {

// Each command takes the database lock, makes its store call while db holds it, and returns the
// store's result or error as is. Commands that take a meeting id first pass it through
// resolve_meeting_id, so an id from before a rekey still reaches the meeting. The registration at
// the end binds these functions to command names and argument keys.
Result<std::vector<store::Workflow>> list_workflows(AppState& state) {
  auto db = TRY(state.lock_db());
  return store::list_workflows(*db);
}

Result<store::Workflow> save_workflow(const store::Workflow& workflow, AppState& state) {
  // TRY leaves with the lock's error, so nothing is stored when the lock can't be had.
  auto db = TRY(state.lock_db());
  return store::save_workflow(*db, workflow);
}

Status delete_workflow(const std::string& id, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::delete_workflow(*db, id);
}

Result<std::vector<store::WorkflowOutput>> get_workflow_outputs(const std::string& meeting_id,
                                                                const std::string& workflow_id, AppState& state) {
  auto db = TRY(state.lock_db());
  // The id is resolved under the same lock as the query, so no other holder of the lock can rekey
  // the meeting in between.
  return store::get_workflow_outputs(*db, store::resolve_meeting_id(*db, meeting_id), workflow_id);
}

Status set_workflow_output(const std::string& meeting_id, const std::string& workflow_id,
                           const std::string& block_id, const std::string& output, AppState& state) {
  auto db = TRY(state.lock_db());
  // Resolved as in get_workflow_outputs; otherwise output written under an old id would not be
  // found when read under the current one.
  return store::set_workflow_output(*db, store::resolve_meeting_id(*db, meeting_id), workflow_id, block_id,
                                    output);
}

Result<std::vector<store::Report>> list_reports(AppState& state) {
  auto db = TRY(state.lock_db());
  return store::list_reports(*db);
}

Result<store::Report> save_report(const store::Report& report, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::save_report(*db, report);
}

Status delete_report(const std::string& id, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::delete_report(*db, id);
}

// The run time comes from the caller; no clock is read here.
Status touch_report_last_run(const std::string& id, std::int64_t ran_at, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::touch_report_last_run(*db, id, ran_at);
}

// Report ids are passed on as given; only meeting ids go through alias resolution.
Result<std::vector<store::ReportOutput>> list_report_outputs(const std::string& report_id, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::list_report_outputs(*db, report_id);
}

Result<store::ReportOutput> insert_report_output(const store::ReportOutput& output, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::insert_report_output(*db, output);
}

Status delete_report_output(const std::string& id, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::delete_report_output(*db, id);
}

Result<std::vector<store::ReportMeetingRow>> list_report_meetings(AppState& state) {
  auto db = TRY(state.lock_db());
  return store::list_report_meetings(*db);
}

Result<std::vector<store::WikiPageRow>> list_wiki_pages(AppState& state) {
  // The wiki commands pass kStatePoisoned as the lock's error text, where the workflow and report
  // commands take the default.
  auto db = TRY(state.lock_db(kStatePoisoned));
  return store::list_wiki_pages(*db);
}

Result<store::WikiPageDetail> get_wiki_page(const std::string& id, AppState& state) {
  auto db = TRY(state.lock_db(kStatePoisoned));
  // save_root is given the database already locked here, so the page and the root are read under
  // one lock.
  return store::get_wiki_page(*db, id, state.save_root(*db));
}

Result<std::uint64_t> upsert_wiki_pages(const std::string& meeting_id, const std::vector<store::WikiPageInput>& pages,
                                        AppState& state) {
  auto db = TRY(state.lock_db(kStatePoisoned));
  // Resolve before the upsert, so that the pages are filed under the meeting's current id.
  auto id = store::resolve_meeting_id(*db, meeting_id);
  return store::upsert_wiki_pages(*db, id, pages, state.save_root(*db));
}

// The argument descriptors must stand in the order of the handler's parameters, with the state
// last. Their strings are the keys the caller sends, in camel case: a changed key makes calls with
// the old one fail as a missing argument.
void register_workflow_commands(CommandTable& t) {
  using Text = std::string;
  // Makes a fresh state descriptor for each registration.
  auto st = [] { return state<AppState>(); };

  t.add("list_workflows", list_workflows, st());
  t.add("save_workflow", save_workflow, arg<store::Workflow>("workflow"), st());
  t.add("delete_workflow", delete_workflow, arg<Text>("id"), st());
  t.add("get_workflow_outputs", get_workflow_outputs, arg<Text>("meetingId"), arg<Text>("workflowId"), st());
  t.add("set_workflow_output", set_workflow_output, arg<Text>("meetingId"), arg<Text>("workflowId"),
        arg<Text>("blockId"), arg<Text>("output"), st());

  t.add("list_reports", list_reports, st());
  t.add("save_report", save_report, arg<store::Report>("report"), st());
  t.add("delete_report", delete_report, arg<Text>("id"), st());
  t.add("touch_report_last_run", touch_report_last_run, arg<Text>("id"), arg<std::int64_t>("ranAt"), st());
  t.add("list_report_outputs", list_report_outputs, arg<Text>("reportId"), st());
  t.add("insert_report_output", insert_report_output, arg<store::ReportOutput>("output"), st());
  t.add("delete_report_output", delete_report_output, arg<Text>("id"), st());
  t.add("list_report_meetings", list_report_meetings, st());

  t.add("list_wiki_pages", list_wiki_pages, st());
  t.add("get_wiki_page", get_wiki_page, arg<Text>("id"), st());
  // The whole page list is converted before the handler runs, so a malformed page stops the call
  // before the lock is taken.
  t.add("upsert_wiki_pages", upsert_wiki_pages, arg<Text>("meetingId"),
        arg<std::vector<store::WikiPageInput>>("pages"), st());
}

}  // namespace commands
