// Tag automations (kept as opaque JSON texts, one per tag) and the run
// ledger that makes every action run at most once per meeting and tag.
//
// The ledger resolves meeting ids through the meeting-id aliases itself, so a
// run recorded under an old id is found under the current one and the other
// way round.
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

struct Automation {
  std::string tag_id;
  bool enabled = true;
  std::string match_json;
  std::string ai_classify_json;
  std::string actions_json;

  Json to_json() const;
  [[nodiscard]] static Result<Automation> from_json(const Json& value);
};

struct AutomationRun {
  std::string meeting_id;
  std::string tag_id;
  std::string action;
  std::string status;
  std::optional<std::string> detail_json;
  std::string ran_by;
  std::int64_t ran_at = 0;  // < 1: now

  Json to_json() const;
  [[nodiscard]] static Result<AutomationRun> from_json(const Json& value);
};

[[nodiscard]] Result<std::vector<Automation>> list_automations(Database& db);
[[nodiscard]] Status upsert_automation(Database& db, const Automation& automation);
// The tag's runs stay.
[[nodiscard]] Status delete_automation(Database& db, std::string_view tag_id);
// true when recorded; false when the meeting, tag and action already had a
// run (which stays as it was).
[[nodiscard]] Result<bool> record_automation_run(Database& db, AutomationRun run);
[[nodiscard]] Result<bool> has_automation_run(Database& db, std::string_view meeting_id,
                                              std::string_view tag_id, std::string_view action);
[[nodiscard]] Status update_automation_run_status(Database& db, std::string_view meeting_id,
                                                  std::string_view tag_id,
                                                  std::string_view action,
                                                  std::string_view status);
// The runs of one meeting, or the newest 500 of all; newest first.
[[nodiscard]] Result<std::vector<AutomationRun>> list_automation_runs(
    Database& db, std::optional<std::string_view> meeting_id);

}  // namespace store
