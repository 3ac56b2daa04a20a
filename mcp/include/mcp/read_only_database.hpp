// A read-only SQLite connection for one tool call. It never creates the
// file and never writes; waits for the app's locks are bounded by a 5 s
// busy timeout. Errors are SQLite's own messages ("no such table: meetings").
//
//   auto db = TRY(ReadOnlyDatabase::open(path));
//   auto query = TRY(db.prepare("SELECT id FROM meetings WHERE id=?1"));
//   TRY_VOID(query.bind_text(1, id));
//   while (TRY(query.step())) use(TRY(query.text(0)));
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/handles.hpp"
#include "core/result.hpp"

namespace mcp {

class Query {
 public:
  Query(sqlite3* db, core::StmtHandle stmt) : db_(db), stmt_(std::move(stmt)) {}

  [[nodiscard]] Status bind_text(int index, std::string_view value);
  // True while a row is ready, false when done.
  [[nodiscard]] Result<bool> step();
  // Column readers refuse other storage classes (NULL included) and text
  // that is not UTF-8.
  [[nodiscard]] Result<std::string> text(int column) const;
  [[nodiscard]] Result<std::int64_t> integer(int column) const;

 private:
  std::string column_error(int column, std::string_view problem) const;

  sqlite3* db_;
  core::StmtHandle stmt_;
};

class ReadOnlyDatabase {
 public:
  [[nodiscard]] static Result<ReadOnlyDatabase> open(const std::string& path);
  [[nodiscard]] Result<Query> prepare(std::string_view sql) const;

 private:
  explicit ReadOnlyDatabase(core::SqliteHandle db) : db_(std::move(db)) {}
  core::SqliteHandle db_;
};

}  // namespace mcp
