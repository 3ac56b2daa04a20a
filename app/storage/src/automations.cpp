// Tag automations (`automations`) and the automation run ledger
// (`automation_runs`).
#include "storage/automations.hpp"

#include "record_util.hpp"
#include "storage/ids.hpp"
#include "storage/meeting_identity.hpp"

namespace store {
namespace {

// Reads, writes and deletes tag rules, and keeps a ledger of which action ran for which meeting
// and tag. An insert into the ledger that hits a conflict is dropped without an error, and only
// the status of a stored run can be changed later. Each ledger function first passes the meeting
// id through resolve_meeting_id, so that writes and lookups agree on one form of the id. Both
// listings check their integer column before they read it and stop at the first bad row.
constexpr int kNewestRunsLimit = 500;

// Reads columns by position, so the SELECT in list_automation_runs has to keep its order. Column 6
// has passed expect_integer by the time this runs.
AutomationRun read_run(const Statement& s) {
  return AutomationRun{s.text(0),          s.text(1), s.text(2),   s.text(3),
                       s.optional_text(4), s.text(5), s.integer(6)};
}

// A stored column of the wrong kind fails the listing instead of reading as
// a made-up value.
Status expect_integer(const Statement& s, int column) {
  // The type has to be asked for before the value is read, because SQLite leaves it undefined once
  // a column has been converted.
  auto type = sqlite3_column_type(s.raw(), column);
  if (type == SQLITE_INTEGER) return {};
  // A text value in ran_at, for example, gives "Invalid column type Text at index: 6, name:
  // ran_at".
  const char* type_name = type == SQLITE_NULL    ? "Null"
                          : type == SQLITE_FLOAT ? "Real"
                          : type == SQLITE_TEXT  ? "Text"
                                                 : "Blob";
  // SQLite returns null for the name when it runs out of memory, and a null pointer must not be
  // added to a std::string.
  const char* name = sqlite3_column_name(s.raw(), column);
  return core::fail("Invalid column type " + std::string(type_name) + " at index: " +
                    std::to_string(column) + ", name: " + (name ? name : ""));
}

}  // namespace

Json Automation::to_json() const {
  return Json{{"tag_id", tag_id},
              {"enabled", enabled},
              {"match_json", match_json},
              {"ai_classify_json", ai_classify_json},
              {"actions_json", actions_json}};
}

Result<Automation> Automation::from_json(const Json& value) {
  // The first field that is missing or of the wrong type ends the function with an error, so a
  // half-filled rule is never returned.
  core::json::RecordReader r(value, "Automation");
  if (!r.ok()) return core::fail(r.error());
  Automation a;
  a.tag_id = TRY(r.required<std::string>("tag_id"));
  a.enabled = TRY(r.required<bool>("enabled"));
  a.match_json = TRY(r.required<std::string>("match_json"));
  a.ai_classify_json = TRY(r.required<std::string>("ai_classify_json"));
  a.actions_json = TRY(r.required<std::string>("actions_json"));
  return a;
}

Json AutomationRun::to_json() const {
  // Only detail_json may be absent here. It goes out through or_null, and from_json reads it back
  // as optional.
  return Json{{"meeting_id", meeting_id}, {"tag_id", tag_id},
              {"action", action},         {"status", status},
              {"detail_json", rec::or_null(detail_json)},
              {"ran_by", ran_by},         {"ran_at", ran_at}};
}

Result<AutomationRun> AutomationRun::from_json(const Json& value) {
  core::json::RecordReader r(value, "AutomationRun");
  if (!r.ok()) return core::fail(r.error());
  AutomationRun run;
  run.meeting_id = TRY(r.required<std::string>("meeting_id"));
  run.tag_id = TRY(r.required<std::string>("tag_id"));
  run.action = TRY(r.required<std::string>("action"));
  run.status = TRY(r.required<std::string>("status"));
  run.detail_json = TRY(r.optional<std::string>("detail_json"));
  run.ran_by = TRY(r.required<std::string>("ran_by"));
  run.ran_at = TRY(r.required<std::int64_t>("ran_at"));
  return run;
}

Result<std::vector<Automation>> list_automations(Database& db) {
  auto stmt = TRY(db.prepare(
      "SELECT tag_id,enabled,match_json,ai_classify_json,actions_json FROM automations"));
  std::vector<Automation> out;
  while (TRY(stmt.step())) {
    // Without this check SQLite would convert a text such as "abc" to 0, and the rule would be
    // listed as disabled.
    TRY_VOID(expect_integer(stmt, 1));
    out.push_back({stmt.text(0), stmt.integer(1) != 0, stmt.text(2), stmt.text(3), stmt.text(4)});
  }
  return out;
}

Status upsert_automation(Database& db, const Automation& a) {
  // A second write for the same tag_id replaces the stored columns in place, so a caller has to
  // pass the whole rule and not just the changed part.
  TRY(db.execute(
      "INSERT INTO automations(tag_id,enabled,match_json,ai_classify_json,actions_json,updated_at) "
      "VALUES(?1,?2,?3,?4,?5,?6) ON CONFLICT(tag_id) DO UPDATE SET enabled=excluded.enabled, "
      "match_json=excluded.match_json, ai_classify_json=excluded.ai_classify_json, "
      "actions_json=excluded.actions_json, updated_at=excluded.updated_at",
      a.tag_id, a.enabled ? 1 : 0, a.match_json, a.ai_classify_json, a.actions_json,
      now_millis()));
  return {};
}

Status delete_automation(Database& db, std::string_view tag_id) {
  // Deleting a tag that has no rule also succeeds. The rows in automation_runs are not touched
  // here.
  TRY(db.execute("DELETE FROM automations WHERE tag_id=?1", tag_id));
  return {};
}

Result<bool> record_automation_run(Database& db, AutomationRun run) {
  // The run is taken by value, so the resolved id and the filled-in time stay in this copy and the
  // caller does not see them.
  run.meeting_id = resolve_meeting_id(db, run.meeting_id);
  // Zero or a negative time counts as not set and becomes the current time in milliseconds.
  if (run.ran_at < 1) run.ran_at = now_millis();
  auto changed = TRY(db.execute(
      "INSERT OR IGNORE INTO automation_runs(meeting_id,tag_id,action,status,detail_json,ran_by,"
      "ran_at) VALUES(?1,?2,?3,?4,?5,?6,?7)",
      run.meeting_id, run.tag_id, run.action, run.status, run.detail_json, run.ran_by,
      run.ran_at));
  // An ignored insert changes no rows and gives false, which lets the caller tell a newly recorded
  // run from one that was dropped.
  return changed > 0;
}

Result<bool> has_automation_run(Database& db, std::string_view meeting_id,
                                std::string_view tag_id, std::string_view action) {
  return db.exists(
      "SELECT 1 FROM automation_runs WHERE meeting_id=?1 AND tag_id=?2 AND action=?3",
      resolve_meeting_id(db, meeting_id), tag_id, action);
}

Status update_automation_run_status(Database& db, std::string_view meeting_id,
                                    std::string_view tag_id, std::string_view action,
                                    std::string_view status) {
  // Leaves ran_at and detail_json as they were. If no row matches, nothing changes and the call
  // still succeeds.
  TRY(db.execute(
      "UPDATE automation_runs SET status=?4 WHERE meeting_id=?1 AND tag_id=?2 AND action=?3",
      resolve_meeting_id(db, meeting_id), tag_id, action, status));
  return {};
}

Result<std::vector<AutomationRun>> list_automation_runs(
    Database& db, std::optional<std::string_view> meeting_id) {
  constexpr std::string_view columns =
      "SELECT meeting_id,tag_id,action,status,detail_json,ran_by,ran_at FROM automation_runs";
  std::string sql(columns);
  // One meeting's runs are listed in full, while the list across meetings stops at the newest 500.
  if (meeting_id) sql += " WHERE meeting_id=?1 ORDER BY ran_at DESC";
  else sql += " ORDER BY ran_at DESC LIMIT " + std::to_string(kNewestRunsLimit);
  auto stmt = TRY(db.prepare(sql));
  // The ?1 parameter exists only in the filtered query. Binding it in the other one would be
  // recorded as a bind error and fail the first step.
  if (meeting_id) stmt.bind(1, resolve_meeting_id(db, *meeting_id));
  std::vector<AutomationRun> runs;
  while (TRY(stmt.step())) {
    TRY_VOID(expect_integer(stmt, 6));
    runs.push_back(read_run(stmt));
  }
  return runs;
}

}  // namespace store
