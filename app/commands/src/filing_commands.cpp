// Auto-filing and folder automation commands: lock, resolve, clock, module call.
#include "commands/filing_commands.hpp"

#include "storage/ids.hpp"
#include "storage/meeting_identity.hpp"

namespace commands {

using namespace autosort;
using namespace folder_rules;

// The shape the other commands here share: TRY hands a lock failure straight to the caller, and db
// stays in scope until the module call has returned, so the whole body runs under one lock. The
// bare name candidates is found through the using directives above.
Result<std::vector<std::string>> autosort_candidates(AppState& state) {
  auto db = TRY(state.lock_db());
  return candidates(*db);
}

Result<std::vector<SortRecord>> autosort_review_queue(AppState& state) {
  auto db = TRY(state.lock_db());
  return review_queue(*db);
}

// The limit is passed on as it came; zero and negative values are not filtered here.
Result<std::vector<SortRecord>> autosort_recent(std::int64_t limit, AppState& state) {
  auto db = TRY(state.lock_db());
  return recent_auto(*db, limit);
}

Result<SortStats> autosort_stats(AppState& state) {
  auto db = TRY(state.lock_db());
  return stats(*db);
}

// The save root is read from the same locked database that takes the decision. The decision itself
// goes on as received, without a resolve_meeting_id call of the kind autosort_skip makes.
Result<RecordOutcome> autosort_record(const SortDecision& decision, AppState& state) {
  auto db = TRY(state.lock_db());
  return record_decision(*db, decision, state.save_root(*db), store::now_millis());
}

// The id is resolved and used under one lock, so no other holder of the lock can change the
// meeting between the two steps.
Status autosort_skip(const std::string& meeting_id, AppState& state) {
  auto db = TRY(state.lock_db());
  return skip(*db, store::resolve_meeting_id(*db, meeting_id), store::now_millis());
}

// An absent folder id is passed on as an empty optional and is not replaced by a default.
Status autosort_mark_manual(const std::string& meeting_id, const std::optional<std::string>& folder_id,
                            AppState& state) {
  auto db = TRY(state.lock_db());
  return mark_manual(*db, store::resolve_meeting_id(*db, meeting_id), folder_id, store::now_millis());
}

// The clock is read once for the call, so the module gets a single time for the whole run, however
// many meetings it covers.
Result<std::vector<RevertedSort>> autosort_undo_run(const std::string& run_id, AppState& state) {
  auto db = TRY(state.lock_db());
  return undo_run(*db, run_id, state.save_root(*db), store::now_millis());
}

// The optional project id reaches list_rules unchanged, so an absent id stays distinct from an
// empty string.
Result<std::vector<FolderRule>> folder_rules_list(const std::optional<std::string>& project_id, AppState& state) {
  auto db = TRY(state.lock_db());
  return list_rules(*db, project_id);
}

// Two levels of answer: an error means that the lock or the query failed, while an empty optional
// is a success without a rule.
Result<std::optional<FolderRule>> folder_rule_get(const std::string& id, AppState& state) {
  auto db = TRY(state.lock_db());
  return get_rule(*db, id);
}

// Answers with the rule that save_rule returns, not with the argument, so a caller should go on
// with the returned one.
Result<FolderRule> folder_rule_save(const FolderRule& rule, AppState& state) {
  auto db = TRY(state.lock_db());
  return save_rule(*db, rule, store::now_millis());
}

Status folder_rule_delete(const std::string& id, AppState& state) {
  auto db = TRY(state.lock_db());
  return delete_rule(*db, id);
}

Result<std::vector<FolderRuleRun>> folder_rule_runs(const std::optional<std::string>& rule_id, std::int64_t limit,
                                                    AppState& state) {
  auto db = TRY(state.lock_db());
  return list_runs(*db, rule_id, limit);
}

// The claim is made in one module call under the lock, so two claims made through this function
// cannot interleave. The period key and the trigger are plain text whose form is not checked here.
Result<RunClaim> folder_rule_claim(const std::string& rule_id, const std::string& period_key,
                                   const std::string& trigger, AppState& state) {
  auto db = TRY(state.lock_db());
  return claim_run(*db, rule_id, period_key, trigger, store::now_millis());
}

// The status, count and detail are the caller's own account of the run; nothing here recounts the
// meetings. A run without an output passes an empty output id.
Status folder_rule_finish(const std::string& run_id, const std::string& status, std::int64_t meeting_count,
                          const std::optional<std::string>& output_id, const std::string& detail,
                          AppState& state) {
  auto db = TRY(state.lock_db());
  return finish_run(*db, run_id, status, meeting_count, output_id, detail, store::now_millis());
}

// An empty list of projects is passed on like any other; there is no early return for it.
Result<std::vector<FolderRuleMeeting>> folder_rule_meetings(const std::vector<std::string>& project_ids,
                                                            AppState& state) {
  auto db = TRY(state.lock_db());
  return folder_meetings(*db, project_ids);
}

// Only the meeting id is resolved; the rule id is used as given. The resolved id is what gets
// recorded, so an item is not filed under the form the caller happened to send.
Result<std::string> folder_rule_record_item(const std::string& rule_id, const std::string& meeting_id,
                                            const std::string& action, const std::string& status,
                                            const std::string& detail, AppState& state) {
  auto db = TRY(state.lock_db());
  return record_item(*db, rule_id, store::resolve_meeting_id(*db, meeting_id), action, status, detail,
                     store::now_millis());
}

Result<std::vector<std::string>> folder_rule_items_done(const std::string& rule_id, const std::string& action,
                                                        AppState& state) {
  auto db = TRY(state.lock_db());
  return items_done(*db, rule_id, action);
}

Result<std::vector<FolderReport>> folder_reports_list(const std::vector<std::string>& project_ids,
                                                      std::int64_t limit, AppState& state) {
  auto db = TRY(state.lock_db());
  return folder_reports(*db, project_ids, limit);
}

Result<std::vector<std::string>> folder_rule_items_unfinished(const std::string& rule_id, AppState& state) {
  auto db = TRY(state.lock_db());
  return items_unfinished(*db, rule_id);
}

namespace {
using Text = std::string;
using OptText = std::optional<std::string>;
using Texts = std::vector<std::string>;
// Short form for the state parameter: it makes the command table supply AppState from the app, so
// callers do not send it as an argument.
auto st() { return state<AppState>(); }
}  // namespace

// The extractors after the function must stand in the order of its parameters. The quoted names
// are the keys callers send, in camelCase, while the C++ parameters use snake_case.
void register_autosort_commands(CommandTable& t) {
  using namespace autosort;
  t.add("autosort_candidates", autosort_candidates, st());
  t.add("autosort_review_queue", autosort_review_queue, st());
  t.add("autosort_recent", autosort_recent, arg<std::int64_t>("limit"), st());
  t.add("autosort_stats", autosort_stats, st());
  t.add("autosort_record", autosort_record, arg<SortDecision>("decision"), st());
  t.add("autosort_skip", autosort_skip, arg<Text>("meetingId"), st());
  // OptText matches the optional parameter of autosort_mark_manual; a plain Text here could not
  // express an absent folder.
  t.add("autosort_mark_manual", autosort_mark_manual, arg<Text>("meetingId"), arg<OptText>("folderId"), st());
  t.add("autosort_undo_run", autosort_undo_run, arg<Text>("runId"), st());
}

void register_folder_rule_commands(CommandTable& t) {
  using namespace folder_rules;
  t.add("folder_rules_list", folder_rules_list, arg<OptText>("projectId"), st());
  t.add("folder_rule_get", folder_rule_get, arg<Text>("id"), st());
  t.add("folder_rule_save", folder_rule_save, arg<FolderRule>("rule"), st());
  t.add("folder_rule_delete", folder_rule_delete, arg<Text>("id"), st());
  t.add("folder_rule_runs", folder_rule_runs, arg<OptText>("ruleId"), arg<std::int64_t>("limit"), st());
  // All three arguments are Text, so swapping two extractors would still compile and would pass
  // the wrong value to claim_run.
  t.add("folder_rule_claim", folder_rule_claim, arg<Text>("ruleId"), arg<Text>("periodKey"),
        arg<Text>("trigger"), st());
  t.add("folder_rule_finish", folder_rule_finish, arg<Text>("runId"), arg<Text>("status"),
        arg<std::int64_t>("meetingCount"), arg<OptText>("outputId"), arg<Text>("detail"), st());
  t.add("folder_rule_meetings", folder_rule_meetings, arg<Texts>("projectIds"), st());
  // Five Text arguments in a row: the compiler cannot catch a wrong order here either, so check it
  // against the signature.
  t.add("folder_rule_record_item", folder_rule_record_item, arg<Text>("ruleId"), arg<Text>("meetingId"),
        arg<Text>("action"), arg<Text>("status"), arg<Text>("detail"), st());
  t.add("folder_rule_items_done", folder_rule_items_done, arg<Text>("ruleId"), arg<Text>("action"), st());
  t.add("folder_reports_list", folder_reports_list, arg<Texts>("projectIds"), arg<std::int64_t>("limit"), st());
  t.add("folder_rule_items_unfinished", folder_rule_items_unfinished, arg<Text>("ruleId"), st());
}

}  // namespace commands
