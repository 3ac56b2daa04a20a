// Folder automation rules, the run claims with their lease and attempts, the
// finish step, the item ledger and the reads, on a temporary database.
#include <gtest/gtest.h>

#include "storage/folder_rules.hpp"
#include "record_fixture.hpp"

namespace {

using namespace folder_rules;
using store_test::scalar;

// An arbitrary start time in milliseconds. The tests pass every time in as an argument, so leases
// can expire without waiting.
constexpr std::int64_t kT0 = 1'700'000'000'000;
constexpr std::int64_t kHour = 3'600'000;

// The helpers record a failure when storage returns an error and then hand back a default value,
// so the caller does not read a missing result. Many tests use the bare id "rule" without saving
// such a rule, since runs and items can be recorded without one.
class FolderRules : public store_test::RecordTest {
 protected:
  // Leaves the id empty, which is what makes the save create a new rule.
  FolderRule saved(const std::string& project, const std::string& name, std::int64_t now) {
    FolderRule rule;
    rule.project_id = project;
    rule.name = name;
    rule.config = R"({"digest":true})";
    auto stored = save_rule(db(), rule, now);
    EXPECT_TRUE(stored) << stored.error();
    return stored.value_or(FolderRule{});
  }
  RunClaim claim(const std::string& period, std::int64_t now, const std::string& trigger = "schedule") {
    auto claimed = claim_run(db(), "rule", period, trigger, now);
    EXPECT_TRUE(claimed) << claimed.error();
    return claimed.value_or(RunClaim{});
  }
  // Lists the runs as "period:status:attempts". The ordering sits in a subquery so that rows reach
  // group_concat sorted by period.
  std::string runs_of_rule() {
    return scalar(db(), "SELECT group_concat(period_key || ':' || status || ':' || attempts, ' ') FROM "
                        "(SELECT * FROM folder_rule_runs WHERE rule_id='rule' ORDER BY period_key)");
  }
  // The assertions leave only this helper, not the calling test, because they expand to a plain
  // return.
  void finish(const RunClaim& c, const std::string& status, std::int64_t now) {
    ASSERT_TRUE(c.run);
    auto done = finish_run(db(), c.run->id, status, 2, std::nullopt, "{}", now);
    ASSERT_TRUE(done) << done.error();
  }
  // The report column holds either a rule's id or an ordinary report's id, and the deletion and
  // folder tests depend on telling the two apart.
  void add_output(const std::string& id, const std::string& report, std::int64_t at) {
    exec("INSERT INTO report_outputs(id, report_id, title, generated_at) VALUES ('" + id + "', '" + report +
         "', 'Digest', " + std::to_string(at) + ")");
  }
};

TEST_F(FolderRules, NewRulesGetTheirOwnIdsAndTimes) {
  auto a = saved("p1", "Weekly", kT0);
  auto b = saved("p1", "Weekly", kT0 + 5);
  EXPECT_NE(a.id, b.id);
  for (const auto& [rule, at] : {std::pair{a, kT0}, std::pair{b, kT0 + 5}}) {
    EXPECT_TRUE(rule.id.starts_with("frule-")) << rule.id;
    EXPECT_EQ(rule.created_at, at);
    EXPECT_EQ(rule.updated_at, at);
    EXPECT_EQ(rule.last_run_at, std::nullopt);
  }
  FolderRule claimed_times = a;
  // With the id emptied, the record counts as new, so run history copied from another rule must be
  // dropped.
  claimed_times.id = "";
  claimed_times.last_run_at = 42;
  claimed_times.last_period = "daily:x";
  auto fresh = save_rule(db(), claimed_times, kT0 + 9).value();
  EXPECT_EQ(fresh.last_run_at, std::nullopt);
  EXPECT_EQ(fresh.last_period, std::nullopt);
}

TEST_F(FolderRules, AnUpdateChangesOnlyWhatTheUserEdits) {
  auto rule = saved("p1", "Weekly", kT0);
  exec("UPDATE folder_rules SET last_run_at=500, last_period='weekly:2026-01-05'");
  // The name, project, enabled flag and config should be taken from this copy. The times and run
  // history set on it should be ignored, so the stored rule keeps its creation time, 500 and the
  // weekly period.
  FolderRule edit = rule;
  edit.project_id = "p2";
  edit.name = "Daily";
  edit.enabled = false;
  // The config is kept as opaque text: invalid JSON is stored and returned unchanged.
  edit.config = "not json {";
  edit.created_at = 0;
  edit.updated_at = 0;
  edit.last_run_at = 0;
  edit.last_period = std::nullopt;
  auto stored = save_rule(db(), edit, kT0 + 100).value();
  EXPECT_EQ(stored.to_json().dump(),
            R"({"id":")" + rule.id +
                R"(","project_id":"p2","name":"Daily","enabled":false,"config":"not json {","last_run_at":500,)"
                R"("last_period":"weekly:2026-01-05","created_at":)" +
                std::to_string(kT0) + R"(,"updated_at":)" + std::to_string(kT0 + 100) + "}");
  // A record with an id never seen is stored with its own times.
  FolderRule foreign = edit;
  // With an unknown id the save inserts, keeping the given creation and last run times, but
  // updated_at still comes from the call.
  foreign.id = "frule-7";
  foreign.created_at = 11;
  foreign.last_run_at = 12;
  auto kept = save_rule(db(), foreign, kT0 + 200).value();
  EXPECT_EQ(kept.created_at, 11);
  EXPECT_EQ(kept.last_run_at, 12);
  EXPECT_EQ(kept.updated_at, kT0 + 200);
}

