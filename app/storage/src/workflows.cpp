// Workflows (`workflows`), their per-meeting outputs
// (`meeting_workflow_outputs`) and the "workflows.md" file of a meeting.
#include "storage/workflows.hpp"
#include "core/files.hpp"

#include <filesystem>

#include "record_util.hpp"
#include "storage/ids.hpp"

namespace store {
namespace {

// Keeps each workflow with its blocks in one JSON column, stores the output of each block per
// meeting, and mirrors those outputs into a Markdown file in the folder of the meeting. The table
// is the source: set_workflow_output saves the row first and then rebuilds the whole file through
// workflows_markdown, so edits made in the file are lost at the next output. Headings take their
// names from the current workflows, not from the time the output was made.
Result<std::vector<WorkflowBlock>> parse_blocks(std::string_view text) {
  auto parsed = TRY(core::json::parse(text));
  return core::json::decode<std::vector<WorkflowBlock>>(parsed);
}

std::string blocks_json(const std::vector<WorkflowBlock>& blocks) {
  Json array = Json::array();
  for (const auto& block : blocks) array.push_back(block.to_json());
  return array.dump();
}

}  // namespace

// type and send are left out when unset, while prompt_ref and model are written in any case.
// blocks_json uses this same form for the database, so a change here also changes what is stored
// and must stay readable by from_json.
Json WorkflowBlock::to_json() const {
  Json j{{"id", id}, {"name", name}};
  if (type) j["type"] = *type;
  j["prompt_text"] = prompt_text;
  j["prompt_ref"] = rec::or_null(prompt_ref);
  j["input"] = input;
  j["model"] = rec::or_null(model);
  if (send) j["send"] = *send;
  return j;
}

Result<WorkflowBlock> WorkflowBlock::from_json(const Json& value) {
  core::json::RecordReader r(value, "WorkflowBlock");
  if (!r.ok()) return core::fail(r.error());
  WorkflowBlock block;
  block.id = TRY(r.required<std::string>("id"));
  block.name = TRY(r.required<std::string>("name"));
  block.type = TRY(r.optional<std::string>("type"));
  block.prompt_text = TRY(rec::absent_as<std::string>(r, "prompt_text", ""));
  block.prompt_ref = TRY(r.optional<std::string>("prompt_ref"));
  block.input = TRY(r.required<std::string>("input"));
  block.model = TRY(r.optional<std::string>("model"));
  // Kept as plain JSON, so the shape of send is not checked here.
  block.send = TRY(r.optional<Json>("send"));
  return block;
}

Json Workflow::to_json() const {
  Json array = Json::array();
  for (const auto& block : blocks) array.push_back(block.to_json());
  return Json{{"id", id}, {"name", name}, {"blocks", array}, {"created_at", created_at}};
}

Result<Workflow> Workflow::from_json(const Json& value) {
  core::json::RecordReader r(value, "Workflow");
  if (!r.ok()) return core::fail(r.error());
  Workflow workflow;
  workflow.id = TRY(r.required<std::string>("id"));
  workflow.name = TRY(r.required<std::string>("name"));
  workflow.blocks = TRY(r.required<std::vector<WorkflowBlock>>("blocks"));
  workflow.created_at = TRY(r.required<std::int64_t>("created_at"));
  return workflow;
}

Json WorkflowOutput::to_json() const {
  return Json{{"block_id", block_id}, {"output", output}, {"updated_at", updated_at}};
}

// An empty id asks for a new workflow and replaces any created_at passed in. An update replaces
// the whole block list but leaves the stored created_at, so the workflow keeps its place in
// list_workflows.
Result<Workflow> save_workflow(Database& db, Workflow workflow) {
  if (workflow.id.empty()) {
    workflow.id = gen_id("wf");
    workflow.created_at = now_millis();
  }
  TRY(db.execute(
      "INSERT INTO workflows(id,name,blocks_json,created_at) VALUES(?1,?2,?3,?4) "
      "ON CONFLICT(id) DO UPDATE SET name=excluded.name, blocks_json=excluded.blocks_json",
      workflow.id, workflow.name, blocks_json(workflow.blocks), workflow.created_at));
  return workflow;
}

Result<std::vector<Workflow>> list_workflows(Database& db) {
  auto stmt = TRY(db.prepare(
      "SELECT id,name,blocks_json,created_at FROM workflows ORDER BY created_at, rowid"));
  std::vector<Workflow> out;
  while (TRY(stmt.step())) {
    // Not wrapped in TRY, so a workflow whose blocks cannot be parsed is still listed, with an
    // empty block list, and does not hide the others.
    auto blocks = parse_blocks(stmt.text(2));
    out.push_back({stmt.text(0), stmt.text(1),
                   blocks ? std::move(*blocks) : std::vector<WorkflowBlock>{}, stmt.integer(3)});
  }
  return out;
}

Status delete_workflow(Database& db, std::string_view workflow_id) {
  TRY(db.execute("DELETE FROM workflows WHERE id=?1", workflow_id));
  TRY(db.execute("DELETE FROM meeting_workflow_outputs WHERE workflow_id=?1", workflow_id));
  return {};
}

// Empty outputs are included, unlike in workflows_markdown, and without an ORDER BY the order of
// the rows is not fixed.
Result<std::vector<WorkflowOutput>> get_workflow_outputs(Database& db,
                                                         std::string_view meeting_id,
                                                         std::string_view workflow_id) {
  auto stmt = TRY(db.prepare(
      "SELECT block_id,output,updated_at FROM meeting_workflow_outputs "
      "WHERE meeting_id=?1 AND workflow_id=?2"));
  stmt.bind(1, meeting_id).bind(2, workflow_id);
  std::vector<WorkflowOutput> out;
  while (TRY(stmt.step())) out.push_back({stmt.text(0), stmt.text(1), stmt.integer(2)});
  return out;
}

// Returns no value when the meeting has no output with text, which tells set_workflow_output to
// remove the file instead of writing a bare heading.
Result<std::optional<std::string>> workflows_markdown(Database& db, std::string_view meeting_id) {
  auto workflows = TRY(list_workflows(db));
  // Sections are grouped by workflow id and then ordered by update time, so running a block again
  // moves its section to the end of its workflow.
  auto rows = TRY(db.prepare(
      "SELECT workflow_id,block_id,output FROM meeting_workflow_outputs "
      "WHERE meeting_id=?1 AND output<>'' ORDER BY workflow_id, updated_at"));
  rows.bind(1, meeting_id);
  std::string content = "# Workflow outputs\n\n";
  bool any = false;
  while (TRY(rows.step())) {
    any = true;
    auto wf_id = rows.text(0);
    auto blk_id = rows.text(1);
    // These names remain when the workflow or block no longer exists, so the output still gets a
    // heading. If only the block is gone, the heading joins the real workflow name with "Block".
    std::string workflow_name = "Workflow";
    std::string block_name = "Block";
    for (const auto& wf : workflows) {
      if (wf.id != wf_id) continue;
      workflow_name = wf.name;
      for (const auto& block : wf.blocks)
        if (block.id == blk_id) {
          block_name = block.name;
          break;
        }
      break;
    }
    content += "## " + workflow_name + " \u2014 " + block_name + "\n\n" + rows.text(2) + "\n\n";
  }
  if (!any) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(content));
}

