// Workflow, report and wiki commands through the dispatcher.
#include "commands/workflow_commands.hpp"

#include <fstream>

#include "library_fixture.hpp"

namespace commands::testing {
namespace {

namespace fs = std::filesystem;
using WorkflowCommands = LibraryCommands;

// An empty id asks the save command to assign one; a given id replaces that workflow.
Json workflow(const std::string& id, const std::string& name) {
  return {{"id", id},
          {"name", name},
          {"blocks", Json::array({{{"id", "b1"}, {"name", "Summary"}, {"prompt_text", "sum"}, {"input", "transcript"}}})},
          {"created_at", 0}};
}

// Holds every field the command requires, so a test can erase one to get exactly one error.
Json report(const std::string& id, const std::string& name) {
  return {{"id", id},       {"name", name},          {"prompt", "p"},       {"scope_type", "all"},
          {"scope_value", nullptr}, {"cadence", "manual"}, {"model", "m"}, {"last_run_at", nullptr},
          {"created_at", 0}, {"updated_at", 0}};
}

// An empty id and a generated_at of 0 are filled in on insert; other times are kept.
Json output(const std::string& report_id, std::int64_t generated_at) {
  return {{"id", ""},        {"report_id", report_id}, {"title", "Week"},  {"body_md", "# Week"},
          {"generated_at", generated_at}, {"meeting_count", 2}, {"scope_label", "All meetings"}};
}

// The facts decide whether a page is stored: one with an empty list is skipped.
Json page(const std::string& title, Json facts) {
  return {{"kind", "topic"}, {"title", title}, {"content_md", "# " + title + "\n"}, {"facts", std::move(facts)}};
}

TEST_F(WorkflowCommands, SavedWorkflowKeepsItsIdAndOutputsFollowAliases) {
  Json saved = ok("save_workflow", {{"workflow", workflow("", "Recap")}});
  std::string id = saved["id"];
  EXPECT_TRUE(id.starts_with("wf-")) << id;
  // Saving under a known id replaces the workflow, so the list below still has one entry, with the
  // new name.
  Json again = workflow(id, "Recap v2");
  EXPECT_EQ(ok("save_workflow", {{"workflow", again}})["id"], id);
  Json all = ok("list_workflows");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["name"], "Recap v2");

  // The output is set under the old id and read under both, so the two must lead to the same
  // meeting. Its file is looked for in the current meeting's folder.
  auto [old_id, new_id] = rekeyed_meeting("Flowing");
  std::string other = save_meeting("Second")["id"];
  fs::path folder = ok("get_meeting", {{"id", new_id}})["dir_path"].get<std::string>();
  Json set = {{"meetingId", old_id}, {"workflowId", id}, {"blockId", "b1"}, {"output", "Decisions: none"}};
  EXPECT_EQ(ok("set_workflow_output", set), nullptr);
  // A second meeting with output for the same workflow: its "x" must not show up in the first
  // meeting's outputs, and it is the row left for delete_workflow to clear.
  ok("set_workflow_output", {{"meetingId", other}, {"workflowId", id}, {"blockId", "b1"}, {"output", "x"}});
  Json outputs = ok("get_workflow_outputs", {{"meetingId", old_id}, {"workflowId", id}});
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0]["output"], "Decisions: none");
  EXPECT_EQ(ok("get_workflow_outputs", {{"meetingId", new_id}, {"workflowId", id}}), outputs);
  ASSERT_TRUE(fs::exists(folder / "workflows.md"));

  // An empty output clears the block. It was the only one in this meeting, so workflows.md goes as
  // well instead of staying behind empty.
  set["output"] = "";
  ok("set_workflow_output", set);
  EXPECT_FALSE(fs::exists(folder / "workflows.md"));

  EXPECT_EQ(ok("delete_workflow", {{"id", id}}), nullptr);
  EXPECT_EQ(ok("list_workflows"), Json::array());
  // Deleting the workflow takes its outputs in all meetings with it, including the "x" of the
  // second one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM meeting_workflow_outputs"), 0);
}