TEST_F(FolderRules, ListingGettingAndDeleting) {
  // Times deliberately differ from insertion order: B is oldest, then A, then C, so the listing
  // proves it sorts by time.
  auto a = saved("p1", "A", kT0 + 2);
  auto b = saved("gone-folder", "B", kT0 + 1);
  auto c = saved("p1", "C", kT0 + 3);
  auto names = [&](const std::optional<std::string>& project) {
    std::vector<std::string> out;
    auto listed = list_rules(db(), project).value();
    for (const auto& r : listed) out.push_back(r.name);
    return out;
  };
  EXPECT_EQ(names(std::nullopt), (std::vector<std::string>{"B", "A", "C"}));
  EXPECT_EQ(names("p1"), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(get_rule(db(), "frule-none").value(), std::nullopt);
  EXPECT_EQ(get_rule(db(), a.id).value()->name, "A");

  // Both rules get a run, an item and an output, so the checks below can show that deleting one
  // leaves the other's records alone.
  for (const auto& rule : {a, b}) {
    ASSERT_TRUE(claim_run(db(), rule.id, "weekly:1", "schedule", kT0));
    ASSERT_TRUE(record_item(db(), rule.id, "m1", "tasks", "done", "{}", kT0));
    add_output("out-" + rule.name, rule.id, kT0);
  }
  add_output("out-report", "report-1", kT0);
  ASSERT_TRUE(delete_rule(db(), a.id));
  // Deleting an id that does not exist succeeds and changes nothing.
  ASSERT_TRUE(delete_rule(db(), "frule-none"));
  EXPECT_EQ(names(std::nullopt), (std::vector<std::string>{"B", "C"}));
  for (const std::string table : {"folder_rule_runs", "folder_rule_items"})
    EXPECT_EQ(scalar(db(), "SELECT group_concat(rule_id) FROM " + table), b.id) << table;
  // The deleted rule's output goes with it, while the output of an ordinary report stays.
  EXPECT_EQ(scalar(db(), "SELECT group_concat(id) FROM (SELECT id FROM report_outputs ORDER BY id)"),
            "out-B,out-report");
}

TEST_F(FolderRules, ClaimsKeepOneRunPerRuleAndPeriod) {
  auto first = claim("week-1", kT0);
  ASSERT_TRUE(first.run);
  EXPECT_FALSE(first.busy);
  EXPECT_TRUE(first.run->id.starts_with("frrun-"));
  EXPECT_EQ(first.run->to_json().dump(),
            R"({"id":")" + first.run->id +
                R"(","rule_id":"rule","period_key":"week-1","trigger":"schedule","status":"running","started_at":)" +
                std::to_string(kT0) + R"(,"finished_at":null,"meeting_count":0,"output_id":null,"detail":"{}","attempts":1})");

  // Another period while the run is younger than two hours, and at exactly two.
  for (std::int64_t at : {kT0 + kHour, kT0 + 2 * kHour}) {
    auto busy = claim("week-2", at);
    EXPECT_EQ(busy.to_json().dump(), R"({"run":null,"busy":true})") << at;
  }
  // A refused claim leaves no row for week-2, so the period can still be claimed later with a
  // first attempt.
  EXPECT_EQ(runs_of_rule(), "week-1:running:1");

  // Past two hours the old run is abandoned and the new period starts.
  const std::int64_t later = kT0 + 2 * kHour + 1;
  auto second = claim("week-2", later);
  ASSERT_TRUE(second.run);
  EXPECT_EQ(runs_of_rule(), "week-1:failed:1 week-2:running:1");
  // The claim for the new period closes the stale run itself, using its own time as the finish
  // time and writing the reason into the detail.
  EXPECT_EQ(scalar(db(), "SELECT finished_at || ' ' || detail FROM folder_rule_runs WHERE period_key='week-1'"),
            std::to_string(later) + R"( {"error":"Abandoned: the app quit while this run was in progress."})");

  // Its own period, left running for over two hours, is claimed again.
  const std::int64_t much_later = later + 2 * kHour + 1;
  // Reclaiming the same period reuses its row: the id stays, attempts goes from 1 to 2 and the
  // start moves, which begins a new lease.
  auto again = claim("week-2", much_later);
  ASSERT_TRUE(again.run);
  EXPECT_EQ(again.run->id, second.run->id);
  EXPECT_EQ(again.run->attempts, 2);
  EXPECT_EQ(again.run->started_at, much_later);
  EXPECT_EQ(again.run->finished_at, std::nullopt);
}