Status set_workflow_output(Database& db, std::string_view meeting_id,
                           std::string_view workflow_id, std::string_view block_id,
                           std::string_view output) {
  TRY(db.execute(
      "INSERT INTO meeting_workflow_outputs(meeting_id,workflow_id,block_id,output,updated_at) "
      "VALUES(?1,?2,?3,?4,?5) ON CONFLICT(meeting_id,workflow_id,block_id) DO UPDATE SET "
      "output=excluded.output, updated_at=excluded.updated_at",
      meeting_id, workflow_id, block_id, output, now_millis()));

  std::filesystem::path folder;
  {
    auto stmt = db.prepare("SELECT dir_path FROM meetings WHERE id=?1");
    // The output is already stored at this point. A failed lookup, an unknown meeting or one
    // without a folder therefore only skips the file, and the call still succeeds.
    if (!stmt) return {};
    stmt->bind(1, meeting_id);
    auto row = stmt->step();
    if (!row || !*row || stmt->is_null(0)) return {};
    folder = stmt->text(0);
  }

  auto content = TRY(workflows_markdown(db, meeting_id));
  auto file = folder / "workflows.md";
  // An empty output is stored as a row but filtered out of the Markdown, so clearing the last
  // output with text leads here and removes the old file. A file that is already absent is no
  // error.
  if (!content) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return {};
  }
  return core::write_file_whole(file, *content);
}

}  // namespace store
