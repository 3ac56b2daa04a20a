// Reports (`reports`), report outputs (`report_outputs`, which also hold the
// digests of folder rules) and the report material list.
#include "storage/reports.hpp"

#include "record_util.hpp"
#include "storage/ids.hpp"

namespace store {
namespace {

// Stores report definitions and their generated outputs, and lists the meetings as material for a
// report. Saving creates a report when its id is empty and otherwise inserts or replaces it by id,
// while the time of the last run is set separately. Outputs are tied to a report by report_id
// alone, so deleting a report removes them explicitly. Rows are read by position into
// brace-initialised structs, here and in the list functions, so the column order of each SELECT
// must match the field order.
ReportOutput read_output(const Statement& s) {
  return ReportOutput{s.text(0),    s.text(1),    s.text(2), s.text(3),
                      s.integer(4), s.integer(5), s.text(6)};
}

}  // namespace

// scope_value and last_run_at are written as null when unset, so the keys are always present.
Json Report::to_json() const {
  return Json{{"id", id},
              {"name", name},
              {"prompt", prompt},
              {"scope_type", scope_type},
              {"scope_value", rec::or_null(scope_value)},
              {"cadence", cadence},
              {"model", model},
              {"last_run_at", rec::or_null(last_run_at)},
              {"created_at", created_at},
              {"updated_at", updated_at}};
}

Result<Report> Report::from_json(const Json& value) {
  core::json::RecordReader r(value, "Report");
  // The reader is checked before any field is asked for; after that the first field that fails
  // ends the read with its own error, so a half-filled report is never returned.
  if (!r.ok()) return core::fail(r.error());
  Report report;
  report.id = TRY(r.required<std::string>("id"));
  report.name = TRY(r.required<std::string>("name"));
  report.prompt = TRY(r.required<std::string>("prompt"));
  report.scope_type = TRY(r.required<std::string>("scope_type"));
  report.scope_value = TRY(r.optional<std::string>("scope_value"));
  report.cadence = TRY(r.required<std::string>("cadence"));
  report.model = TRY(r.required<std::string>("model"));
  report.last_run_at = TRY(r.optional<std::int64_t>("last_run_at"));
  report.created_at = TRY(r.required<std::int64_t>("created_at"));
  report.updated_at = TRY(r.required<std::int64_t>("updated_at"));
  return report;
}

Json ReportOutput::to_json() const {
  return Json{{"id", id},
              {"report_id", report_id},
              {"title", title},
              {"body_md", body_md},
              {"generated_at", generated_at},
              {"meeting_count", meeting_count},
              {"scope_label", scope_label}};
}

// Unlike in Report, every field is required here, generated_at and meeting_count included.
Result<ReportOutput> ReportOutput::from_json(const Json& value) {
  core::json::RecordReader r(value, "ReportOutput");
  if (!r.ok()) return core::fail(r.error());
  ReportOutput output;
  output.id = TRY(r.required<std::string>("id"));
  output.report_id = TRY(r.required<std::string>("report_id"));
  output.title = TRY(r.required<std::string>("title"));
  output.body_md = TRY(r.required<std::string>("body_md"));
  output.generated_at = TRY(r.required<std::int64_t>("generated_at"));
  output.meeting_count = TRY(r.required<std::int64_t>("meeting_count"));
  output.scope_label = TRY(r.required<std::string>("scope_label"));
  return output;
}

Json ReportMeetingRow::to_json() const {
  return Json{{"id", id},
              {"title", title},
              {"project_id", rec::or_null(project_id)},
              {"created_at", created_at},
              {"summary", summary}};
}

Result<Report> save_report(Database& db, Report report) {
  const auto now = now_millis();
  // An empty id means a new report: it gets an id, and whatever created_at the caller set is
  // replaced. With an id given, created_at is passed on as it came.
  if (report.id.empty()) {
    report.id = gen_id("rep");
    report.created_at = now;
  }
  // Set on each save, so a value from the caller has no effect.
  report.updated_at = now;
  // On conflict, created_at and last_run_at are left out of the update. Saving an edited report
  // whose last_run_at is empty therefore does not wipe the time of its last run.
  TRY(db.execute(
      "INSERT INTO reports(id,name,prompt,scope_type,scope_value,cadence,model,last_run_at,"
      "created_at,updated_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10) "
      "ON CONFLICT(id) DO UPDATE SET name=excluded.name, prompt=excluded.prompt, "
      "scope_type=excluded.scope_type, scope_value=excluded.scope_value, "
      "cadence=excluded.cadence, model=excluded.model, updated_at=excluded.updated_at",
      report.id, report.name, report.prompt, report.scope_type, report.scope_value,
      report.cadence, report.model, report.last_run_at, report.created_at, report.updated_at));
  // This is the record as passed in with the id and times set above; it is not read back, so after
  // an update the row's own created_at and last_run_at may differ from it.
  return report;
}

// Sorted by creation, so editing a report does not move it in the list.
Result<std::vector<Report>> list_reports(Database& db) {
  auto stmt = TRY(db.prepare(
      "SELECT id,name,prompt,scope_type,scope_value,cadence,model,last_run_at,created_at,"
      "updated_at FROM reports ORDER BY created_at DESC"));
  std::vector<Report> out;
  while (TRY(stmt.step()))
    out.push_back({stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.optional_text(4),
                   stmt.text(5), stmt.text(6), stmt.optional_integer(7), stmt.integer(8),
                   stmt.integer(9)});
  return out;
}

Status delete_report(Database& db, std::string_view report_id) {
  // The tables declare no foreign key, so nothing cascades. The outputs go first: if this fails,
  // the report is still there and the deletion can be repeated.
  TRY(db.execute("DELETE FROM report_outputs WHERE report_id=?1", report_id));
  TRY(db.execute("DELETE FROM reports WHERE id=?1", report_id));
  return {};
}

// Leaves updated_at alone, since a run is not an edit. An unknown id changes no row and still
// succeeds.
Status touch_report_last_run(Database& db, std::string_view report_id, std::int64_t at) {
  TRY(db.execute("UPDATE reports SET last_run_at=?2 WHERE id=?1", report_id, at));
  return {};
}

// An empty id and a generated_at of 0 count as unset and are filled in; the returned output
// carries the filled values. This is a plain INSERT, so an id that already exists fails instead of
// overwriting. report_id is not checked against `reports`.
Result<ReportOutput> insert_report_output(Database& db, ReportOutput output) {
  if (output.id.empty()) output.id = gen_id("repout");
  if (output.generated_at == 0) output.generated_at = now_millis();
  TRY(db.execute(
      "INSERT INTO report_outputs(id,report_id,title,body_md,generated_at,meeting_count,"
      "scope_label) VALUES(?1,?2,?3,?4,?5,?6,?7)",
      output.id, output.report_id, output.title, output.body_md, output.generated_at,
      output.meeting_count, output.scope_label));
  return output;
}

// Newest first; the index on (report_id, generated_at DESC) serves both the filter and the order.
// An unknown report gives an empty list, not an error.
Result<std::vector<ReportOutput>> list_report_outputs(Database& db, std::string_view report_id) {
  auto stmt = TRY(db.prepare(
      "SELECT id,report_id,title,body_md,generated_at,meeting_count,scope_label "
      "FROM report_outputs WHERE report_id=?1 ORDER BY generated_at DESC"));
  stmt.bind(1, report_id);
  std::vector<ReportOutput> out;
  while (TRY(stmt.step())) out.push_back(read_output(stmt));
  return out;
}

Status delete_report_output(Database& db, std::string_view output_id) {
  TRY(db.execute("DELETE FROM report_outputs WHERE id=?1", output_id));
  return {};
}

Result<std::vector<ReportMeetingRow>> list_report_meetings(Database& db) {
  // The summary is cut to its first 4,000 characters in SQL, so a long one is not carried whole
  // into the list. Meetings without a summary are listed too, with an empty text.
  auto stmt = TRY(db.prepare(
      "SELECT id,title,project_id,created_at,substr(summary,1,4000) FROM meetings "
      "ORDER BY created_at DESC"));
  std::vector<ReportMeetingRow> out;
  while (TRY(stmt.step()))
    out.push_back(
        {stmt.text(0), stmt.text(1), stmt.optional_text(2), stmt.integer(3), stmt.text(4)});
  return out;
}

}  // namespace store