TEST_F(FolderRules, AFailedPeriodIsTriedThreeTimesAndAFinishedOneNeverAgain) {
  std::int64_t at = kT0;
  auto run = claim("day-1", at);
  // The first claim was attempt 1, so the loop covers attempts 2 and 3. Time advances by single
  // milliseconds, which shows that a failed run can be retried at once without its lease expiring.
  for (int attempt = 2; attempt <= 3; ++attempt) {
    finish(run, "failed", ++at);
    run = claim("day-1", ++at);
    ASSERT_TRUE(run.run) << attempt;
    EXPECT_EQ(run.run->attempts, attempt);
    EXPECT_EQ(run.run->status, "running");
  }
  finish(run, "failed", ++at);
  // A null run with busy false means there is nothing left to do for this period, unlike busy
  // true, where a later claim may succeed.
  EXPECT_EQ(claim("day-1", ++at).to_json().dump(), R"({"run":null,"busy":false})");

  // An empty run counts as finished just like a done one, so neither is retried after a single
  // attempt.
  for (const std::string status : {"done", "empty"}) {
    auto c = claim("day-" + status, ++at);
    finish(c, status, ++at);
    EXPECT_EQ(claim("day-" + status, ++at).to_json().dump(), R"({"run":null,"busy":false})") << status;
  }
}

