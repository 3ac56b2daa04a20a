// Auto-filing on a temporary database: decisions, the user's own moves, undo,
// the lists and the counters, with the folders on disk.
#include <gtest/gtest.h>

#include "storage/autosort.hpp"
#include "record_fixture.hpp"
#include "storage/meetings.hpp"

namespace {

namespace fs = std::filesystem;
using store_test::scalar;

// Passed in as the current time instead of reading a clock, so that updated_at can be compared
// exactly.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Plants two projects that serve as the folders to file into, and reads the state of a meeting
// back as short strings. The folder id in a sort decision is a project id.
class Autosort : public store_test::RecordTest {
 protected:
  void SetUp() override {
    RecordTest::SetUp();
    // The names matter as well as the ids: a filed meeting's directory lies under "Project One",
    // not under "p1".
    exec("INSERT INTO projects(id, name, created_at) VALUES ('p1', 'Project One', 1), ('p2', 'Project Two', 2)");
  }

  // Fixes confidence, reason and model, so that a test states only what it is about. 0.75 is exact
  // in binary and reads back unchanged.
  static autosort::SortDecision decision(const std::string& meeting, const std::string& status,
                                         std::optional<std::string> folder,
                                         std::optional<std::string> run = std::nullopt) {
    autosort::SortDecision d;
    d.meeting_id = meeting;
    d.status = status;
    d.folder_id = std::move(folder);
    d.confidence = 0.75;
    d.reason = "talks about the roadmap";
    d.run_id = std::move(run);
    d.model = "model-a";
    return d;
  }

  // Uses the fixture's root directory, so a decision that files a meeting also moves its folder on
  // disk.
  Result<autosort::RecordOutcome> record(const autosort::SortDecision& d, std::int64_t now = kNow) {
    return autosort::record_decision(db(), d, root(), now);
  }

