// Reports (saved prompts run over a set of meetings), their generated
// outputs, and the meeting list that is the material of a run.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "storage/database.hpp"

namespace store {

struct Report {
  std::string id;  // empty: a new report
  std::string name;
  std::string prompt;
  std::string scope_type;                  // "all", "folder", "tag", "date_range"
  std::optional<std::string> scope_value;  // project id, tag id or {"from","to"} JSON text
  std::string cadence;                     // "manual", "daily", "weekly"
  std::string model;
  std::optional<std::int64_t> last_run_at;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  Json to_json() const;
  [[nodiscard]] static Result<Report> from_json(const Json& value);
};

struct ReportOutput {
  std::string id;  // empty: a new output
  std::string report_id;
  std::string title;
  std::string body_md;
  std::int64_t generated_at = 0;  // 0: now
  std::int64_t meeting_count = 0;
  std::string scope_label;

  Json to_json() const;
  [[nodiscard]] static Result<ReportOutput> from_json(const Json& value);
};

struct ReportMeetingRow {
  std::string id;
  std::string title;
  std::optional<std::string> project_id;
  std::int64_t created_at = 0;
  std::string summary;  // its first 4000 characters

  Json to_json() const;
};

// Saving never changes a stored report's created_at or last_run_at.
[[nodiscard]] Result<Report> save_report(Database& db, Report report);
// Newest created_at first.
[[nodiscard]] Result<std::vector<Report>> list_reports(Database& db);
// Its outputs first, then the report.
[[nodiscard]] Status delete_report(Database& db, std::string_view report_id);
[[nodiscard]] Status touch_report_last_run(Database& db, std::string_view report_id,
                                           std::int64_t at);
[[nodiscard]] Result<ReportOutput> insert_report_output(Database& db, ReportOutput output);
// Newest generated_at first.
[[nodiscard]] Result<std::vector<ReportOutput>> list_report_outputs(Database& db,
                                                                    std::string_view report_id);
[[nodiscard]] Status delete_report_output(Database& db, std::string_view output_id);
// Every meeting, newest first.
[[nodiscard]] Result<std::vector<ReportMeetingRow>> list_report_meetings(Database& db);

}  // namespace store