TEST_F(FolderRules, FinishingAdvancesTheRuleByTrigger) {
  // A saved rule is needed here because finishing writes back to the rule's own row.
  auto rule = saved("p1", "Weekly", kT0);
  struct Case {
    std::string period, trigger, status;
    std::string last_after;  // "last_run_at|last_period"
  };
  // The cases build on one another through the same rule. A failure advances nothing; a manual run
  // moves the last run time but keeps week-2 as the last period, so the schedule is not disturbed;
  // an empty scheduled run advances both.
  const Case cases[] = {
      {"week-1", "schedule", "failed", "-|-"},
      {"week-2", "schedule", "done", "T|week-2"},
      {"manual:1", "manual", "done", "T|week-2"},
      {"week-3", "schedule", "empty", "T|week-3"},
  };
  std::int64_t at = kT0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.period);
    at += 3 * kHour;
    auto claimed = claim_run(db(), rule.id, c.period, c.trigger, at).value();
    ASSERT_TRUE(claimed.run);
    ASSERT_TRUE(finish_run(db(), claimed.run->id, c.status, 4, std::string("out-1"), R"({"n":4})", at + 10));
    std::string expected = c.last_after;
    // T stands for the time the run was claimed. The finish comes 10 ms later, so a last run time
    // taken from the finish would not match.
    if (expected.starts_with("T")) expected = std::to_string(at) + expected.substr(1);
    EXPECT_EQ(scalar(db(), "SELECT IFNULL(last_run_at, '-') || '|' || IFNULL(last_period, '-') FROM folder_rules"),
              expected);
    auto stored = get_run(db(), rule.id, c.period).value();
    EXPECT_EQ(stored->status, c.status);
    EXPECT_EQ(stored->finished_at, at + 10);
    EXPECT_EQ(stored->meeting_count, 4);
    EXPECT_EQ(stored->output_id, "out-1");
    EXPECT_EQ(stored->detail, R"({"n":4})");
  }
}

TEST_F(FolderRules, FinishRefusesUnknownStatusesAndRuns) {
  auto c = claim("week-1", kT0);
  // "running" is a state that a run can be in, but not one it can finish with.
  auto unknown = finish_run(db(), c.run->id, "running", 0, std::nullopt, "{}", kT0);
  EXPECT_EQ(unknown.error(), "unknown run status: running");
  auto missing = finish_run(db(), "frrun-0", "done", 0, std::nullopt, "{}", kT0);
  EXPECT_EQ(missing.error(), "no such run: frrun-0");
  // Both refusals must leave the existing run as it was.
  EXPECT_EQ(runs_of_rule(), "week-1:running:1");
}

TEST_F(FolderRules, ItemsAreGivenUpAtTheThirdFailure) {
  struct Step {
    std::string status;
    std::string stored;
    std::int64_t attempts;
  };
  // Attempts counts failures alone: done and pending keep the count at 3. The count is not cleared
  // by a success, so the next failure makes it 4 and gives up immediately.
  const Step steps[] = {
      {"failed", "failed", 1}, {"failed", "failed", 2}, {"failed", "gave_up", 3},
      {"done", "done", 3},     {"pending", "pending", 3}, {"failed", "gave_up", 4},
  };
  std::int64_t at = kT0;
  for (const auto& s : steps) {
    auto stored = record_item(db(), "rule", "m1", "tasks", s.status, R"({"error":"x"})", ++at);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, s.stored);
    // Recording the same rule, meeting and action again updates its row, and the time is replaced
    // even when the attempt count is not.
    EXPECT_EQ(scalar(db(), "SELECT attempts || ' ' || at FROM folder_rule_items"),
              std::to_string(s.attempts) + " " + std::to_string(at));
  }
  // Giving up is decided by the failure count, so a caller may not set that status directly.
  EXPECT_EQ(record_item(db(), "rule", "m1", "tasks", "gave_up", "{}", at).error(), "unknown item status: gave_up");
}

