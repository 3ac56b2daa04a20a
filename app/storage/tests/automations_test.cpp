/*
 * Checks the automations, of which a tag has at most one, and the ledger of their runs, which is
 * keyed by meeting, tag and action. Recording a run answers true when it is new and false when the
 * ledger already holds it, so the first record wins. The ledger outlives the automation that
 * caused a run and follows a meeting when its id changes. Some tests write or read the tables with
 * SQL to set up states or to see what was really stored.
 */
#include "storage/automations.hpp"

#include "record_fixture.hpp"
#include "storage/ids.hpp"
#include "storage/meeting_identity.hpp"

using store_test::column;
using store_test::scalar;

namespace {

class Automations : public store_test::RecordTest {};

// The tag is fixed to "tag-1". The default time of 0 makes the store fill in the current time.
store::AutomationRun run(std::string meeting, std::string action, std::string status = "done",
                         std::int64_t ran_at = 0) {
  return {std::move(meeting), "tag-1", std::move(action), std::move(status), std::nullopt,
          "desktop", ran_at};
}

TEST_F(Automations, RecordingTwiceKeepsTheFirstRun) {
  auto first = run("m1", "move", "done");
  first.detail_json = R"({"to":"p1"})";
  EXPECT_EQ(store::record_automation_run(db(), first), true);
  // False is a successful answer meaning that nothing was written. The key is already there, so
  // the status "failed" and the time 5 are dropped.
  EXPECT_EQ(store::record_automation_run(db(), run("m1", "move", "failed", 5)), false);
  auto runs = store::list_automation_runs(db(), "m1");
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ(runs->at(0).status, "done");
  EXPECT_EQ(runs->at(0).detail_json, R"({"to":"p1"})");
  // The first run was given 0 and so holds the current time; a 5 could only come from the second
  // call.
  EXPECT_NE(runs->at(0).ran_at, 5);
}

TEST_F(Automations, RunTimesBelowOneBecomeNow) {
  // Read before the runs are recorded, so it is a lower bound for the times the store fills in.
  auto before = store::now_millis();
  ASSERT_TRUE(store::record_automation_run(db(), run("m1", "a", "done", 0)));
  ASSERT_TRUE(store::record_automation_run(db(), run("m1", "b", "done", -7)));
  ASSERT_TRUE(store::record_automation_run(db(), run("m1", "c", "done", 1)));
  // 1 is the smallest time that is kept as given.
  EXPECT_EQ(scalar(db(), "SELECT ran_at FROM automation_runs WHERE action='c'"), "1");
  for (const char* action : {"a", "b"})
    EXPECT_GE(std::stoll(scalar(db(), std::string("SELECT ran_at FROM automation_runs WHERE "
                                                  "action='") + action + "'")),
              before);
}

TEST_F(Automations, LedgerAnswersAcrossAReKey) {
  plant_meeting("local-1", "Standup");
  ASSERT_EQ(store::record_automation_run(db(), run("local-1", "tag")), true);
  ASSERT_TRUE(store::rekey_meeting(db(), "local-1", "web-1"));

  // Both ids name the same meeting from now on.
  EXPECT_EQ(store::has_automation_run(db(), "web-1", "tag-1", "tag"), true);
  EXPECT_EQ(store::has_automation_run(db(), "local-1", "tag-1", "tag"), true);
  EXPECT_EQ(store::has_automation_run(db(), "web-1", "tag-1", "move"), false);

  // A run recorded under the old id lands on the current one and is found.
  EXPECT_EQ(store::record_automation_run(db(), run("local-1", "tag")), false);
  EXPECT_EQ(store::record_automation_run(db(), run("local-1", "move")), true);
  EXPECT_EQ(store::has_automation_run(db(), "web-1", "tag-1", "move"), true);
  // A single distinct id shows that the re-key moved the existing run and that the later one,
  // recorded as "local-1", was stored under "web-1".
  EXPECT_EQ(column(db(), "SELECT DISTINCT meeting_id FROM automation_runs"),
            std::vector<std::string>{"web-1"});

  // Updating and listing resolve the old id as well; the two runs listed are "tag" and "move".
  ASSERT_TRUE(store::update_automation_run_status(db(), "local-1", "tag-1", "move", "dismissed"));
  EXPECT_EQ(scalar(db(), "SELECT status FROM automation_runs WHERE action='move'"), "dismissed");
  EXPECT_EQ(store::list_automation_runs(db(), "local-1")->size(), 2u);
}

TEST_F(Automations, UpdatingAMissingRunSucceeds) {
  // An update that matches no row is not an error, and it must not create the row either.
  ASSERT_TRUE(store::update_automation_run_status(db(), "m1", "t", "a", "done"));
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM automation_runs"), "0");
}

TEST_F(Automations, DeletingTheAutomationKeepsItsRuns) {
  // The initialisers are tag id, enabled, match, classification and actions; the last three are
  // JSON held as text.
  ASSERT_TRUE(store::upsert_automation(db(), {"tag-1", true, "{}", R"({"enabled":false})", "{}"}));
  ASSERT_TRUE(store::record_automation_run(db(), run("m1", "move")));
  ASSERT_TRUE(store::delete_automation(db(), "tag-1"));
  EXPECT_TRUE(store::list_automations(db())->empty());
  // The ledger must still answer that the action was done, even with its automation gone.
  EXPECT_EQ(store::has_automation_run(db(), "m1", "tag-1", "move"), true);
}

TEST_F(Automations, UpsertReplacesTheTagsAutomation) {
  ASSERT_TRUE(store::upsert_automation(db(), {"tag-1", true, "{}", "{}", "{}"}));
  ASSERT_TRUE(store::upsert_automation(db(), {"tag-1", false, R"({"sources":["web"]})", "{}",
                                              R"({"project_id":"p"})"}));
  auto list = store::list_automations(db());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  // The JSON texts stay strings inside the record, hence the escaped quotes; they are not nested
  // as objects.
  EXPECT_EQ(list->at(0).to_json().dump(),
            R"({"tag_id":"tag-1","enabled":false,"match_json":"{\"sources\":[\"web\"]}",)"
            R"("ai_classify_json":"{}","actions_json":"{\"project_id\":\"p\"}"})");

  // One unreadable value fails the whole listing; the row is neither skipped nor read as disabled.
  exec("UPDATE automations SET enabled='yes'");
  auto broken = store::list_automations(db());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Invalid column type Text at index: 1, name: enabled");
}

TEST_F(Automations, ListingAllRunsStopsAtFiveHundredNewest) {
  std::string sql = "INSERT INTO automation_runs VALUES";
  // i runs from 0 to 509, so the times are 1000 to 1509 and the meetings m0, m1 and m2 get 170
  // runs each.
  for (int i = 0; i < 510; ++i)
    sql += std::string(i ? "," : "") + "('m" + std::to_string(i % 3) + "','t','a" +
           std::to_string(i) + "','done',NULL,'desktop'," + std::to_string(1000 + i) + ")";
  exec(sql);
  auto all = store::list_automation_runs(db(), std::nullopt);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 500u);
  // Newest first, the cap keeps 1509 down to 1010 and drops the ten oldest, 1000 to 1009.
  EXPECT_EQ(all->front().ran_at, 1509);
  EXPECT_EQ(all->back().ran_at, 1010);
  // Four runs of m0 (1000, 1003, 1006 and 1009) are among those dropped above. Getting all 170
  // shows that the meeting filter applies before any cap.
  EXPECT_EQ(store::list_automation_runs(db(), "m0")->size(), 170u);
  EXPECT_EQ(all->front().to_json()["detail_json"], Json());
}

TEST(AutomationJson, RecordsNeedEveryRequiredKey) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {R"({"tag_id":"t","enabled":true,"match_json":"{}","actions_json":"{}"})",
       "missing field `ai_classify_json`"},
      {R"({"tag_id":"t","enabled":1,"match_json":"{}","ai_classify_json":"{}","actions_json":"{}"})",
       "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto a = store::Automation::from_json(*core::json::parse(c.json));
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), c.error);
  }
  auto r = store::AutomationRun::from_json(*core::json::parse(
      R"({"meeting_id":"m","tag_id":"t","action":"a","status":"s","ran_by":"d","ran_at":0})"));
  // An absent detail_json reads as no value, unlike the absent ai_classify_json above, which is an
  // error.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->detail_json, std::nullopt);
  // A null detail_json passes, so the error is about ran_at alone: a fractional time is refused,
  // not rounded.
  auto fractional = store::AutomationRun::from_json(*core::json::parse(
      R"({"meeting_id":"m","tag_id":"t","action":"a","status":"s","detail_json":null,)"
      R"("ran_by":"d","ran_at":2.5})"));
  ASSERT_FALSE(fractional);
  EXPECT_EQ(fractional.error(), "invalid type: floating point `2.5`, expected i64");
}

}  // namespace