TEST_F(WorkflowCommands, ReportsAndTheirOutputs) {
  Json saved = ok("save_report", {{"report", report("", "Weekly")}});
  std::string id = saved["id"];
  EXPECT_TRUE(id.starts_with("rep-")) << id;
  std::int64_t created = saved["created_at"];
  // The report was sent with created_at 0, so the stored time was set on saving.
  EXPECT_GT(created, 0);
  Json changed = report(id, "Weekly digest");
  // On a later save the sent creation time is ignored: the list must still show the first one, not
  // 7.
  changed["created_at"] = 7;
  EXPECT_EQ(ok("save_report", {{"report", changed}})["name"], "Weekly digest");
  Json listed = ok("list_reports");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["created_at"], created);

  // The time is stored as given, even a negative one; it is neither clamped nor replaced by the
  // current time.
  EXPECT_EQ(ok("touch_report_last_run", {{"id", id}, {"ranAt", -5}}), nullptr);
  EXPECT_EQ(ok("list_reports")[0]["last_run_at"], -5);

  Json first = ok("insert_report_output", {{"output", output(id, 0)}});
  EXPECT_FALSE(first["id"].get<std::string>().empty());
  EXPECT_GT(first["generated_at"].get<std::int64_t>(), 0);
  // A time of 10 lies before the current time stamped on the first output, so the first one is
  // still the newest and heads the list.
  ok("insert_report_output", {{"output", output(id, 10)}});
  Json outputs = ok("list_report_outputs", {{"reportId", id}});
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0]["id"], first["id"]);
  EXPECT_EQ(ok("delete_report_output", {{"id", first["id"]}}), nullptr);
  EXPECT_EQ(ok("list_report_outputs", {{"reportId", id}}).size(), 1u);
  EXPECT_EQ(ok("delete_report", {{"id", id}}), nullptr);
  // One output was left when the report was deleted. It goes with the report, and asking for an
  // unknown report's outputs gives an empty list, not an error.
  EXPECT_EQ(ok("list_report_outputs", {{"reportId", id}}), Json::array());
  EXPECT_EQ(ok("list_reports"), Json::array());
}

TEST_F(WorkflowCommands, ReportMeetingsNewestFirstWithShortSummaries) {
  std::string older = save_meeting("Older")["id"];
  std::string newer = save_meeting("Newer")["id"];
  // Two meetings saved in quick succession could share a creation time, so fixed times 1 and 2
  // make the order certain. The summary is 100 characters over the limit of 4000 checked below.
  sql("UPDATE meetings SET created_at = 1 WHERE id = '" + older + "';"
      "UPDATE meetings SET created_at = 2, summary = '" + std::string(4100, 's') + "' WHERE id = '" + newer + "'");
  Json rows = ok("list_report_meetings");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["id"], newer);
  EXPECT_EQ(rows[0]["summary"].get<std::string>().size(), 4000u);
  EXPECT_EQ(rows[1]["id"], older);
}

TEST_F(WorkflowCommands, WikiPagesFromAMeeting) {
  auto [old_id, new_id] = rekeyed_meeting("Wiki source");
  // No pages is a valid request that stores nothing and answers 0.
  EXPECT_EQ(ok("upsert_wiki_pages", {{"meetingId", old_id}, {"pages", Json::array()}}), 0);
  // Of the two pages only "Roadmap" has a fact, so the answer is 1 and "Nothing" never reaches the
  // list.
  Json pages = Json::array({page("Roadmap", Json::array({{{"quote", "ship in May"}, {"t_ms", 1200}}})),
                            page("Nothing", Json::array())});
  EXPECT_EQ(ok("upsert_wiki_pages", {{"meetingId", old_id}, {"pages", pages}}), 1);
  Json listed = ok("list_wiki_pages");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["fact_count"], 1);
  Json detail = ok("get_wiki_page", {{"id", listed[0]["id"]}});
  // Searched for instead of compared whole, so the stored page may hold more than the text sent.
  EXPECT_NE(detail["content_md"].get<std::string>().find("# Roadmap\n"), std::string::npos) << detail["content_md"];
  ASSERT_EQ(detail["facts"].size(), 1u);
  // The fact points to the meeting's current id although the command was given the old one.
  EXPECT_EQ(detail["facts"][0]["meeting_id"], new_id);
  EXPECT_TRUE(fs::exists(save_root() / "wiki"));
  EXPECT_EQ(error("get_wiki_page", {{"id", "wiki-missing"}}), "wiki page not found");
}

