// Workflows with their per-meeting outputs, reports with their outputs and
// source meetings, and the wiki. The UI runs the language models; these
// commands keep definitions and results. Each holds AppState's database lock
// for its work, file writes included ("db poisoned"; "state poisoned" for the
// wiki) and answers the store's result or its error text unchanged. Meeting
// ids of workflow outputs and wiki facts are resolved through their aliases.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "commands/app_state.hpp"
#include "commands/registry.hpp"
#include "storage/reports.hpp"
#include "storage/wiki.hpp"
#include "storage/workflows.hpp"

namespace commands {

[[nodiscard]] Result<std::vector<store::Workflow>> list_workflows(AppState& state);
// An empty id creates the workflow with a fresh id.
[[nodiscard]] Result<store::Workflow> save_workflow(const store::Workflow& workflow, AppState& state);
[[nodiscard]] Status delete_workflow(const std::string& id, AppState& state);
[[nodiscard]] Result<std::vector<store::WorkflowOutput>> get_workflow_outputs(const std::string& meeting_id,
                                                                              const std::string& workflow_id,
                                                                              AppState& state);
// Also rewrites the meeting's "workflows.md" (removed when no output is left).
[[nodiscard]] Status set_workflow_output(const std::string& meeting_id, const std::string& workflow_id,
                                         const std::string& block_id, const std::string& output,
                                         AppState& state);

[[nodiscard]] Result<std::vector<store::Report>> list_reports(AppState& state);
[[nodiscard]] Result<store::Report> save_report(const store::Report& report, AppState& state);
[[nodiscard]] Status delete_report(const std::string& id, AppState& state);
[[nodiscard]] Status touch_report_last_run(const std::string& id, std::int64_t ran_at, AppState& state);
[[nodiscard]] Result<std::vector<store::ReportOutput>> list_report_outputs(const std::string& report_id,
                                                                           AppState& state);
[[nodiscard]] Result<store::ReportOutput> insert_report_output(const store::ReportOutput& output,
                                                               AppState& state);
[[nodiscard]] Status delete_report_output(const std::string& id, AppState& state);
[[nodiscard]] Result<std::vector<store::ReportMeetingRow>> list_report_meetings(AppState& state);

[[nodiscard]] Result<std::vector<store::WikiPageRow>> list_wiki_pages(AppState& state);
[[nodiscard]] Result<store::WikiPageDetail> get_wiki_page(const std::string& id, AppState& state);
// The number of pages written; pages without facts are skipped.
[[nodiscard]] Result<std::uint64_t> upsert_wiki_pages(const std::string& meeting_id,
                                                      const std::vector<store::WikiPageInput>& pages,
                                                      AppState& state);

void register_workflow_commands(CommandTable& table);

}  // namespace commands