TEST_F(FolderRules, DoneAndUnfinishedItems) {
  // Three failures in a row bring this item to the point where it is given up.
  ASSERT_TRUE(record_item(db(), "rule", "given_up", "tasks", "failed", "{}", kT0));
  ASSERT_TRUE(record_item(db(), "rule", "given_up", "tasks", "failed", "{}", kT0));
  ASSERT_TRUE(record_item(db(), "rule", "given_up", "tasks", "failed", "{}", kT0));
  ASSERT_TRUE(record_item(db(), "rule", "done", "tasks", "done", "{}", kT0));
  ASSERT_TRUE(record_item(db(), "rule", "done", "send:notion", "failed", "{}", kT0));
  ASSERT_TRUE(record_item(db(), "rule", "waiting", "send:notion", "pending", "{}", kT0));
  ASSERT_TRUE(record_item(db(), "other", "elsewhere", "tasks", "failed", "{}", kT0));
  // Sorting keeps the comparison independent of the order in which the ids are returned.
  auto sorted = [](Result<std::vector<std::string>> ids) {
    auto v = ids.value();
    std::sort(v.begin(), v.end());
    return v;
  };
  // A given-up item counts as done, so it is not picked up again.
  EXPECT_EQ(sorted(items_done(db(), "rule", "tasks")), (std::vector<std::string>{"done", "given_up"}));
  EXPECT_EQ(sorted(items_done(db(), "rule", "send:notion")), std::vector<std::string>{});
  // The meeting "done" appears here too, because its tasks finished but its send failed. The
  // given-up one is left out, and so is the item of the other rule.
  EXPECT_EQ(sorted(items_unfinished(db(), "rule")), (std::vector<std::string>{"done", "waiting"}));
  EXPECT_EQ(sorted(items_done(db(), "none", "tasks")), std::vector<std::string>{});
}

TEST_F(FolderRules, RunsListNewestFirstWithinTheLimit) {
  for (int i = 1; i <= 3; ++i) {
    // None of these runs is finished, so they are spaced three hours apart to let each earlier
    // lease expire. Rule b starts 1 ms after a, which fixes the order between them.
    ASSERT_TRUE(claim_run(db(), "a", "p" + std::to_string(i), "manual", kT0 + i * 3 * kHour));
    ASSERT_TRUE(claim_run(db(), "b", "p" + std::to_string(i), "manual", kT0 + i * 3 * kHour + 1));
  }
  auto periods = [&](const std::optional<std::string>& rule, std::int64_t limit) {
    std::string out;
    auto listed = list_runs(db(), rule, limit).value();
    for (const auto& r : listed) out += r.rule_id + r.period_key + " ";
    return out;
  };
  EXPECT_EQ(periods(std::nullopt, 3), "bp3 ap3 bp2 ");
  // A negative limit returns all the rows, as LIMIT does in SQLite, while zero returns none.
  EXPECT_EQ(periods("a", -1), "ap3 ap2 ap1 ");
  EXPECT_EQ(periods("a", 0), "");
}

TEST_F(FolderRules, FolderMeetingsShowWhenTheyWereFiled) {
  // An empty folder list matches no meeting; it does not mean all folders.
  EXPECT_TRUE(folder_meetings(db(), {}).value().empty());
  std::string long_summary(4100, 's');
  plant_meeting("by_hand", "By hand", "p1", 100, long_summary);
  plant_meeting("auto", "Auto", "p2", 200);
  plant_meeting("untouched", "Untouched", "p1", 300);
  plant_meeting("reviewed", "Reviewed", "p1", 400);
  plant_meeting("elsewhere", "Elsewhere", "p3", 500);
  // The filing time is taken from the sort record for the manual and auto rows, giving 111 and
  // 222. The row under review names another folder, p9, and the untouched meeting has no record,
  // so both fall back to their creation times, 400 and 300.
  exec("INSERT INTO meeting_sort(meeting_id, status, folder_id, updated_at) VALUES "
       "('by_hand', 'manual', 'p1', 111), ('auto', 'auto', 'p2', 222), ('reviewed', 'review', 'p9', 444)");
  auto meetings = folder_meetings(db(), {"p1", "p2"}).value();
  std::string seen;
  for (const auto& m : meetings) seen += m.id + "@" + std::to_string(m.filed_at) + " ";
  EXPECT_EQ(seen, "reviewed@400 untouched@300 auto@222 by_hand@111 ");
  // The summary is cut from 4100 to 4000 characters; in plain ASCII that is also its byte count.
  EXPECT_EQ(meetings.back().summary.size(), 4000u);
  EXPECT_EQ(meetings.front().to_json().dump(),
            R"({"id":"reviewed","title":"Reviewed","project_id":"p1","created_at":400,"filed_at":400,"summary":""})");
}