TEST_F(WorkflowCommands, BadArgumentsChangeNothing) {
  std::string meeting = save_meeting("Bad")["id"];
  ok("save_report", {{"report", report("", "Kept")}});
  Json without_model = report("", "x");
  without_model.erase("model");
  // A real report id, so that the time is the only thing wrong in the first two cases and a
  // wrongly accepted call would show in last_run_at.
  std::string report_id = ok("list_reports")[0]["id"];
  // The texts are compared in full. 1e3 is a whole number but is parsed as floating point, so it
  // is refused and printed as 1000.0. In the wiki case a usable page comes before the bad 3: the
  // whole list must be read before anything is stored.
  std::vector<Failing> cases = {
      {"touch_report_last_run", {{"id", report_id}, {"ranAt", 1.5}},
       "invalid args `ranAt` for command `touch_report_last_run`: invalid type: floating point `1.5`, expected i64"},
      {"touch_report_last_run", {{"id", report_id}, {"ranAt", Json::parse("1e3")}},
       "invalid args `ranAt` for command `touch_report_last_run`: invalid type: floating point `1000.0`, expected "
       "i64"},
      {"upsert_wiki_pages",
       {{"meetingId", meeting}, {"pages", Json::array({page("Fine", Json::array({{{"quote", "q"}}})), 3})}},
       "invalid args `pages` for command `upsert_wiki_pages`: invalid type: integer `3`, expected struct "
       "WikiPageInput"},
      {"save_report", {{"report", without_model}},
       "invalid args `report` for command `save_report`: missing field `model`"},
      {"save_workflow", {{"workflow", {{"id", ""}, {"name", "n"}, {"blocks", Json::array({"b"})}, {"created_at", 0}}}},
       "invalid args `workflow` for command `save_workflow`: invalid type: string \"b\", expected struct "
       "WorkflowBlock"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.text) << c.args.dump();
  // Still null: neither refused time was rounded and stored.
  EXPECT_EQ(ok("list_reports")[0]["last_run_at"], nullptr);
  EXPECT_EQ(ok("list_reports").size(), 1u);
  EXPECT_EQ(ok("list_wiki_pages"), Json::array());
  EXPECT_EQ(ok("list_workflows"), Json::array());
  // Not even the folder may appear, which shows that "Fine" was not written before the 3 was
  // refused.
  EXPECT_FALSE(fs::exists(save_root() / "wiki"));
}

TEST_F(WorkflowCommands, PoisonedLockTexts) {
  poison_db();
  // The lock text depends on the command: workflow and report commands answer "db poisoned", wiki
  // commands "state poisoned". The arguments are well formed, so the lock is the first thing to
  // fail.
  std::vector<Failing> cases = {
      {"list_workflows", {}, "db poisoned"},
      {"save_workflow", {{"workflow", workflow("", "w")}}, "db poisoned"},
      {"delete_workflow", {{"id", "w"}}, "db poisoned"},
      {"get_workflow_outputs", {{"meetingId", "m"}, {"workflowId", "w"}}, "db poisoned"},
      {"set_workflow_output", {{"meetingId", "m"}, {"workflowId", "w"}, {"blockId", "b"}, {"output", ""}},
       "db poisoned"},
      {"list_reports", {}, "db poisoned"},
      {"save_report", {{"report", report("", "r")}}, "db poisoned"},
      {"delete_report", {{"id", "r"}}, "db poisoned"},
      {"touch_report_last_run", {{"id", "r"}, {"ranAt", 1}}, "db poisoned"},
      {"list_report_outputs", {{"reportId", "r"}}, "db poisoned"},
      {"insert_report_output", {{"output", output("r", 0)}}, "db poisoned"},
      {"delete_report_output", {{"id", "o"}}, "db poisoned"},
      {"list_report_meetings", {}, "db poisoned"},
      {"list_wiki_pages", {}, "state poisoned"},
      {"get_wiki_page", {{"id", "p"}}, "state poisoned"},
      {"upsert_wiki_pages", {{"meetingId", "m"}, {"pages", Json::array()}}, "state poisoned"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.text) << c.command;
}

}  // namespace
}  // namespace commands::testing