  // "status|folder" of the meeting's row, or "<no row>".
  std::string row(const std::string& meeting) {
    // IFNULL is needed because joining a NULL with || gives NULL, which would hide the status of a
    // row without a folder.
    return scalar(db(), "SELECT status || '|' || IFNULL(folder_id, '-') FROM meeting_sort WHERE meeting_id='" +
                            meeting + "'");
  }
  // "-" means that the meeting is in no folder, "<no row>" that there is no such meeting.
  std::string project(const std::string& meeting) {
    return scalar(db(), "SELECT IFNULL(project_id, '-') FROM meetings WHERE id='" + meeting + "'");
  }
  // Writes straight to the table, past the rules of the store, so that rows without a meeting can
  // be set up too. An empty folder or run is stored as NULL.
  void plant_row(const std::string& meeting, const std::string& status, const std::string& folder = "",
                 std::int64_t updated_at = 1, const std::string& run = "") {
    exec("INSERT INTO meeting_sort(meeting_id, status, folder_id, run_id, updated_at) VALUES ('" + meeting +
         "', '" + status + "', " + (folder.empty() ? "NULL" : "'" + folder + "'") + ", " +
         (run.empty() ? "NULL" : "'" + run + "'") + ", " + std::to_string(updated_at) + ")");
  }
  // Gives the text "NULL" for a meeting that has no directory yet.
  std::string dir_of(const std::string& meeting) {
    return scalar(db(), "SELECT dir_path FROM meetings WHERE id='" + meeting + "'");
  }
};

// A decision is kept out when the meeting is gone, is already in a folder or has a manual or
// skipped row. Otherwise "review" queues it, and "auto" files it only if the folder exists. An
// "auto" without a usable folder turns into a review that still holds the folder id it was given,
// as in "review|gone".
TEST_F(Autosort, DecisionsFollowTheTransitionTable) {
  struct Case {
    std::string name;
    std::string existing_row;  // "" none, else its status
    std::string meeting_in;    // "" unfiled, "-" no meeting, else its folder
    std::string status;
    std::optional<std::string> folder;
    std::string outcome;
    std::string row_after;
    std::string project_after;
  };
  const Case cases[] = {
      {"review with a folder", "", "", "review", "p1", "queued", "review|p1", "-"},
      {"auto without a folder", "", "", "auto", std::nullopt, "queued", "review|-", "-"},
      {"auto for a folder that is gone", "", "", "auto", "gone", "queued", "review|gone", "-"},
      {"auto for an existing folder", "", "", "auto", "p1", "filed", "auto|p1", "p1"},
      {"auto after a review", "review", "", "auto", "p1", "filed", "auto|p1", "p1"},
      {"auto again after its folder went", "auto", "", "auto", "p2", "filed", "auto|p2", "p2"},
      {"review replaces review", "review", "", "review", "p2", "queued", "review|p2", "-"},
      {"manual is never overridden", "manual", "", "auto", "p1", "kept", "manual|-", "-"},
      {"skipped is never overridden", "skipped", "", "auto", "p1", "kept", "skipped|-", "-"},
      {"a filed meeting is kept", "", "p2", "auto", "p1", "kept", "<no row>", "p2"},
      {"a filed meeting with a row is kept", "review", "p2", "review", "p1", "kept", "review|-", "p2"},
      {"a meeting that is gone", "", "-", "auto", "p1", "kept", "<no row>", "<no row>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use the id "m", so both tables are emptied first. The projects stay.
    exec("DELETE FROM meetings; DELETE FROM meeting_sort");
    if (c.meeting_in != "-") plant_meeting("m", "Roadmap", c.meeting_in);
    // Planted without a folder, which is why a kept row reads "manual|-" and not "manual|p1".
    if (!c.existing_row.empty()) plant_row("m", c.existing_row);
    auto outcome = record(decision("m", c.status, c.folder));
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->result, c.outcome);
    // The meeting is returned only when it was filed; for "queued" and "kept" it is absent.
    EXPECT_EQ(outcome->meeting.has_value(), c.outcome == "filed");
    if (outcome->meeting) {
      EXPECT_EQ(outcome->meeting->project_id, c.folder);
    }
    EXPECT_EQ(row("m"), c.row_after);
    EXPECT_EQ(project("m"), c.project_after);
  }
}

TEST_F(Autosort, AnUnknownStatusFailsAndWritesNothing) {
  plant_meeting("m", "Roadmap");
  // The meeting is unfiled and the folder exists, so the status is the only reason left to fail.
  auto outcome = record(decision("m", "maybe", "p1"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "unknown sort status: maybe");
  EXPECT_EQ(row("m"), "<no row>");
}

TEST_F(Autosort, UpsertWritesEveryColumnAndMarkingKeepsTheDecision) {
  plant_meeting("m", "Roadmap");
  auto d = decision("m", "review", "p1", "sort-1");
  d.suggested_new_folder = "Roadmaps";
  d.title_mismatch = true;
  ASSERT_TRUE(record(d, 100));
  // The columns are meeting, status, folder, suggested folder, confidence, title mismatch, reason,
  // run, model and time.
  EXPECT_EQ(store_test::rows(db(), "SELECT * FROM meeting_sort"),
            (std::vector<std::vector<std::string>>{
                {"m", "review", "p1", "Roadmaps", "0.75", "1", "talks about the roadmap", "sort-1", "model-a", "100"}}));
  ASSERT_TRUE(autosort::skip(db(), "m", 200));
  // After both marks only status, folder and time differ from the decision. Its confidence,
  // reason, run and model must survive, or the record of why it was made would be lost.
  ASSERT_TRUE(autosort::mark_manual(db(), "m", std::string("p2"), 300));
  EXPECT_EQ(store_test::rows(db(), "SELECT * FROM meeting_sort"),
            (std::vector<std::vector<std::string>>{
                {"m", "manual", "p2", "Roadmaps", "0.75", "1", "talks about the roadmap", "sort-1", "model-a", "300"}}));
  // Without an earlier row one is created, even though no meeting "fresh" is planted: confidence
  // is NULL, but the reason is an empty text.
  ASSERT_TRUE(autosort::skip(db(), "fresh", 400));
  EXPECT_EQ(store_test::rows(db(), "SELECT status, confidence, title_mismatch, reason FROM meeting_sort "
                                   "WHERE meeting_id='fresh'"),
            (std::vector<std::vector<std::string>>{{"skipped", "NULL", "0", ""}}));
}

TEST_F(Autosort, TheUsersOwnMovesDecideWhatHappensNext) {
  plant_meeting("m", "Roadmap");
  ASSERT_TRUE(autosort::skip(db(), "m", kNow));
  // The skip counts as the user's choice, so an automatic decision cannot override it.
  EXPECT_EQ(record(decision("m", "auto", "p1"))->result, "kept");
  // Into a folder and back out: the row goes and the next decision applies.
  ASSERT_TRUE(store::move_meeting_by_user(db(), "m", std::string("p2"), root()));
  EXPECT_EQ(row("m"), "manual|p2");
  // Moving to the folder the meeting is already in must leave the manual row as it is.
  ASSERT_TRUE(store::move_meeting_by_user(db(), "m", std::string("p2"), root()));
  EXPECT_EQ(row("m"), "manual|p2");
  // Leaving the folder removes the row instead of restoring the earlier skip, so the meeting is
  // open to automatic filing again.
  ASSERT_TRUE(store::move_meeting_by_user(db(), "m", std::nullopt, root()));
  EXPECT_EQ(row("m"), "<no row>");
  EXPECT_EQ(record(decision("m", "auto", "p1"))->result, "filed");
  EXPECT_EQ(row("m"), "auto|p1");
}

TEST_F(Autosort, FilingAndUndoMoveTheFolderOnDisk) {
  // 5000 is the creation time, which starts the directory name "5000 Roadmap"; the last argument
  // is the summary expected in summary.md.
  plant_meeting("m", "Roadmap", "", 5000, "We planned.");
  auto filed = record(decision("m", "auto", "p1", "sort-1"));
  ASSERT_TRUE(filed) << filed.error();
  fs::path in_folder = root() / "Project One" / "5000 Roadmap";
  EXPECT_EQ(dir_of("m"), in_folder.string());
  EXPECT_TRUE(fs::is_regular_file(in_folder / "summary.md"));
  // The returned meeting must carry the path after the move, not the one from before it.
  EXPECT_EQ(filed->meeting->dir_path, in_folder.string());

  auto undone = autosort::undo_run(db(), "sort-1", root(), kNow + 1);
  ASSERT_TRUE(undone) << undone.error();
  ASSERT_EQ(undone->size(), 1u);
  // The answer names the folder that the meeting was taken out of, not where it is now.
  EXPECT_EQ(undone->front().to_json(), (Json{{"meeting_id", "m"}, {"folder_id", "p1"}}));
  fs::path unfiled = root() / "Unfiled" / "5000 Roadmap";
  EXPECT_EQ(dir_of("m"), unfiled.string());
  EXPECT_TRUE(fs::is_regular_file(unfiled / "summary.md"));
  EXPECT_EQ(row("m"), "<no row>");
  // With its row gone the meeting is a candidate again, so a later run can sort it.
  EXPECT_EQ(autosort::candidates(db()).value(), std::vector<std::string>{"m"});
}

TEST_F(Autosort, AFailedMoveChangesNothing) {
  exec("INSERT INTO projects(id, name, created_at) VALUES ('blocked', 'Blocked', 3)");
  plant_meeting("m", "Roadmap");
  // A file where the folder's directory must go makes the move fail.
  fs::create_directories(root());
  store_test::write_file(root() / "Blocked", "not a folder");
  auto outcome = record(decision("m", "auto", "blocked", "sort-1"));
  ASSERT_FALSE(outcome);
  // Row, project and path are all as before: the database must not claim a filing that did not
  // happen on disk.
  EXPECT_EQ(row("m"), "<no row>");
  EXPECT_EQ(project("m"), "-");
  EXPECT_EQ(dir_of("m"), "NULL");
}

TEST_F(Autosort, UndoLeavesWhatTheUserMovedSince) {
  // All six are filed into p1, five by sort-1 and one by sort-2. Four of the five are then moved,
  // which leaves "stays" as the only filing for the undo to take back.
  for (std::string id : {"stays", "to_p2", "to_unfiled", "bypass_p2", "bypass_unfiled", "other_run"}) {
    plant_meeting(id, id);
    std::string run = id == "other_run" ? "sort-2" : "sort-1";
    ASSERT_EQ(record(decision(id, "auto", "p1", run))->result, "filed");
  }
  // Moves by the user go through the store, which records them.
  ASSERT_TRUE(store::move_meeting_by_user(db(), "to_p2", std::string("p2"), root()));
  ASSERT_TRUE(store::move_meeting_by_user(db(), "to_unfiled", std::nullopt, root()));
  // Moves that bypassed the record still count as the user's placement.
  ASSERT_TRUE(store::set_meeting_project(db(), "bypass_p2", std::string("p2"), root()));
  ASSERT_TRUE(store::set_meeting_project(db(), "bypass_unfiled", std::nullopt, root()));

  auto undone = autosort::undo_run(db(), "sort-1", root(), kNow + 5);
  ASSERT_TRUE(undone) << undone.error();
  // Only meetings that were really taken out are reported, though undo also settles the rows of
  // the bypassed ones.
  ASSERT_EQ(undone->size(), 1u);
  EXPECT_EQ(undone->front().meeting_id, "stays");

  struct Expect {
    std::string id, row, project;
  };
  const Expect expected[] = {
      {"stays", "<no row>", "-"},          {"to_p2", "manual|p2", "p2"},
      {"to_unfiled", "<no row>", "-"},     {"bypass_p2", "manual|p2", "p2"},
      {"bypass_unfiled", "<no row>", "-"}, {"other_run", "auto|p1", "p1"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    EXPECT_EQ(row(e.id), e.row);
    EXPECT_EQ(project(e.id), e.project);
  }
  // The time of the undo shows that undo itself turned this row into "manual|p2".
  EXPECT_EQ(scalar(db(), "SELECT updated_at FROM meeting_sort WHERE meeting_id='bypass_p2'"),
            std::to_string(kNow + 5));
  // The remaining meetings of the run are now manual or have no row, so a repeated undo finds
  // nothing to take back.
  EXPECT_TRUE(autosort::undo_run(db(), "sort-1", root(), kNow + 6)->empty());
}

TEST_F(Autosort, ListsOrderAndFilterTheirRows) {
  plant_meeting("old", "Old", "", 100);
  plant_meeting("mid", "Mid", "", 200);
  plant_meeting("new", "New", "", 300);
  plant_meeting("filed", "Filed", "p1", 400);
  plant_meeting("skipped", "Skipped", "", 500);
  plant_meeting("auto_unfiled", "Auto", "", 600);
  plant_row("old", "review", "p1", 10);
  plant_row("new", "review", "", 20);
  plant_row("filed", "review", "p2", 30);
  plant_row("skipped", "skipped", "", 40);
  plant_row("auto_unfiled", "auto", "p1", 50, "sort-1");
  plant_row("ghost", "review", "p1", 60);

  // "mid" has no row, and "auto_unfiled" counts as unsorted because it is in no folder despite its
  // auto row. The newer meeting comes first, 600 before 200.
  EXPECT_EQ(autosort::candidates(db()).value(), (std::vector<std::string>{"auto_unfiled", "mid"}));
  std::vector<std::string> queue;
  auto listed = autosort::review_queue(db()).value();
  for (const auto& r : listed) queue.push_back(r.meeting_id);
  // "filed" is already in a folder and "ghost" has no meeting, so their review rows do not bring
  // them into the queue.
  EXPECT_EQ(queue, (std::vector<std::string>{"new", "old"}));
}

TEST_F(Autosort, RecentFilingsHonourTheLimitAsGiven) {
  for (int i = 1; i <= 3; ++i) {
    std::string id = "m" + std::to_string(i);
    plant_meeting(id, id, "p1", i);
    plant_row(id, "auto", "p1", i * 10, "sort-1");
  }
  // Has the latest time but no meeting. It must be left out before the limit applies, or a limit
  // of 1 would give nothing instead of m3.
  plant_row("ghost", "auto", "p1", 99, "sort-1");
  struct Case {
    std::int64_t limit;
    std::vector<std::string> ids;
  };
  // 0 means none and not a default, -1 means no limit, and 50 gives the three there are.
  const Case cases[] = {{0, {}}, {1, {"m3"}}, {2, {"m3", "m2"}}, {-1, {"m3", "m2", "m1"}}, {50, {"m3", "m2", "m1"}}};
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    auto listed = autosort::recent_auto(db(), c.limit).value();
    for (const auto& r : listed) ids.push_back(r.meeting_id);
    EXPECT_EQ(ids, c.ids) << c.limit;
  }
}

TEST_F(Autosort, RecordsCarryTheirFieldsInOrderWithACharacterCountedSummaryHead) {
  std::string summary;
  // 500 characters make 1000 bytes in UTF-8. A head cut at 400 bytes would hold only 200 of them,
  // and with mixed text could split a character.
  for (int i = 0; i < 500; ++i) summary += "é";
  plant_meeting("m", "Roadmap", "", 1234, summary);
  auto d = decision("m", "review", "gone", "sort-9");
  d.confidence = 1;  // an integer confidence reads as a real
  ASSERT_TRUE(record(d, 777));
  auto queue = autosort::review_queue(db()).value();
  ASSERT_EQ(queue.size(), 1u);
  Json json = queue.front().to_json();
  std::string head = json["summary_head"];
  EXPECT_EQ(head.size(), 800u);  // 400 two-byte characters
  json.erase("summary_head");
  // The confidence set as a whole number must print as 1.0, and the folder id stays "gone"
  // although there is no such project.
  EXPECT_EQ(json.dump(),
            R"({"meeting_id":"m","title":"Roadmap","created_at":1234,"project_id":null,"status":"review",)"
            R"("folder_id":"gone","suggested_new_folder":null,"confidence":1.0,"title_mismatch":false,)"
            R"("reason":"talks about the roadmap","run_id":"sort-9","updated_at":777})");
}

TEST_F(Autosort, StatsCountEachStateAndTheLastRun) {
  // An empty database gives zeros and a null run id, not an error.
  EXPECT_EQ(autosort::stats(db())->to_json().dump(),
            R"({"unsorted":0,"review":0,"auto":0,"manual":0,"skipped":0,"last_run_id":null,"last_run_count":0})");

  plant_meeting("a", "A");
  plant_meeting("b", "B");
  plant_meeting("c", "C", "p1");
  plant_meeting("d", "D");
  plant_row("b", "review", "p1", 5);
  plant_row("c", "review", "p1", 6);  // filed since: not in the queue
  plant_row("d", "skipped", "", 7);
  // The auto and manual rows below have no meetings, and still count: those figures go by the rows
  // alone, while review also looks at where the meeting is.
  plant_row("r1a", "auto", "p1", 100, "sort-1");
  plant_row("r1b", "auto", "p1", 110, "sort-1");
  plant_row("r2", "auto", "p1", 200, "sort-2");
  plant_row("single", "auto", "p1", 300);  // filed on arrival: no run
  plant_row("x", "manual", "p2", 8);
  // Only "a" is unsorted. The last run is sort-2, whose newest row has time 200; "single" is
  // later, at 300, but has no run and is passed over. It still counts among the four auto rows.
  EXPECT_EQ(autosort::stats(db())->to_json().dump(),
            R"({"unsorted":1,"review":1,"auto":4,"manual":1,"skipped":1,"last_run_id":"sort-2","last_run_count":1})");
}

TEST(SortDecision, ReadsThePagesRecord) {
  struct Case {
    std::string json;
    std::string error;  // "" when it reads
  };
  // An absent folder_id reads like a null one and unknown keys are ignored. The confidence may be
  // a whole number, but neither null nor absent.
  const Case cases[] = {
      {R"({"meeting_id":"m","status":"auto","confidence":0.9,"title_mismatch":false,"reason":"r","extra":1})", ""},
      {R"({"meeting_id":"m","status":"auto","folder_id":null,"confidence":1,"title_mismatch":true,"reason":""})", ""},
      {R"({"meeting_id":"m","status":"auto","confidence":null,"title_mismatch":false,"reason":"r"})",
       "invalid type: null, expected f64"},
      {R"({"meeting_id":"m","status":"auto","title_mismatch":false,"reason":"r"})", "missing field `confidence`"},
      {R"({"meeting_id":"m","status":"auto","confidence":0.5,"title_mismatch":"no","reason":"r"})",
       "invalid type: string \"no\", expected a boolean"},
      {R"({"meeting_id":"m","status":"auto","confidence":0.5,"title_mismatch":false})", "missing field `reason`"},
      {R"("m")", "invalid type: string \"m\", expected struct SortDecision"},
  };
  for (const auto& c : cases) {
    auto read = autosort::SortDecision::from_json(core::json::parse(c.json).value());
    // If a bad record reads after all, the word "read" takes the place of the error, so the
    // comparison fails cleanly without asking a success for its error.
    if (c.error.empty()) EXPECT_TRUE(read) << c.json << ": " << read.error();
    else EXPECT_EQ(read ? std::string("read") : read.error(), c.error) << c.json;
  }
}

}  // namespace
