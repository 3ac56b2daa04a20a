// The auto-filing and folder automation commands. Each holds AppState's
// database lock for its whole work ("db poisoned"), reads the clock where it
// writes, and answers the module's result or error text unchanged. Meeting
// ids of `autosort_skip`, `autosort_mark_manual` and
// `folder_rule_record_item` go through store::resolve_meeting_id first.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_state.hpp"
#include "commands/registry.hpp"
#include "storage/autosort.hpp"
#include "storage/folder_rules.hpp"

namespace commands {

// Answers bare strings, not SortRecord rows. The lock is released on return, so an entry may have
// changed by the time a later autosort_record acts on it.
[[nodiscard]] Result<std::vector<std::string>> autosort_candidates(AppState& state);
[[nodiscard]] Result<std::vector<autosort::SortRecord>> autosort_review_queue(AppState& state);
// `limit` is signed and must be given; there is no default as in search_transcripts.
[[nodiscard]] Result<std::vector<autosort::SortRecord>> autosort_recent(std::int64_t limit, AppState& state);
[[nodiscard]] Result<autosort::SortStats> autosort_stats(AppState& state);
// The decision is const, so the outcome shows only in the returned RecordOutcome.
[[nodiscard]] Result<autosort::RecordOutcome> autosort_record(const autosort::SortDecision& decision,
                                                              AppState& state);
[[nodiscard]] Status autosort_skip(const std::string& meeting_id, AppState& state);
// Only the meeting id is resolved first; `folder_id` is not. None and an empty string are
// different values here.
[[nodiscard]] Status autosort_mark_manual(const std::string& meeting_id,
                                          const std::optional<std::string>& folder_id, AppState& state);
// The whole undo runs under one hold of the lock, so no other command using the database can
// interleave with it.
[[nodiscard]] Result<std::vector<autosort::RevertedSort>> autosort_undo_run(const std::string& run_id,
                                                                            AppState& state);

[[nodiscard]] Result<std::vector<folder_rules::FolderRule>> folder_rules_list(
    const std::optional<std::string>& project_id, AppState& state);
// Check twice: the Result fails on a poisoned lock, while a successful Result may still hold no
// rule.
[[nodiscard]] Result<std::optional<folder_rules::FolderRule>> folder_rule_get(const std::string& id,
                                                                              AppState& state);
[[nodiscard]] Result<folder_rules::FolderRule> folder_rule_save(const folder_rules::FolderRule& rule,
                                                                AppState& state);
[[nodiscard]] Status folder_rule_delete(const std::string& id, AppState& state);
[[nodiscard]] Result<std::vector<folder_rules::FolderRuleRun>> folder_rule_runs(
    const std::optional<std::string>& rule_id, std::int64_t limit, AppState& state);
// Claims run one after another because the lock spans each call. A successful Result says only
// that the call worked; read the RunClaim for its answer.
[[nodiscard]] Result<folder_rules::RunClaim> folder_rule_claim(const std::string& rule_id,
                                                               const std::string& period_key,
                                                               const std::string& trigger, AppState& state);
// Takes the run's id, not the rule's. The lock is free between claim and finish, so other commands
// may run in between. `status` is plain text, so the compiler catches no misspelling.
[[nodiscard]] Status folder_rule_finish(const std::string& run_id, const std::string& status,
                                        std::int64_t meeting_count, const std::optional<std::string>& output_id,
                                        const std::string& detail, AppState& state);
[[nodiscard]] Result<std::vector<folder_rules::FolderRuleMeeting>> folder_rule_meetings(
    const std::vector<std::string>& project_ids, AppState& state);
// The meeting id is resolved before use, so the stored id can differ from the one passed in. All
// five texts share one type: swapped arguments still compile.
[[nodiscard]] Result<std::string> folder_rule_record_item(const std::string& rule_id,
                                                          const std::string& meeting_id,
                                                          const std::string& action, const std::string& status,
                                                          const std::string& detail, AppState& state);
[[nodiscard]] Result<std::vector<std::string>> folder_rule_items_done(const std::string& rule_id,
                                                                      const std::string& action,
                                                                      AppState& state);
[[nodiscard]] Result<std::vector<folder_rules::FolderReport>> folder_reports_list(
    const std::vector<std::string>& project_ids, std::int64_t limit, AppState& state);
// Takes no action, unlike folder_rule_items_done, so the answer cannot be narrowed to one.
[[nodiscard]] Result<std::vector<std::string>> folder_rule_items_unfinished(const std::string& rule_id,
                                                                            AppState& state);

// The two groups register separately; a host that wants both must make both calls.
void register_autosort_commands(CommandTable& table);
void register_folder_rule_commands(CommandTable& table);

}  // namespace commands
