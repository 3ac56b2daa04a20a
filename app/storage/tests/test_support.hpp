// Shared test fixtures: a temporary folder removed afterwards, and raw
// queries against a store database.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fstream>
#include <iterator>

#include "storage/database.hpp"
#include "storage/schema.hpp"
#include "test_dir.hpp"

namespace store_test {

// The shared temporary folder under the name these tests grew up with.
using TempDir = ::TestDir;

// Every row of a query, each column as text ("NULL" for NULL).
inline std::vector<std::vector<std::string>> rows(store::Database& db, const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt) << sql << ": " << stmt.error();
  if (!stmt) return out;
  while (true) {
    auto row = stmt->step();
    EXPECT_TRUE(row) << sql << ": " << row.error();
    if (!row || !*row) break;
    std::vector<std::string> values;
    int count = sqlite3_column_count(stmt->raw());
    for (int i = 0; i < count; ++i) values.push_back(stmt->is_null(i) ? "NULL" : stmt->text(i));
    out.push_back(std::move(values));
  }
  return out;
}

// First column of every row.
inline std::vector<std::string> column(store::Database& db, const std::string& sql) {
  std::vector<std::string> out;
  for (auto& row : rows(db, sql)) out.push_back(row.at(0));
  return out;
}

inline std::string scalar(store::Database& db, const std::string& sql) {
  auto values = column(db, sql);
  return values.empty() ? "<no row>" : values.front();
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// An opened store in a fresh folder, with a save root and a captures folder.
class StoreTest : public testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::open(dir / "data/sonvel.db");
    ASSERT_TRUE(opened) << opened.error();
    db_.emplace(std::move(*opened));
    std::filesystem::create_directories(captures);
  }
  store::Database& db() { return *db_; }

  TempDir dir;
  std::filesystem::path root = dir / "root";
  std::filesystem::path captures = dir / "data/captures";

 private:
  std::optional<store::Database> db_;
};

}  // namespace store_test
