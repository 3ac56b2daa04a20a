// Schema of the auto-filing and folder-rule tables, created by store::open
// after the storage schema (auto-filing first). Each is idempotent.
#pragma once
#include "core/result.hpp"
#include "storage/database.hpp"

namespace autosort {
// `meeting_sort` with idx_meeting_sort_status and idx_meeting_sort_run.
[[nodiscard]] Status migrate(store::Database& db);
}  // namespace autosort

namespace folder_rules {
// `folder_rules`, `folder_rule_runs`, `folder_rule_items` and their indexes.
[[nodiscard]] Status migrate(store::Database& db);
}  // namespace folder_rules
