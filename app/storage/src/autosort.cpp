// Auto-filing: decisions, moves, undo and the lists the pages read.
#include "storage/autosort.hpp"

#include <cmath>

#include "record_util.hpp"
#include "storage/meetings.hpp"

namespace autosort {

using core::fail;
using core::json::RecordReader;

namespace {

using store::rec::or_null;

// Decides where a meeting is filed, and can take a whole run of such filings back. The
// meeting_sort table holds the latest decision per meeting with a status of auto, review, manual
// or skipped, while meetings.project_id holds the place the meeting is really in. record_decision
// compares both before it keeps, queues or files a meeting, and undo_run compares them again to
// see whether a filing still stands. The lists and counts are read from the same two tables.
constexpr std::string_view kRecordQuery =
    "SELECT s.meeting_id, m.title, m.created_at, m.project_id, s.status, s.folder_id, "
    "s.suggested_new_folder, s.confidence, s.title_mismatch, s.reason, s.run_id, s.updated_at, "
    "substr(COALESCE(m.summary, ''), 1, 400) "
    "FROM meeting_sort s JOIN meetings m ON m.id = s.meeting_id ";

// The clause is added to the SQL as it stands, so it should be fixed text and never user input. A
// caller that passes a limit must have ?1 in its clause, as recent_auto does.
Result<std::vector<SortRecord>> records(store::Database& db, std::string_view where_order,
                                        std::optional<std::int64_t> limit = std::nullopt) {
  auto stmt = TRY(db.prepare(std::string(kRecordQuery) + std::string(where_order)));
  if (limit) stmt.bind(1, *limit);
  std::vector<SortRecord> out;
  while (TRY(stmt.step())) out.push_back(map_record(stmt));
  return out;
}

Result<std::int64_t> count(store::Database& db, std::string_view sql) {
  auto stmt = TRY(db.prepare(sql));
  // A plain COUNT(*) gives one row even for an empty table, so the 0 here is only a fallback.
  if (!TRY(stmt.step())) return 0;
  return stmt.integer(0);
}

// Shared by candidates and stats, so that the unsorted count matches the list. A meeting without a
// project whose row says auto or manual is a candidate again; only review and skipped keep it out.
constexpr std::string_view kCandidatesWhere =
    "FROM meetings m WHERE m.project_id IS NULL AND NOT EXISTS (SELECT 1 FROM meeting_sort s "
    "WHERE s.meeting_id = m.id AND s.status IN ('review', 'skipped'))";

bool folder_exists(store::Database& db, const std::string& folder_id) {
  auto found = db.exists("SELECT 1 FROM projects WHERE id=?1", folder_id);
  return found && *found;  // an error counts as missing
}

}  // namespace

Result<SortDecision> SortDecision::from_json(const Json& json) {
  RecordReader r(json, record_name);
  if (!r.ok()) return fail(r.error());
  SortDecision d;
  d.meeting_id = TRY(r.required<std::string>("meeting_id"));
  // Any string passes here. The allowed values are checked in record_decision.
  d.status = TRY(r.required<std::string>("status"));
  d.folder_id = TRY(r.optional<std::string>("folder_id"));
  d.suggested_new_folder = TRY(r.optional<std::string>("suggested_new_folder"));
  d.confidence = TRY(r.required<double>("confidence"));
  d.title_mismatch = TRY(r.required<bool>("title_mismatch"));
  d.reason = TRY(r.required<std::string>("reason"));
  d.run_id = TRY(r.optional<std::string>("run_id"));
  d.model = TRY(r.optional<std::string>("model"));
  return d;
}

Json SortRecord::to_json() const {
  // JSON has no way to write NaN or infinity, so a confidence that is not finite goes out as null,
  // just like a missing one.
  return Json{{"meeting_id", meeting_id},
              {"title", title},
              {"created_at", created_at},
              {"project_id", or_null(project_id)},
              {"status", status},
              {"folder_id", or_null(folder_id)},
              {"suggested_new_folder", or_null(suggested_new_folder)},
              {"confidence", confidence && std::isfinite(*confidence) ? Json(*confidence) : Json(nullptr)},
              {"title_mismatch", title_mismatch},
              {"reason", reason},
              {"run_id", or_null(run_id)},
              {"updated_at", updated_at},
              {"summary_head", summary_head}};
}

Json RecordOutcome::to_json() const {
  // The meeting is filled in only for the result "filed"; "kept" and "queued" carry null.
  return Json{{"result", result}, {"meeting", meeting ? meeting->to_json() : Json(nullptr)}};
}

Json RevertedSort::to_json() const { return Json{{"meeting_id", meeting_id}, {"folder_id", folder_id}}; }

Json SortStats::to_json() const {
  return Json{{"unsorted", unsorted}, {"review", review},
              {"auto", auto_filed},   {"manual", manual},
              {"skipped", skipped},   {"last_run_id", or_null(last_run_id)},
              {"last_run_count", last_run_count}};
}

// The indexes follow the column order of kRecordQuery, 0 to 12, so a column added there has to be
// matched here. Column 12 is at most the first 400 characters of the summary, and empty when there
// is none.
SortRecord map_record(const store::Statement& row) {
  SortRecord r;
  r.meeting_id = row.text(0);
  r.title = row.text(1);
  r.created_at = row.integer(2);
  r.project_id = row.optional_text(3);
  r.status = row.text(4);
  r.folder_id = row.optional_text(5);
  r.suggested_new_folder = row.optional_text(6);
  r.confidence = row.optional_real(7);
  r.title_mismatch = row.integer(8) != 0;
  r.reason = row.text(9);
  r.run_id = row.optional_text(10);
  r.updated_at = row.integer(11);
  r.summary_head = row.text(12);
  return r;
}

Status skip(store::Database& db, std::string_view meeting_id, std::int64_t now) {
  // On an existing row only the status and time change, so the folder, reason and confidence of an
  // earlier decision stay stored.
  TRY(db.execute(
      "INSERT INTO meeting_sort (meeting_id, status, updated_at) VALUES (?1, 'skipped', ?2) "
      "ON CONFLICT(meeting_id) DO UPDATE SET status='skipped', updated_at=excluded.updated_at",
      meeting_id, now));
  return {};
}

// Takes the status apart from the decision because record_decision may store "review" for a
// decision that says "auto". Unlike skip, it overwrites all the other columns, so nothing of an
// earlier decision remains.
Status upsert(store::Database& db, const SortDecision& d, std::string_view status, std::int64_t now) {
  TRY(db.execute(
      "INSERT INTO meeting_sort (meeting_id, status, folder_id, suggested_new_folder, confidence, "
      "title_mismatch, reason, run_id, model, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) ON CONFLICT(meeting_id) DO UPDATE SET "
      "status=excluded.status, folder_id=excluded.folder_id, "
      "suggested_new_folder=excluded.suggested_new_folder, confidence=excluded.confidence, "
      "title_mismatch=excluded.title_mismatch, reason=excluded.reason, run_id=excluded.run_id, "
      "model=excluded.model, updated_at=excluded.updated_at",
      d.meeting_id, status, d.folder_id, d.suggested_new_folder, d.confidence,
      d.title_mismatch ? 1 : 0, d.reason, d.run_id, d.model, now));
  return {};
}

Result<RecordOutcome> record_decision(store::Database& db, const SortDecision& d,
                                      const std::filesystem::path& save_root, std::int64_t now) {
  // Checked before anything else so a bad status never reads as "kept".
  if (d.status != "auto" && d.status != "review") return fail("unknown sort status: " + d.status);
  const RecordOutcome kept{"kept", std::nullopt};
  const RecordOutcome queued{"queued", std::nullopt};

  auto before = TRY(current_project(db, d.meeting_id));
  // A meeting that is gone, or that already sits in a project, is left alone and nothing is
  // written.
  if (!before.meeting_exists || before.project_id) return kept;

  auto row = TRY(db.prepare("SELECT status FROM meeting_sort WHERE meeting_id=?1"));
  row.bind(1, d.meeting_id);
  if (TRY(row.step())) {
    auto status = row.text(0);
    // Manual and skipped rows win over a new decision. An auto or review row, or no row at all,
    // lets it go on.
    if (status == "manual" || status == "skipped") return kept;
  }

  // An "auto" decision without a folder, or with one that no longer exists, falls back to review.
  // For example, status "auto" with the id of a deleted project is stored as "review" and reported
  // as "queued".
  if (d.status == "review" || !d.folder_id || !folder_exists(db, *d.folder_id)) {
    TRY_VOID(upsert(db, d, "review", now));
    return queued;
  }
  // The sort row and the move belong together. If either fails, the early return destroys tx,
  // which rolls both back, so no auto row is left for a meeting that was not moved.
  auto tx = TRY(store::Transaction::begin(db));
  TRY_VOID(upsert(db, d, "auto", now));
  auto meeting = TRY(store::set_meeting_project(db, d.meeting_id, d.folder_id, save_root));
  TRY_VOID(tx.commit());
  return RecordOutcome{"filed", std::move(meeting)};
}

Result<std::vector<RevertedSort>> undo_run(store::Database& db, std::string_view run_id,
                                           const std::filesystem::path& save_root, std::int64_t now) {
  // Here folder_id is where the run put the meeting and current is where it is now. Comparing the
  // two picks one of the three cases below.
  struct Filed {
    std::string meeting_id;
    std::optional<std::string> folder_id;
    std::optional<std::string> current;
  };
  // The rows are collected first, and the block ends the statement before the loop below deletes
  // from the table it was reading.
  std::vector<Filed> filed;
  {
    auto stmt = TRY(db.prepare(
        "SELECT s.meeting_id, s.folder_id, m.project_id FROM meeting_sort s "
        "JOIN meetings m ON m.id = s.meeting_id WHERE s.status = 'auto' AND s.run_id = ?1"));
    stmt.bind(1, run_id);
    while (TRY(stmt.step()))
      filed.push_back({stmt.text(0), stmt.optional_text(1), stmt.optional_text(2)});
  }

  std::vector<RevertedSort> reverted;
  for (const auto& f : filed) {
    // The meeting has already left its folder, so only the sort row goes. It is not reported as
    // reverted, since nothing was moved.
    if (!f.current) {
      TRY(db.execute("DELETE FROM meeting_sort WHERE meeting_id=?1", f.meeting_id));
    } else if (f.folder_id == f.current) {
      // Each meeting has its own transaction. Unless the caller holds an outer one, an error at
      // the third meeting leaves the first two reverted. With folder A and current A the meeting
      // is taken out of A; with folder A and current B it becomes a manual filing in B.
      auto tx = TRY(store::Transaction::begin(db));
      TRY(db.execute("DELETE FROM meeting_sort WHERE meeting_id=?1", f.meeting_id));
      TRY(store::set_meeting_project(db, f.meeting_id, std::nullopt, save_root));
      TRY_VOID(tx.commit());
      // Added only after the commit. Reading folder_id is valid because it equals current, which
      // is known to hold a value.
      reverted.push_back({f.meeting_id, *f.folder_id});
    } else {
      // The user placed it since; keep that and protect it.
      TRY_VOID(mark_manual(db, f.meeting_id, f.current, now));
    }
  }
  return reverted;
}

Result<std::vector<std::string>> candidates(store::Database& db) {
  auto stmt = TRY(db.prepare("SELECT m.id " + std::string(kCandidatesWhere) +
                             " ORDER BY m.created_at DESC"));
  std::vector<std::string> ids;
  while (TRY(stmt.step())) ids.push_back(stmt.text(0));
  return ids;
}

Result<std::vector<SortRecord>> review_queue(store::Database& db) {
  // The project check hides a review row whose meeting has been given a project since.
  return records(db, "WHERE s.status = 'review' AND m.project_id IS NULL ORDER BY m.created_at DESC");
}

Result<std::vector<SortRecord>> recent_auto(store::Database& db, std::int64_t limit) {
  // Ordered by the time of the decision, not of the meeting. SQLite takes a negative limit as no
  // limit.
  return records(db, "WHERE s.status = 'auto' ORDER BY s.updated_at DESC LIMIT ?1", limit);
}

Result<SortStats> stats(store::Database& db) {
  SortStats s;
  s.unsorted = TRY(count(db, "SELECT COUNT(*) " + std::string(kCandidatesWhere)));
  // Uses the same join and filter as review_queue, so the number agrees with the length of that
  // list.
  s.review = TRY(count(db,
                       "SELECT COUNT(*) FROM meeting_sort s JOIN meetings m ON m.id = s.meeting_id "
                       "WHERE s.status = 'review' AND m.project_id IS NULL"));
  // The next three totals come from meeting_sort alone and do not look at where the meeting is
  // now.
  s.auto_filed = TRY(count(db, "SELECT COUNT(*) FROM meeting_sort WHERE status = 'auto'"));
  s.manual = TRY(count(db, "SELECT COUNT(*) FROM meeting_sort WHERE status = 'manual'"));
  s.skipped = TRY(count(db, "SELECT COUNT(*) FROM meeting_sort WHERE status = 'skipped'"));
  // The last run is the one with the newest updated_at among rows that are still auto. If a run
  // filed 5 meetings and 2 were later marked manual, the count is 3. Auto rows without a run_id
  // are left out.
  auto last = TRY(db.prepare(
      "SELECT run_id, COUNT(*), MAX(updated_at) AS latest FROM meeting_sort "
      "WHERE status = 'auto' AND run_id IS NOT NULL GROUP BY run_id ORDER BY latest DESC LIMIT 1"));
  // With no such run there is no row, and last_run_id stays empty.
  if (TRY(last.step())) {
    s.last_run_id = last.text(0);
    s.last_run_count = last.integer(1);
  }
  return s;
}

}  // namespace autosort
