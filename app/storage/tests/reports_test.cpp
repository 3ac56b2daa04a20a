/*
 * Checks how reports and their generated outputs are saved, listed, deleted and turned to and from
 * JSON. fresh() and output() only build records in memory; a row exists once save_report or
 * insert_report_output has been given db(), which the fixture opens anew for each database test.
 * Saved rows are read back through the list calls or plain SQL, because what a save returns can
 * differ from what the table keeps. The JSON test at the end needs no database and feeds parsed
 * text straight to from_json.
 */
#include "storage/reports.hpp"

#include <thread>

#include "record_fixture.hpp"
#include "storage/ids.hpp"

using store_test::column;
using store_test::scalar;

namespace {

class Reports : public store_test::RecordTest {};

// Leaves id, times, scope_value and last_run_at unset, so save_report has to supply the "rep-" id
// and the creation time.
store::Report fresh(std::string name) {
  store::Report r;
  r.name = std::move(name);
  r.prompt = "Summarise";
  r.scope_type = "all";
  r.cadence = "manual";
  return r;
}

TEST_F(Reports, SaveKeepsCreationAndLastRunAndMovesUpdatedAt) {
  auto saved = store::save_report(db(), fresh("Weekly"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->id.starts_with("rep-"));
  EXPECT_EQ(saved->created_at, saved->updated_at);
  ASSERT_TRUE(store::touch_report_last_run(db(), saved->id, 777));
  // An id without a row still counts as success, so the result does not tell whether the report
  // existed.
  ASSERT_TRUE(store::touch_report_last_run(db(), "rep-unknown", 1));

  // Times are kept in milliseconds. Without the pause both saves could fall in the same one, and
  // the strict comparison of updated_at at the end would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  auto again = *saved;
  again.name = "Monthly";
  // For a report that exists, the caller's times are ignored: the row must keep its first
  // created_at and the 777 set above, and updated_at must move on from the clock, not drop to 0.
  again.created_at = 0;
  again.updated_at = 0;
  again.last_run_at = 5;
  auto resaved = store::save_report(db(), again);
  ASSERT_TRUE(resaved);
  EXPECT_EQ(resaved->last_run_at, 5);  // the answer carries what was passed

  auto listed = store::list_reports(db());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  const auto& stored = listed->at(0);
  EXPECT_EQ(stored.name, "Monthly");
  EXPECT_EQ(stored.created_at, saved->created_at);
  EXPECT_EQ(stored.last_run_at, 777);
  EXPECT_GT(stored.updated_at, saved->updated_at);
}

TEST_F(Reports, NewReportListsNullScopeValueAndLastRun) {
  ASSERT_TRUE(store::save_report(db(), fresh("A")));
  auto json = store::list_reports(db())->at(0).to_json();
  // An unset optional is written as a JSON null, not left out, which is why both keys also appear
  // in the list below.
  EXPECT_EQ(json["scope_value"], Json());
  EXPECT_EQ(json["last_run_at"], Json());
  std::vector<std::string> keys;
  for (auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "prompt", "scope_type", "scope_value",
                                            "cadence", "model", "last_run_at", "created_at",
                                            "updated_at"}));
}

TEST_F(Reports, ListIsNewestFirst) {
  auto a = fresh("A");
  a.id = "rep-a";
  // Fixed creation times decide the order without the clock: 20 comes before 10, so rep-b leads
  // although it was saved second.
  a.created_at = 10;
  auto b = fresh("B");
  b.id = "rep-b";
  b.created_at = 20;
  ASSERT_TRUE(store::save_report(db(), a));
  ASSERT_TRUE(store::save_report(db(), b));
  auto listed = store::list_reports(db());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->at(0).id, "rep-b");
  EXPECT_EQ(listed->at(1).id, "rep-a");
}

// An empty id or a time of 0 asks insert_report_output to fill that field in. The braces fill the
// struct by position, so they depend on the order of its fields.
store::ReportOutput output(std::string id, std::string report_id, std::int64_t at) {
  return {std::move(id), std::move(report_id), "Title", "# Body", at, 3, "All meetings"};
}

