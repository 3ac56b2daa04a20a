// Folder, tag and tag-automation commands through the dispatcher.
#include "commands/project_commands.hpp"

#include <fstream>

#include "library_fixture.hpp"
#include "storage/automations.hpp"

namespace commands::testing {
namespace {

namespace fs = std::filesystem;
using ProjectCommands = LibraryCommands;

// Builds "zeta" with "Alpha" inside it and "beta" beside it, then moves, renames and deletes
// within that tree. Several calls answer null, so their effect is read back from the database.
TEST_F(ProjectCommands, FoldersNestRenameAndDelete) {
  Json top = ok("create_project", {{"name", "zeta"}});
  EXPECT_EQ(top["parent_id"], nullptr);
  std::string top_id = top["id"];
  Json child = ok("create_project", {{"name", "Alpha"}, {"parentId", top_id}});
  std::string child_id = child["id"];
  EXPECT_EQ(child["parent_id"], top_id);
  // An explicit null parent means the top level, the same as leaving parentId out. A number is
  // refused as a bad argument.
  EXPECT_EQ(ok("create_project", {{"name", "beta"}, {"parentId", nullptr}})["parent_id"], nullptr);
  EXPECT_EQ(error("create_project", {{"name", "x"}, {"parentId", 5}}),
            "invalid args `parentId` for command `create_project`: invalid type: integer `5`, expected a string");

  Json names = Json::array();
  for (const auto& p : ok("list_projects")) names.push_back(p["name"]);
  // The list is flat and sorted by name: the nested folder appears beside the others, and the
  // creation order zeta, Alpha, beta is not kept.
  EXPECT_EQ(names, Json::array({"Alpha", "beta", "zeta"}));

  // Alpha is inside zeta, so this move would close a loop and cut both off from the top level. The
  // query after it confirms that zeta has not moved.
  EXPECT_EQ(error("set_project_parent", {{"id", top_id}, {"parentId", child_id}}),
            "Cannot move a folder into its own subfolder");
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE id='" + top_id + "' AND parent_id IS NULL"), 1);
  // Leaving out parentId moves the folder to the top level, after which no folder has a parent.
  EXPECT_EQ(ok("set_project_parent", {{"id", child_id}}), nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE parent_id IS NOT NULL"), 0);
  // Puts the child back, since the deletion at the end needs a parent that still has one.
  EXPECT_EQ(ok("set_project_parent", {{"id", child_id}, {"parentId", top_id}}), nullptr);

  EXPECT_EQ(ok("rename_project", {{"id", child_id}, {"name", "Renamed"}})["name"], "Renamed");
  EXPECT_EQ(ok("set_project_favorite", {{"id", child_id}, {"fav", true}}), nullptr);
  EXPECT_EQ(count("SELECT is_favorite FROM projects WHERE id='" + child_id + "'"), 1);

  // Deleting the parent moves the child to the top level and unfiles the meetings.
  std::string meeting = save_meeting("Filed")["id"];
  ok("move_meeting_to_project", {{"meetingId", meeting}, {"projectId", top_id}});
  EXPECT_EQ(ok("delete_project", {{"id", top_id}}), nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE id='" + child_id + "' AND parent_id IS NULL"), 1);
  EXPECT_EQ(ok("get_meeting", {{"id", meeting}})["project_id"], nullptr);
}

TEST_F(ProjectCommands, BriefsLiveInTheFolderOfTheProject) {
  std::string id = ok("create_project", {{"name", "Launch"}})["id"];
  // A project without a brief yields empty text and not an error; an unknown project id is an
  // error for reading and writing alike.
  EXPECT_EQ(ok("get_project_brief", {{"projectId", id}}), "");
  EXPECT_EQ(ok("set_project_brief", {{"projectId", id}, {"content", "# Goals\n"}}), nullptr);
  EXPECT_EQ(ok("get_project_brief", {{"projectId", id}}), "# Goals\n");
  // Reads the file directly to pin where it is kept: a folder named after the project, with the
  // content stored unchanged.
  std::ifstream in(save_root() / "Launch" / "brief.md");
  std::string stored((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(stored, "# Goals\n");
  EXPECT_EQ(error("get_project_brief", {{"projectId", "prj-missing"}}), "project not found");
  EXPECT_EQ(error("set_project_brief", {{"projectId", "prj-missing"}, {"content", "x"}}), "project not found");
}

TEST_F(ProjectCommands, MeetingTagsDefaultsAndAliases) {
  // A tag saved with an empty id is given a new one, which the later calls use.
  Json tag = ok("save_tag", {{"tag", {{"id", ""}, {"name", "Sales"}, {"color", "#f00"}, {"created_at", 0}}}});
  std::string a = tag["id"];
  EXPECT_FALSE(a.empty());
  std::string b = ok("save_tag", {{"tag", {{"id", ""}, {"name", "Ops"}, {"color", "#0f0"}, {"created_at", 0}}}})["id"];
  Json listed = ok("list_tags");
  ASSERT_EQ(listed.size(), 2u);
  // Sales is listed ahead of Ops, so the order is not alphabetical.
  EXPECT_EQ(listed[0]["id"], a);

  // The meeting can be addressed by its old or its new id. The calls below mix the two on purpose,
  // and links are reported under the new one.
  auto [old_id, new_id] = rekeyed_meeting("Tagged");
  // The first link wins; a second add answers false and keeps "manual".
  EXPECT_EQ(ok("add_meeting_tag", {{"meetingId", old_id}, {"tagId", a}, {"addedBy", "manual"}}), true);
  EXPECT_EQ(ok("add_meeting_tag", {{"meetingId", new_id}, {"tagId", a}}), false);
  EXPECT_EQ(ok("add_meeting_tag", {{"meetingId", old_id}, {"tagId", b}}), true);
  // The second tag was added without addedBy and is recorded as "rule". The first keeps "manual",
  // because the repeated add did not touch it.
  EXPECT_EQ(ok("list_meeting_tags"), Json::array({{{"meeting_id", new_id}, {"tag_id", a}, {"added_by", "manual"}},
                                                  {{"meeting_id", new_id}, {"tag_id", b}, {"added_by", "rule"}}}));
  EXPECT_EQ(ok("get_meeting_tags", {{"meetingId", old_id}}), Json::array({a, b}));

  // A bad element stops the call before anything changes.
  EXPECT_EQ(error("set_meeting_tags", {{"meetingId", old_id}, {"tagIds", Json::array({b, 7})}}),
            "invalid args `tagIds` for command `set_meeting_tags`: invalid type: integer `7`, expected a string");
  // Had the tags been replaced one by one while the list was read, b alone would be left here.
  EXPECT_EQ(ok("get_meeting_tags", {{"meetingId", new_id}}), Json::array({a, b}));

  EXPECT_EQ(ok("set_meeting_tags", {{"meetingId", old_id}, {"tagIds", Json::array({b})}}), nullptr);
  // Setting replaces the whole list and rewrites the links it keeps: b was "rule" and is now
  // "manual", the default for this command, unlike that of add_meeting_tag.
  EXPECT_EQ(ok("list_meeting_tags"), Json::array({{{"meeting_id", new_id}, {"tag_id", b}, {"added_by", "manual"}}}));
  // An empty list removes the remaining tags.
  EXPECT_EQ(ok("set_meeting_tags", {{"meetingId", old_id}, {"tagIds", Json::array()}, {"addedBy", "sync"}}),
            nullptr);
  EXPECT_EQ(ok("get_meeting_tags", {{"meetingId", new_id}}), Json::array());

  // Deleting an unknown tag is not an error.
  EXPECT_EQ(ok("delete_tag", {{"id", "tag-none"}}), nullptr);
  // Links the tag again so that the deletion has a link to remove along with the tag itself.
  ok("add_meeting_tag", {{"meetingId", new_id}, {"tagId", a}});
  EXPECT_EQ(ok("delete_tag", {{"id", a}}), nullptr);
  EXPECT_EQ(ok("list_meeting_tags"), Json::array());
  EXPECT_EQ(ok("list_tags").size(), 1u);
}

TEST_F(ProjectCommands, AutomationsAndTheirRuns) {
  // The JSON fields are stored as plain text. The one that does not parse must come back exactly
  // as it went in.
  Json automation = {{"tag_id", "tag-1"},
                     {"enabled", true},
                     {"match_json", "{\"any\":1}"},
                     {"ai_classify_json", "not json at all"},
                     {"actions_json", "[]"}};
  EXPECT_EQ(ok("upsert_automation", {{"automation", automation}}), nullptr);
  // The tag id is the key, so a second upsert replaces the row. The list then holds one
  // automation, now disabled.
  automation["enabled"] = false;
  EXPECT_EQ(ok("upsert_automation", {{"automation", automation}}), nullptr);
  EXPECT_EQ(ok("list_automations"), Json::array({automation}));
  EXPECT_EQ(ok("delete_automation", {{"tagId", "tag-1"}}), nullptr);
  EXPECT_EQ(ok("list_automations"), Json::array());

  auto [old_id, new_id] = rekeyed_meeting("Automated");
  auto run = [&](const std::string& meeting, const std::string& status) {
    return Json{{"run",
                 {{"meeting_id", meeting}, {"tag_id", "tag-1"}, {"action", "summarize"}, {"status", status},
                  {"detail_json", nullptr}, {"ran_by", "me"}, {"ran_at", 5}}}};
  };
  EXPECT_EQ(ok("record_automation_run", run(old_id, "running")), true);
  // Both ids lead to the same meeting, so this repeats the same meeting, tag and action. It
  // answers false and is not stored: the status below is still "running" and not "done".
  EXPECT_EQ(ok("record_automation_run", run(new_id, "done")), false);
  Json runs = ok("list_automation_runs", {{"meetingId", old_id}});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["status"], "running");

  Json has = {{"meetingId", old_id}, {"tagId", "tag-1"}, {"action", "summarize"}};
  EXPECT_EQ(ok("has_automation_run", has), true);
  // The action is part of the key, so "email" has no run although "summarize" does.
  EXPECT_EQ(ok("has_automation_run", {{"meetingId", new_id}, {"tagId", "tag-1"}, {"action", "email"}}), false);
  // The update takes the same three key fields plus the new status. It is sent with the old id and
  // read back through the new one.
  Json update = has;
  update["status"] = "done";
  EXPECT_EQ(ok("update_automation_run_status", update), nullptr);
  EXPECT_EQ(ok("list_automation_runs", {{"meetingId", new_id}})[0]["status"], "done");
}

TEST_F(ProjectCommands, RunsOfAllMeetingsStopAt500) {
  {
    // The block holds the lock for the direct inserts and must end before the commands below take
    // it. One transaction turns 501 inserts into a single commit.
    auto db = state->db.lock();
    auto tx = store::Transaction::begin(**db).value();
    for (int i = 0; i < 501; ++i)
      ASSERT_TRUE(store::record_automation_run(
          **db, {"mtg-" + std::to_string(i), "tag", "act", "done", std::nullopt, "me", 1000 + i}));
    ASSERT_TRUE(tx.commit());
  }
  // Leaving out meetingId and passing null both ask for the runs of all meetings.
  for (const Json& args : {Json::object(), Json{{"meetingId", nullptr}}}) {
    Json runs = ok("list_automation_runs", args);
    ASSERT_EQ(runs.size(), 500u);
    // The runs carry times 1000 to 1500. Newest come first, so 1500 leads, and the limit of 500
    // drops one of the 501.
    EXPECT_EQ(runs[0]["ran_at"], 1500);
  }
}

TEST_F(ProjectCommands, RecordsAreCheckedBeforeTheStore) {
  // Two records lack a required field and one is not an object at all. The run also lacks
  // detail_json, yet the message names ran_at, so detail_json may be left out.
  std::vector<Failing> cases = {
      {"save_tag", {{"tag", {{"id", ""}, {"name", "x"}, {"color", "#fff"}}}},
       "invalid args `tag` for command `save_tag`: missing field `created_at`"},
      {"record_automation_run",
       {{"run", {{"meeting_id", "m"}, {"tag_id", "t"}, {"action", "a"}, {"status", "s"}, {"ran_by", "me"}}}},
       "invalid args `run` for command `record_automation_run`: missing field `ran_at`"},
      {"upsert_automation", {{"automation", "x"}},
       "invalid args `automation` for command `upsert_automation`: invalid type: string \"x\", expected struct "
       "Automation"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.text) << c.command;
  // The empty tables show that the refused records never reached the store.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM automations"), 0);
}

TEST_F(ProjectCommands, PoisonedLockTexts) {
  poison_db();
  // These records are complete on purpose. With a field missing, the call would fail on its
  // arguments and never get as far as the lock.
  Json tag = {{"id", ""}, {"name", "x"}, {"color", "#fff"}, {"created_at", 0}};
  Json automation = {{"tag_id", "t"}, {"enabled", true}, {"match_json", ""}, {"ai_classify_json", ""},
                     {"actions_json", ""}};
  Json run = {{"meeting_id", "m"}, {"tag_id", "t"}, {"action", "a"}, {"status", "s"},
              {"detail_json", nullptr}, {"ran_by", "me"}, {"ran_at", 1}};
  Json triple = {{"meetingId", "m"}, {"tagId", "t"}, {"action", "a"}};
  // The two brief commands report "state poisoned" and the rest "db poisoned". Ids such as "p" do
  // not exist, but the lock fails before any lookup, so "project not found" does not appear.
  std::vector<Failing> cases = {
      {"list_projects", {}, "db poisoned"},
      {"create_project", {{"name", "x"}}, "db poisoned"},
      {"rename_project", {{"id", "p"}, {"name", "x"}}, "db poisoned"},
      {"delete_project", {{"id", "p"}}, "db poisoned"},
      {"set_project_parent", {{"id", "p"}}, "db poisoned"},
      {"set_project_favorite", {{"id", "p"}, {"fav", true}}, "db poisoned"},
      {"get_project_brief", {{"projectId", "p"}}, "state poisoned"},
      {"set_project_brief", {{"projectId", "p"}, {"content", ""}}, "state poisoned"},
      {"list_tags", {}, "db poisoned"},
      {"save_tag", {{"tag", tag}}, "db poisoned"},
      {"delete_tag", {{"id", "t"}}, "db poisoned"},
      {"add_meeting_tag", {{"meetingId", "m"}, {"tagId", "t"}}, "db poisoned"},
      {"set_meeting_tags", {{"meetingId", "m"}, {"tagIds", Json::array()}}, "db poisoned"},
      {"get_meeting_tags", {{"meetingId", "m"}}, "db poisoned"},
      {"list_meeting_tags", {}, "db poisoned"},
      {"list_automations", {}, "db poisoned"},
      {"upsert_automation", {{"automation", automation}}, "db poisoned"},
      {"delete_automation", {{"tagId", "t"}}, "db poisoned"},
      {"record_automation_run", {{"run", run}}, "db poisoned"},
      {"has_automation_run", triple, "db poisoned"},
      {"update_automation_run_status", {{"meetingId", "m"}, {"tagId", "t"}, {"action", "a"}, {"status", "s"}}, "db poisoned"},
      {"list_automation_runs", {}, "db poisoned"},
  };
  // One poisoning serves the whole table, because a failed call does not clear it.
  for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.text) << c.command;
}

}  // namespace
}  // namespace commands::testing
