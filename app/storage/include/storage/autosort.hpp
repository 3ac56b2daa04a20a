// Auto-filing of unfiled meetings into folders: one `meeting_sort` row per
// meeting, decisions from the pages (which ask the model and hold the
// threshold), moves through the store, the review queue, recent filings,
// counters and the undo of one batch run. A user's own move always wins:
// "manual" and "skipped" rows are never overridden.
//
// Every function takes the connection the caller holds (under AppState's
// lock) and the current time in ms where it writes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "storage/autosort_hooks.hpp"
#include "storage/database.hpp"
#include "storage/meeting_records.hpp"

namespace autosort {

// A decision as the pages send it.
struct SortDecision {
  static constexpr std::string_view record_name = "SortDecision";

  std::string meeting_id;
  std::string status;  // "auto" or "review"
  std::optional<std::string> folder_id;
  std::optional<std::string> suggested_new_folder;
  double confidence = 0;
  bool title_mismatch = false;
  std::string reason;
  std::optional<std::string> run_id;
  std::optional<std::string> model;

  [[nodiscard]] static Result<SortDecision> from_json(const Json& json);
};

// One row of the review queue or of the recent filings.
struct SortRecord {
  std::string meeting_id;
  std::string title;
  std::int64_t created_at = 0;
  std::optional<std::string> project_id;
  std::string status;
  std::optional<std::string> folder_id;
  std::optional<std::string> suggested_new_folder;
  std::optional<double> confidence;
  bool title_mismatch = false;
  std::string reason;
  std::optional<std::string> run_id;
  std::int64_t updated_at = 0;
  std::string summary_head;  // the summary's first 400 characters

  Json to_json() const;
};

struct RecordOutcome {
  std::string result;  // "kept", "queued" or "filed"
  std::optional<store::FullMeeting> meeting;  // the moved meeting when "filed"

  Json to_json() const;
};

struct RevertedSort {
  std::string meeting_id;
  std::string folder_id;

  Json to_json() const;
};

struct SortStats {
  std::int64_t unsorted = 0;
  std::int64_t review = 0;
  std::int64_t auto_filed = 0;  // key "auto"
  std::int64_t manual = 0;
  std::int64_t skipped = 0;
  std::optional<std::string> last_run_id;
  std::int64_t last_run_count = 0;

  Json to_json() const;
};

// The row becomes "skipped"; other columns of an existing row stay.
[[nodiscard]] Status skip(store::Database& db, std::string_view meeting_id, std::int64_t now);

// Inserts or replaces every decision column with `status` as given.
[[nodiscard]] Status upsert(store::Database& db, const SortDecision& decision,
                            std::string_view status, std::int64_t now);

// "unknown sort status: X" for a status other than "auto" or "review"
// (nothing written). A meeting that is gone, already filed, or "manual" or
// "skipped" is "kept". "auto" with an existing folder moves the meeting in
// one transaction ("filed"); everything else is queued for review.
[[nodiscard]] Result<RecordOutcome> record_decision(store::Database& db,
                                                   const SortDecision& decision,
                                                   const std::filesystem::path& save_root,
                                                   std::int64_t now);

// Takes the run's automatic filings back out of their folders where the
// meeting still lies in the folder the run chose; a meeting the user moved
// elsewhere becomes "manual" there, one moved to Unfiled loses its row.
// Lists the meetings moved back. The first error stops the undo.
[[nodiscard]] Result<std::vector<RevertedSort>> undo_run(store::Database& db,
                                                         std::string_view run_id,
                                                         const std::filesystem::path& save_root,
                                                         std::int64_t now);

// Unfiled meetings without a "review" or "skipped" row, newest first.
[[nodiscard]] Result<std::vector<std::string>> candidates(store::Database& db);
// "review" rows of still unfiled meetings, newest meeting first.
[[nodiscard]] Result<std::vector<SortRecord>> review_queue(store::Database& db);
// "auto" rows of existing meetings, latest write first; a negative limit
// lists all.
[[nodiscard]] Result<std::vector<SortRecord>> recent_auto(store::Database& db, std::int64_t limit);
[[nodiscard]] Result<SortStats> stats(store::Database& db);

// Reads the 13 columns of the record query.
SortRecord map_record(const store::Statement& row);

}  // namespace autosort