TEST_F(Reports, OutputsGetIdsAndTimesAndRefuseDuplicates) {
  auto before = store::now_millis();
  auto a = store::insert_report_output(db(), output("", "rep-1", 0));
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(a->id.starts_with("repout-"));
  EXPECT_GE(a->generated_at, before);
  auto b = store::insert_report_output(db(), output("o-1", "rep-1", 1));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->generated_at, 1);
  // Zero means now, but a negative time does not: -4 is stored as given and puts o-2 last in the
  // newest-first list.
  auto negative = store::insert_report_output(db(), output("o-2", "rep-1", -4));
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->generated_at, -4);

  auto duplicate = store::insert_report_output(db(), output("o-1", "rep-1", 9));
  ASSERT_FALSE(duplicate);
  // Outputs are insert-only: a repeated id is refused with SQLite's own message, whereas saving a
  // report again replaces it. The three rows counted below show that the refused one left nothing
  // behind.
  EXPECT_EQ(duplicate.error(), "UNIQUE constraint failed: report_outputs.id");

  auto listed = store::list_report_outputs(db(), "rep-1");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ(listed->at(0).id, a->id);
  EXPECT_EQ(listed->at(2).id, "o-2");

  ASSERT_TRUE(store::delete_report_output(db(), "o-2"));
  ASSERT_TRUE(store::delete_report_output(db(), "o-unknown"));
  EXPECT_EQ(store::list_report_outputs(db(), "rep-1")->size(), 2u);
}

TEST_F(Reports, DeleteRemovesEveryOutputOfTheReport) {
  auto report = store::save_report(db(), fresh("A"));
  ASSERT_TRUE(report);
  ASSERT_TRUE(store::insert_report_output(db(), output("", report->id, 0)));
  ASSERT_TRUE(store::insert_report_output(db(), output("", report->id, 0)));
  // report_id need not name a row in reports. This output belongs to another id and has to outlive
  // the delete.
  ASSERT_TRUE(store::insert_report_output(db(), output("keep", "frule-1", 0)));
  ASSERT_TRUE(store::delete_report(db(), report->id));
  EXPECT_TRUE(store::list_reports(db())->empty());
  EXPECT_EQ(column(db(), "SELECT id FROM report_outputs"), std::vector<std::string>{"keep"});
}

TEST_F(Reports, MaterialCutsSummariesAtFourThousandCharacters) {
  // One character of two bytes in UTF-8. 4001 of them take 8002 bytes, and the cut at 4000
  // characters leaves the 8000 bytes compared below; a limit counted in bytes would keep only half
  // of that.
  std::string e_acute = "\xc3\xa9";
  std::string long_summary, exact;
  for (int i = 0; i < 4001; ++i) long_summary += e_acute;
  // Exactly 4000 characters sit on the limit and must come back whole.
  for (int i = 0; i < 4000; ++i) exact += "x";
  plant_meeting("old", "Old", "", 1, exact);
  plant_meeting("new", "New", "p1", 2, long_summary);
  auto rows = store::list_report_meetings(db());
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->at(0).id, "new");
  EXPECT_EQ(rows->at(0).summary, long_summary.substr(0, 8000));
  EXPECT_EQ(rows->at(1).summary, exact);
  EXPECT_EQ(rows->at(1).to_json()["project_id"], Json());
}

TEST(ReportJson, OptionalKeysMayBeMissingOthersMayNot) {
  auto report = store::Report::from_json(*core::json::parse(
      R"({"id":"","name":"A","prompt":"p","scope_type":"all","cadence":"manual","model":"",)"
      R"("created_at":0,"updated_at":0})"));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->scope_value, std::nullopt);
  // The first absent required field is the one named: name is present, so prompt is reported
  // although later fields are missing too.
  auto missing = store::Report::from_json(*core::json::parse(R"({"id":"","name":"A"})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `prompt`");
  // generated_at is the text "0" here. It is refused, not converted to a number.
  auto output = store::ReportOutput::from_json(*core::json::parse(
      R"({"id":"","report_id":"r","title":"t","body_md":"b","generated_at":"0",)"
      R"("meeting_count":1,"scope_label":""})"));
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error(), "invalid type: string \"0\", expected i64");
}

}  // namespace
