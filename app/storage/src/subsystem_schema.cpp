// Tables of the auto-filing (`meeting_sort`) and of folder automation rules
// (`folder_rules`, `folder_rule_runs`, `folder_rule_items`).
#include "storage/subsystem_schema.hpp"

namespace autosort {

// Creates the tables and indexes of two subsystems, each through one migrate function that hands a
// whole SQL script to the database. Every statement says IF NOT EXISTS, so a second run leaves
// existing tables and rows as they are; for the same reason, an edit to a column list here does
// not reach a table that already exists. The two functions touch separate tables and can run in
// either order.
Status migrate(store::Database& db) {
  return db.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS meeting_sort (
  meeting_id TEXT PRIMARY KEY,
  status TEXT NOT NULL,
  folder_id TEXT,
  suggested_new_folder TEXT,
  confidence REAL,
  title_mismatch INTEGER NOT NULL DEFAULT 0,
  reason TEXT NOT NULL DEFAULT '',
  run_id TEXT,
  model TEXT,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_meeting_sort_status ON meeting_sort(status, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_meeting_sort_run ON meeting_sort(run_id);
)sql");
}

}  // namespace autosort

namespace folder_rules {

// UNIQUE(rule_id, period_key) allows one run row per rule and period, so a plain second insert for
// the same period fails and a retry has to update the first row. Items are keyed by action as
// well, so one meeting can hold several rows under the same rule.
Status migrate(store::Database& db) {
  return db.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS folder_rules (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  name TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  config TEXT NOT NULL DEFAULT '{}',
  last_run_at INTEGER,
  last_period TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_folder_rules_project ON folder_rules(project_id);
CREATE TABLE IF NOT EXISTS folder_rule_runs (
  id TEXT PRIMARY KEY,
  rule_id TEXT NOT NULL,
  period_key TEXT NOT NULL,
  trigger TEXT NOT NULL DEFAULT 'schedule',
  status TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  finished_at INTEGER,
  meeting_count INTEGER NOT NULL DEFAULT 0,
  output_id TEXT,
  detail TEXT NOT NULL DEFAULT '{}',
  attempts INTEGER NOT NULL DEFAULT 1,
  UNIQUE(rule_id, period_key)
);
CREATE INDEX IF NOT EXISTS idx_folder_rule_runs_rule ON folder_rule_runs(rule_id, started_at DESC);
CREATE TABLE IF NOT EXISTS folder_rule_items (
  rule_id TEXT NOT NULL,
  meeting_id TEXT NOT NULL,
  action TEXT NOT NULL,
  status TEXT NOT NULL,
  detail TEXT NOT NULL DEFAULT '{}',
  at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(rule_id, meeting_id, action)
);
)sql");
}

}  // namespace folder_rules