TEST_F(FolderRules, FolderReportsHoldTheirLimitBetweenOneAndFiveHundred) {
  auto rule = saved("p1", "Weekly", kT0);
  auto other = saved("p2", "Other", kT0);
  // Generates 502 outputs, two more than the upper limit, with generated_at equal to the number in
  // the id, so out-502 is the newest.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 502) "
       "INSERT INTO report_outputs(id, report_id, title, body_md, generated_at, meeting_count, scope_label) "
       "SELECT 'out-' || i, '" + rule.id + "', 'Digest ' || i, '# ' || i, i, 3, 'This week' FROM n");
  add_output("other-out", other.id, 9999);
  // This output has the highest time but belongs to no rule, so it must not appear under a folder.
  add_output("stray", "report-1", 9999);
  EXPECT_TRUE(folder_reports(db(), {}, 10).value().empty());
  struct Case {
    std::int64_t limit;
    std::size_t count;
  };
  // Out-of-range limits are clamped, not rejected: 0 and -5 become 1, while 1000 and 10000 become
  // 500.
  for (const auto& c : {Case{0, 1}, Case{-5, 1}, Case{2, 2}, Case{1000, 500}, Case{10000, 500}})
    EXPECT_EQ(folder_reports(db(), {"p1"}, c.limit).value().size(), c.count) << c.limit;
  // Outputs of both folders are merged by time before the limit applies, so 9999 from p2 comes
  // ahead of 502 from p1.
  auto newest = folder_reports(db(), {"p1", "p2"}, 2).value();
  ASSERT_EQ(newest.size(), 2u);
  EXPECT_EQ(newest[0].id, "other-out");
  EXPECT_EQ(newest[1].to_json().dump(),
            R"({"id":"out-502","rule_id":")" + rule.id +
                R"(","rule_name":"Weekly","project_id":"p1","title":"Digest 502","body_md":"# 502",)"
                R"("generated_at":502,"meeting_count":3,"scope_label":"This week"})");
}

TEST(FolderRule, ReadsThePagesRecord) {
  struct Case {
    std::string json;
    std::string error;
  };
  // A record may be an object or an array of the nine fields in order. The optional last_period
  // may be left out, but config may not, and the number 1 is not accepted as a boolean.
  const Case cases[] = {
      {R"({"id":"","project_id":"p","name":"n","enabled":true,"config":"{}","last_run_at":null,"created_at":0,"updated_at":0})",
       ""},
      {R"(["","p","n",true,"{}",null,null,0,0])", ""},
      {R"({"id":"","project_id":"p","name":"n","enabled":true,"created_at":0,"updated_at":0})",
       "missing field `config`"},
      {R"({"id":"","project_id":"p","name":"n","enabled":1,"config":"{}","created_at":0,"updated_at":0})",
       "invalid type: integer `1`, expected a boolean"},
      {R"(7)", "invalid type: integer `7`, expected struct FolderRule"},
  };
  for (const auto& c : cases) {
    auto read = FolderRule::from_json(core::json::parse(c.json).value());
    // An empty expected error means that reading must succeed. In the other branch, an unexpected
    // success is compared as "read", so it shows up as a mismatch without asking a successful
    // result for its error.
    if (c.error.empty()) EXPECT_TRUE(read) << c.json << ": " << read.error();
    else EXPECT_EQ(read ? std::string("read") : read.error(), c.error) << c.json;
  }
}

}  // namespace
