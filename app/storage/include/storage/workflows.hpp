// Workflows (named lists of prompt and send blocks), the latest output of
// each block per meeting, and the meeting's "workflows.md" that mirrors its
// non-empty outputs.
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

struct WorkflowBlock {
  std::string id;
  std::string name;
  std::optional<std::string> type;  // "prompt" or "send"; left out when none
  std::string prompt_text;
  std::optional<std::string> prompt_ref;
  std::string input;  // "transcript" or the id of an earlier block
  std::optional<std::string> model;
  std::optional<Json> send;  // kept exactly as given; left out when none

  Json to_json() const;
  [[nodiscard]] static Result<WorkflowBlock> from_json(const Json& value);
};

struct Workflow {
  std::string id;  // empty: a new workflow
  std::string name;
  std::vector<WorkflowBlock> blocks;
  std::int64_t created_at = 0;

  Json to_json() const;
  [[nodiscard]] static Result<Workflow> from_json(const Json& value);
};

struct WorkflowOutput {
  std::string block_id;
  std::string output;
  std::int64_t updated_at = 0;

  Json to_json() const;
};

// A new workflow (empty id) gets an id and the current time; an existing id
// keeps its stored created_at but the answer carries the one that was sent.
[[nodiscard]] Result<Workflow> save_workflow(Database& db, Workflow workflow);
// Oldest first; unreadable stored blocks read as none.
[[nodiscard]] Result<std::vector<Workflow>> list_workflows(Database& db);
// Also deletes its outputs in every meeting ("workflows.md" files stay).
[[nodiscard]] Status delete_workflow(Database& db, std::string_view workflow_id);
[[nodiscard]] Result<std::vector<WorkflowOutput>> get_workflow_outputs(
    Database& db, std::string_view meeting_id, std::string_view workflow_id);
// What "workflows.md" holds for the meeting: every non-empty output under
// "## workflow — block"; none when there is no such output.
[[nodiscard]] Result<std::optional<std::string>> workflows_markdown(Database& db,
                                                                    std::string_view meeting_id);
// Stores the output, then rewrites the meeting's "workflows.md", or removes
// it when the meeting has no non-empty output left.
[[nodiscard]] Status set_workflow_output(Database& db, std::string_view meeting_id,
                                         std::string_view workflow_id, std::string_view block_id,
                                         std::string_view output);

}  // namespace store
