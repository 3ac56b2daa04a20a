// A fresh database in a temporary folder for the record tests, with small
// helpers to plant meetings and to make a statement fail on purpose.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "storage/schema.hpp"
#include "test_support.hpp"

namespace store_test {

class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::open(dir_ / "sonvel.db");
    ASSERT_TRUE(opened) << opened.error();
    db_.emplace(std::move(*opened));
  }

  store::Database& db() { return *db_; }
  std::filesystem::path root() const { return dir_.path() / "Sonvel Meetings"; }

  // A meetings row written straight into the table.
  void plant_meeting(const std::string& id, const std::string& title,
                     const std::string& project_id = "", std::int64_t created_at = 1000,
                     const std::string& summary = "") {
    auto stmt = db().prepare(
        "INSERT INTO meetings(id,title,project_id,created_at,transcript_json,summary) "
        "VALUES(?1,?2,?3,?4,'[]',?5)");
    ASSERT_TRUE(stmt) << stmt.error();
    stmt->bind(1, id).bind(2, title).bind(4, created_at).bind(5, summary);
    if (project_id.empty()) stmt->bind(3, std::nullopt);
    else stmt->bind(3, project_id);
    auto ran = stmt->run();
    ASSERT_TRUE(ran) << ran.error();
  }

  // Inserts into `table` whose `column` equals `value` fail with "boom".
  void fail_inserts_when(const std::string& table, const std::string& column,
                         const std::string& value) {
    auto done = db().execute_batch("CREATE TRIGGER boom_" + table + " BEFORE INSERT ON " + table +
                                   " WHEN NEW." + column + "='" + value +
                                   "' BEGIN SELECT RAISE(ABORT,'boom'); END");
    ASSERT_TRUE(done) << done.error();
  }

  void exec(const std::string& sql) {
    auto done = db().execute_batch(sql);
    ASSERT_TRUE(done) << done.error();
  }

  TempDir dir_;
  std::optional<store::Database> db_;
};

}  // namespace store_test
