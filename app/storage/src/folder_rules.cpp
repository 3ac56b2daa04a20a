// Folder automation rules, runs and items.
#include "storage/folder_rules.hpp"

#include <algorithm>

#include "record_util.hpp"
#include "storage/ids.hpp"

namespace folder_rules {

using core::fail;
using core::json::RecordReader;

namespace {

using store::rec::or_null;

// Stores folder rules, their runs per period and the outcome per meeting, and reads the meetings
// and reports of a set of folders. A run starts in claim_run, which decides whether the caller may
// work on a rule and period, and ends in finish_run, which closes it and brings the rule's
// last-run fields up to date. record_item keeps a status and a failure count per rule, meeting and
// action, which items_done and items_unfinished read back. The functions share no state but the
// database, and those that need the time take it from the caller as now.
constexpr std::string_view kRuleColumns =
    "SELECT id, project_id, name, enabled, config, last_run_at, last_period, created_at, updated_at "
    "FROM folder_rules ";
// map_run reads these columns by position, from id at 0 to attempts at 10, so the list and the
// function have to change together. kRuleColumns and map_rule are bound in the same way.
constexpr std::string_view kRunColumns =
    "SELECT id, rule_id, period_key, trigger, status, started_at, finished_at, meeting_count, "
    "output_id, detail, attempts FROM folder_rule_runs ";

// JSON as text, which claim_run stores as the detail of runs it closes on behalf of a caller that
// did not come back.
std::string abandoned_detail() {
  return Json{{"error", "Abandoned: the app quit while this run was in progress."}}.dump();
}

// "?, ?, ?" for the folder ids, bound from `first` on.
std::string placeholders(std::size_t count) {
  std::string out;
  // Only question marks enter the SQL; the ids are bound afterwards. A count of 0 gives an empty
  // string, and callers return early on an empty list so that it is not used.
  for (std::size_t i = 0; i < count; ++i) out += i ? ", ?" : "?";
  return out;
}

// Steps the statement to its end and maps each row while the statement stands on it. A failing
// step returns its error, and the rows gathered so far are dropped.
template <class T, class Map>
Result<std::vector<T>> collect(store::Statement& stmt, Map map) {
  std::vector<T> out;
  while (TRY(stmt.step())) out.push_back(map(stmt));
  return out;
}

Result<std::vector<std::string>> texts(store::Statement& stmt) {
  return collect<std::string>(stmt, [](const store::Statement& s) { return s.text(0); });
}

// The where text is joined into the SQL as it stands, so it must be fixed text, with the changing
// parts passed as values that bind to ?1, ?2 and so on in order. No matching row is an empty
// optional, not an error.
Result<std::optional<FolderRuleRun>> run_where(store::Database& db, std::string_view where,
                                               const auto&... values) {
  auto stmt = TRY(db.prepare(std::string(kRunColumns) + std::string(where)));
  stmt.bind_all(values...);
  if (!TRY(stmt.step())) return std::optional<FolderRuleRun>{};
  return std::optional<FolderRuleRun>(map_run(stmt));
}

}  // namespace

// ---- records ----

Json FolderRule::to_json() const {
  // config goes out as a string, not as nested JSON, and from_json expects it back in that form.
  return Json{{"id", id},
              {"project_id", project_id},
              {"name", name},
              {"enabled", enabled},
              {"config", config},
              {"last_run_at", or_null(last_run_at)},
              {"last_period", or_null(last_period)},
              {"created_at", created_at},
              {"updated_at", updated_at}};
}

// The two last-run fields may be missing, as they are for a rule that has not run yet. For the
// other fields, the first one that is missing or of the wrong type ends the read with its error.
Result<FolderRule> FolderRule::from_json(const Json& json) {
  RecordReader r(json, record_name);
  if (!r.ok()) return fail(r.error());
  FolderRule rule;
  rule.id = TRY(r.required<std::string>("id"));
  rule.project_id = TRY(r.required<std::string>("project_id"));
  rule.name = TRY(r.required<std::string>("name"));
  rule.enabled = TRY(r.required<bool>("enabled"));
  rule.config = TRY(r.required<std::string>("config"));
  rule.last_run_at = TRY(r.optional<std::int64_t>("last_run_at"));
  rule.last_period = TRY(r.optional<std::string>("last_period"));
  rule.created_at = TRY(r.required<std::int64_t>("created_at"));
  rule.updated_at = TRY(r.required<std::int64_t>("updated_at"));
  return rule;
}

// detail is passed on as stored text, so the note from abandoned_detail is JSON inside a string
// and needs parsing a second time.
Json FolderRuleRun::to_json() const {
  return Json{{"id", id},
              {"rule_id", rule_id},
              {"period_key", period_key},
              {"trigger", trigger},
              {"status", status},
              {"started_at", started_at},
              {"finished_at", or_null(finished_at)},
              {"meeting_count", meeting_count},
              {"output_id", or_null(output_id)},
              {"detail", detail},
              {"attempts", attempts}};
}

// Tells three outcomes of claim_run apart: a run with busy false was claimed; null with busy true
// means another run of the rule is under way; null with busy false means this period is not to be
// run again now.
Json RunClaim::to_json() const {
  return Json{{"run", run ? run->to_json() : Json(nullptr)}, {"busy", busy}};
}

Json FolderRuleMeeting::to_json() const {
  return Json{{"id", id},
              {"title", title},
              {"project_id", or_null(project_id)},
              {"created_at", created_at},
              {"filed_at", filed_at},
              {"summary", summary}};
}

Json FolderReport::to_json() const {
  return Json{{"id", id},
              {"rule_id", rule_id},
              {"rule_name", rule_name},
              {"project_id", project_id},
              {"title", title},
              {"body_md", body_md},
              {"generated_at", generated_at},
              {"meeting_count", meeting_count},
              {"scope_label", scope_label}};
}

// The indexes follow the order of kRuleColumns. enabled is kept as an integer, and any value but 0
// reads as true.
FolderRule map_rule(const store::Statement& row) {
  FolderRule r;
  r.id = row.text(0);
  r.project_id = row.text(1);
  r.name = row.text(2);
  r.enabled = row.integer(3) != 0;
  r.config = row.text(4);
  r.last_run_at = row.optional_integer(5);
  r.last_period = row.optional_text(6);
  r.created_at = row.integer(7);
  r.updated_at = row.integer(8);
  return r;
}

FolderRuleRun map_run(const store::Statement& row) {
  FolderRuleRun r;
  r.id = row.text(0);
  r.rule_id = row.text(1);
  r.period_key = row.text(2);
  r.trigger = row.text(3);
  r.status = row.text(4);
  r.started_at = row.integer(5);
  r.finished_at = row.optional_integer(6);
  r.meeting_count = row.integer(7);
  r.output_id = row.optional_text(8);
  r.detail = row.text(9);
  r.attempts = row.integer(10);
  return r;
}

// ---- rules ----

Result<std::vector<FolderRule>> list_rules(store::Database& db, const std::optional<std::string>& project_id) {
  // Without a project the rules of every folder are listed. The parameter exists in the SQL only
  // together with its WHERE, so the bind below depends on the same test.
  auto stmt = TRY(db.prepare(std::string(kRuleColumns) +
                             (project_id ? "WHERE project_id = ?1 " : "") + "ORDER BY created_at ASC"));
  if (project_id) stmt.bind(1, *project_id);
  return collect<FolderRule>(stmt, map_rule);
}

Result<std::optional<FolderRule>> get_rule(store::Database& db, std::string_view id) {
  auto stmt = TRY(db.prepare(std::string(kRuleColumns) + "WHERE id = ?1"));
  stmt.bind(1, id);
  if (!TRY(stmt.step())) return std::optional<FolderRule>{};
  return std::optional<FolderRule>(map_rule(stmt));
}

Result<FolderRule> save_rule(store::Database& db, const FolderRule& given, std::int64_t now) {
  FolderRule rule = given;
  // An empty id means a new rule: it gets its id and creation time here, and run times carried
  // over from a copied rule are cleared.
  if (rule.id.empty()) {
    rule.id = store::gen_id("frule");
    rule.created_at = now;
    rule.last_run_at.reset();
    rule.last_period.reset();
  }
  rule.updated_at = now;
  // On an existing id the update leaves created_at, last_run_at and last_period alone, so saving
  // an older copy of a rule cannot undo what finish_run wrote in the meantime. A given id that has
  // no row yet is inserted with the values it came with.
  TRY(db.execute(
      "INSERT INTO folder_rules (id, project_id, name, enabled, config, last_run_at, last_period, "
      "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
      "ON CONFLICT(id) DO UPDATE SET project_id=excluded.project_id, name=excluded.name, "
      "enabled=excluded.enabled, config=excluded.config, updated_at=excluded.updated_at",
      rule.id, rule.project_id, rule.name, rule.enabled ? 1 : 0, rule.config, rule.last_run_at,
      rule.last_period, rule.created_at, rule.updated_at));
  // Read back because the stored row can differ from the one given in the columns the update
  // leaves alone.
  auto stored = TRY(get_rule(db, rule.id));
  if (!stored) return fail("rule vanished after save");
  return *stored;
}

// Clears the rows that refer to the rule before the rule itself, and commits the four deletes
// together. report_outputs holds the rule's id in its report_id column.
Status delete_rule(store::Database& db, std::string_view id) {
  auto tx = TRY(store::Transaction::begin(db));
  TRY(db.execute("DELETE FROM report_outputs WHERE report_id=?1", id));
  TRY(db.execute("DELETE FROM folder_rule_items WHERE rule_id=?1", id));
  TRY(db.execute("DELETE FROM folder_rule_runs WHERE rule_id=?1", id));
  TRY(db.execute("DELETE FROM folder_rules WHERE id=?1", id));
  return tx.commit();
}

// ---- runs ----

Result<std::optional<FolderRuleRun>> get_run(store::Database& db, std::string_view rule_id,
                                             std::string_view period_key) {
  // At most one row can match, since claim_run's upsert relies on rule and period being unique
  // together.
  return run_where(db, "WHERE rule_id = ?1 AND period_key = ?2", rule_id, period_key);
}

Result<RunClaim> claim_run(store::Database& db, std::string_view rule_id, std::string_view period_key,
                           std::string_view trigger, std::int64_t now) {
  // A running row older than the lease counts as abandoned. If the lease were 600 and now 1000,
  // the cutoff would be 400: a run started at 400 still blocks, one started at 399 does not.
  // left_behind below draws the same line, as 601 > 600.
  const std::int64_t cutoff = now - kRunLease;
  auto tx = TRY(store::Transaction::begin(db));

  // Looks at all periods of the rule, so a live run for one period also holds back a claim for
  // another.
  auto busy = TRY(db.exists(
      "SELECT 1 FROM folder_rule_runs WHERE rule_id=?1 AND status='running' AND started_at >= ?2",
      rule_id, cutoff));
  if (busy) return RunClaim{std::nullopt, true};

  // Closes abandoned runs of the other periods. The period asked for is left running on purpose,
  // so that it can be taken over below as left_behind.
  TRY(db.execute(
      "UPDATE folder_rule_runs SET status='failed', finished_at=?4, detail=?5 "
      "WHERE rule_id=?1 AND status='running' AND started_at < ?2 AND period_key <> ?3",
      rule_id, cutoff, period_key, now, abandoned_detail()));

  // Counts 1 when the period is new and 0 when it already has a row, which is then left unchanged
  // for the checks that follow.
  auto inserted = TRY(db.execute(
      "INSERT INTO folder_rule_runs (id, rule_id, period_key, trigger, status, started_at, attempts) "
      "VALUES (?1, ?2, ?3, ?4, 'running', ?5, 1) ON CONFLICT(rule_id, period_key) DO NOTHING",
      store::gen_id("frrun"), rule_id, period_key, trigger, now));

  RunClaim claim;
  if (inserted == 1) {
    claim.run = TRY(get_run(db, rule_id, period_key));
  } else if (auto existing = TRY(get_run(db, rule_id, period_key))) {
    // A failed run is offered again until its attempts reach the limit; runs that ended as done or
    // empty are not repeated.
    const bool retry = existing->status == "failed" && existing->attempts < kMaxRunAttempts;
    const bool left_behind = existing->status == "running" && now - existing->started_at > kRunLease;
    if (retry || left_behind) {
      // The status and attempts just read are part of the condition, so the row is taken only if
      // it still looks the same; otherwise nothing changes and the claim stays empty. The row
      // keeps its id and the trigger of its first claim, which finish_run goes by.
      auto changed = TRY(db.execute(
          "UPDATE folder_rule_runs SET status='running', started_at=?5, finished_at=NULL, "
          "attempts=attempts+1 WHERE rule_id=?1 AND period_key=?2 AND status=?3 AND attempts=?4",
          rule_id, period_key, existing->status, existing->attempts, now));
      if (changed == 1) claim.run = TRY(get_run(db, rule_id, period_key));
    }
  }
  // Needed even when no run was claimed, because abandoned runs may have been closed above.
  TRY_VOID(tx.commit());
  return claim;
}

Status finish_run(store::Database& db, std::string_view run_id, std::string_view status,
                  std::int64_t meeting_count, const std::optional<std::string>& output_id,
                  std::string_view detail, std::int64_t now) {
  // Only final states are accepted, so a run cannot be put back to running this way.
  if (status != "done" && status != "empty" && status != "failed")
    return fail("unknown run status: " + std::string(status));
  // Besides checking that the run exists, this fetches the rule, trigger, start and period needed
  // to update the rule below.
  auto run = TRY(run_where(db, "WHERE id = ?1", run_id));
  if (!run) return fail("no such run: " + std::string(run_id));

  // The run and its rule change together, so a closed run is not stored without the matching
  // last-run fields.
  auto tx = TRY(store::Transaction::begin(db));
  TRY(db.execute(
      "UPDATE folder_rule_runs SET status=?2, finished_at=?3, meeting_count=?4, output_id=?5, "
      "detail=?6 WHERE id=?1",
      run_id, status, now, meeting_count, output_id, detail));
  // A failed run leaves the rule as it was, while an empty one counts as having run. Only a
  // scheduled run moves last_period; other triggers set just the time. That time is the start: a
  // run begun at 100 and finished at 250 stores 100.
  if (status != "failed") {
    if (run->trigger == "schedule")
      TRY(db.execute("UPDATE folder_rules SET last_run_at=?2, last_period=?3 WHERE id=?1", run->rule_id,
                     run->started_at, run->period_key));
    else
      TRY(db.execute("UPDATE folder_rules SET last_run_at=?2 WHERE id=?1", run->rule_id, run->started_at));
  }
  return tx.commit();
}

Result<std::vector<FolderRuleRun>> list_runs(store::Database& db, const std::optional<std::string>& rule_id,
                                             std::int64_t limit) {
  // The limit is ?1 and the rule ?2, so the limit keeps its number when the WHERE is left out.
  auto stmt = TRY(db.prepare(std::string(kRunColumns) + (rule_id ? "WHERE rule_id = ?2 " : "") +
                             "ORDER BY started_at DESC LIMIT ?1"));
  stmt.bind(1, limit);
  if (rule_id) stmt.bind(2, *rule_id);
  return collect<FolderRuleRun>(stmt, map_run);
}

// ---- items ----

Result<std::string> record_item(store::Database& db, std::string_view rule_id, std::string_view meeting_id,
                                std::string_view action, std::string_view status, std::string_view detail,
                                std::int64_t now) {
  // gave_up is not accepted from callers: it is derived below from the number of failures.
  if (status != "pending" && status != "failed" && status != "done")
    return fail("unknown item status: " + std::string(status));
  auto read = TRY(db.prepare(
      "SELECT attempts FROM folder_rule_items WHERE rule_id=?1 AND meeting_id=?2 AND action=?3"));
  read.bind_all(rule_id, meeting_id, action);
  // A meeting not yet recorded for this action starts from 0.
  std::int64_t attempts = TRY(read.step()) ? read.integer(0) : 0;
  std::string stored(status);
  if (status == "failed") {
    // Only failures count; pending and done keep the number as it is. Were the limit 3, the first
    // two failures would be stored as failed and the third as gave_up.
    ++attempts;
    if (attempts >= kItemGiveUp) stored = "gave_up";
  }
  TRY(db.execute(
      "INSERT INTO folder_rule_items (rule_id, meeting_id, action, status, detail, at, attempts) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(rule_id, meeting_id, action) DO UPDATE SET "
      "status=excluded.status, detail=excluded.detail, at=excluded.at, attempts=excluded.attempts",
      rule_id, meeting_id, action, stored, detail, now, attempts));
  // Returned so that the caller learns when a failure has turned into gave_up.
  return stored;
}

Result<std::vector<std::string>> items_done(store::Database& db, std::string_view rule_id,
                                            std::string_view action) {
  // gave_up is listed along with done: neither needs more work, and so a meeting that kept failing
  // is not taken up again for this action.
  auto stmt = TRY(db.prepare(
      "SELECT meeting_id FROM folder_rule_items WHERE rule_id=?1 AND action=?2 "
      "AND status IN ('done', 'gave_up')"));
  stmt.bind_all(rule_id, action);
  return texts(stmt);
}

Result<std::vector<std::string>> items_unfinished(store::Database& db, std::string_view rule_id) {
  // DISTINCT because a meeting has one row per action and several may be open. The same meeting
  // can also appear in items_done for another action.
  auto stmt = TRY(db.prepare(
      "SELECT DISTINCT meeting_id FROM folder_rule_items WHERE rule_id=?1 "
      "AND status IN ('failed', 'pending')"));
  stmt.bind(1, rule_id);
  return texts(stmt);
}

// ---- reads for a run ----

Result<std::vector<FolderRuleMeeting>> folder_meetings(store::Database& db,
                                                       const std::vector<std::string>& folder_ids) {
  if (folder_ids.empty()) return std::vector<FolderRuleMeeting>{};
  // The filing time is that of the sort record if its status is auto or manual, and otherwise the
  // meeting's creation time. The left join keeps meetings that have no sort record, and they fall
  // to the ELSE branch. Summaries are cut to 4000 characters, a missing one becoming empty text.
  auto stmt = TRY(db.prepare(
      "SELECT m.id, m.title, m.project_id, m.created_at, "
      "CASE WHEN s.status IN ('auto', 'manual') THEN s.updated_at ELSE m.created_at END, "
      "substr(COALESCE(m.summary, ''), 1, 4000) FROM meetings m "
      "LEFT JOIN meeting_sort s ON s.meeting_id = m.id WHERE m.project_id IN (" +
      placeholders(folder_ids.size()) + ") ORDER BY m.created_at DESC"));
  // SQL parameters count from 1 and the vector from 0, hence the + 1.
  for (std::size_t i = 0; i < folder_ids.size(); ++i) stmt.bind(static_cast<int>(i + 1), folder_ids[i]);
  return collect<FolderRuleMeeting>(stmt, [](const store::Statement& s) {
    return FolderRuleMeeting{s.text(0), s.text(1), s.optional_text(2), s.integer(3), s.integer(4), s.text(5)};
  });
}

Result<std::vector<FolderReport>> folder_reports(store::Database& db, const std::vector<std::string>& folder_ids,
                                                 std::int64_t limit) {
  if (folder_ids.empty()) return std::vector<FolderReport>{};
  // Keeps the limit between 1 and 500: 0 becomes 1 and 900 becomes 500. It is written into the SQL
  // as a number, which leaves the question marks to the folder ids alone.
  const std::int64_t held = std::clamp<std::int64_t>(limit, 1, 500);
  // The join supplies the folder of a report, and with it the rule's present name, not the one it
  // had when the report was made. Outputs whose rule no longer exists are left out.
  auto stmt = TRY(db.prepare(
      "SELECT o.id, o.report_id, r.name, r.project_id, o.title, o.body_md, o.generated_at, "
      "o.meeting_count, o.scope_label FROM report_outputs o JOIN folder_rules r ON r.id = o.report_id "
      "WHERE r.project_id IN (" +
      placeholders(folder_ids.size()) + ") ORDER BY o.generated_at DESC LIMIT " + std::to_string(held)));
  for (std::size_t i = 0; i < folder_ids.size(); ++i) stmt.bind(static_cast<int>(i + 1), folder_ids[i]);
  // The values fill the struct in member order, so the column list above has to keep that order.
  return collect<FolderReport>(stmt, [](const store::Statement& s) {
    return FolderReport{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4),
                        s.text(5), s.integer(6), s.integer(7), s.text(8)};
  });
}

}  // namespace folder_rules
