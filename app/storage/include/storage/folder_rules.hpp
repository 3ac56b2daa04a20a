// Folder automation rules and the ledger of their runs and items. The pages
// decide when a rule is due and do the work; this only stores rules, hands
// out one run per rule and period (a two-hour lease on running runs, at most
// three attempts for a failed period), advances the rule when a run finishes,
// and remembers per meeting which actions failed, so later runs retry them
// and give up after the third failure. Nothing runs on its own.
//
// Every function takes the connection the caller holds (under AppState's
// lock) and the current time in ms where it writes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "storage/database.hpp"

namespace folder_rules {

struct FolderRule {
  static constexpr std::string_view record_name = "FolderRule";

  std::string id;  // "" when the pages save a new rule
  std::string project_id;
  std::string name;
  bool enabled = true;
  std::string config;  // JSON text, stored as given
  std::optional<std::int64_t> last_run_at;
  std::optional<std::string> last_period;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  Json to_json() const;
  [[nodiscard]] static Result<FolderRule> from_json(const Json& json);
};

struct FolderRuleRun {
  std::string id;
  std::string rule_id;
  std::string period_key;
  std::string trigger;
  std::string status;  // "running", "done", "empty" or "failed"
  std::int64_t started_at = 0;
  std::optional<std::int64_t> finished_at;
  std::int64_t meeting_count = 0;
  std::optional<std::string> output_id;
  std::string detail;
  std::int64_t attempts = 1;

  Json to_json() const;
};

struct RunClaim {
  std::optional<FolderRuleRun> run;  // none: not granted
  bool busy = false;                 // another period runs (under two hours)

  Json to_json() const;
};

struct FolderRuleMeeting {
  std::string id;
  std::string title;
  std::optional<std::string> project_id;
  std::int64_t created_at = 0;
  std::int64_t filed_at = 0;
  std::string summary;  // first 4000 characters

  Json to_json() const;
};

struct FolderReport {
  std::string id;
  std::string rule_id;
  std::string rule_name;
  std::string project_id;
  std::string title;
  std::string body_md;
  std::int64_t generated_at = 0;
  std::int64_t meeting_count = 0;
  std::string scope_label;

  Json to_json() const;
};

// A running run keeps its rule busy for this long (ms).
inline constexpr std::int64_t kRunLease = 7'200'000;
// A failed period is tried at most this often.
inline constexpr std::int64_t kMaxRunAttempts = 3;
// An item's failure count at which it is given up.
inline constexpr std::int64_t kItemGiveUp = 3;

// ---- rules ----

// Oldest first; every folder's rules when `project_id` is none.
[[nodiscard]] Result<std::vector<FolderRule>> list_rules(store::Database& db,
                                                         const std::optional<std::string>& project_id);
[[nodiscard]] Result<std::optional<FolderRule>> get_rule(store::Database& db, std::string_view id);
// An empty id makes a new rule ("frule-" + ns). An update changes only the
// folder, name, enabled flag, config and update time.
[[nodiscard]] Result<FolderRule> save_rule(store::Database& db, const FolderRule& rule, std::int64_t now);
// The rule with its report outputs, items and runs, all or nothing.
[[nodiscard]] Status delete_rule(store::Database& db, std::string_view id);
FolderRule map_rule(const store::Statement& row);

// ---- runs ----

[[nodiscard]] Result<RunClaim> claim_run(store::Database& db, std::string_view rule_id,
                                         std::string_view period_key, std::string_view trigger,
                                         std::int64_t now);
[[nodiscard]] Result<std::optional<FolderRuleRun>> get_run(store::Database& db, std::string_view rule_id,
                                                           std::string_view period_key);
// "unknown run status: X" for other than "done", "empty", "failed";
// "no such run: X". A run that did not fail advances its rule.
[[nodiscard]] Status finish_run(store::Database& db, std::string_view run_id, std::string_view status,
                                std::int64_t meeting_count, const std::optional<std::string>& output_id,
                                std::string_view detail, std::int64_t now);
// Newest start first; a negative limit lists all.
[[nodiscard]] Result<std::vector<FolderRuleRun>> list_runs(store::Database& db,
                                                           const std::optional<std::string>& rule_id,
                                                           std::int64_t limit);
FolderRuleRun map_run(const store::Statement& row);

// ---- items ----

// Answers the status stored: "gave_up" at the third failure.
[[nodiscard]] Result<std::string> record_item(store::Database& db, std::string_view rule_id,
                                              std::string_view meeting_id, std::string_view action,
                                              std::string_view status, std::string_view detail,
                                              std::int64_t now);
// Meetings whose item for the action is "done" or "gave_up".
[[nodiscard]] Result<std::vector<std::string>> items_done(store::Database& db, std::string_view rule_id,
                                                          std::string_view action);
// Meetings with any item of the rule "failed" or "pending".
[[nodiscard]] Result<std::vector<std::string>> items_unfinished(store::Database& db,
                                                                std::string_view rule_id);

// ---- what the pages read for a run ----

[[nodiscard]] Result<std::vector<FolderRuleMeeting>> folder_meetings(
    store::Database& db, const std::vector<std::string>& folder_ids);
// The limit is held to 1..500.
[[nodiscard]] Result<std::vector<FolderReport>> folder_reports(
    store::Database& db, const std::vector<std::string>& folder_ids, std::int64_t limit);

}  // namespace folder_rules
