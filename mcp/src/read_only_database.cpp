// Read-only SQLite access for the tools: opening without creating, binding,
// stepping and typed column reads that turn surprises into error texts.
#include "mcp/read_only_database.hpp"

#include "mcp/text.hpp"

namespace mcp {

// SQLITE_OPEN_READONLY is the flag form of "mode=ro". A database in WAL
// mode cannot be read consistently without its "-shm" index, so opening one
// that no app has open creates empty "-wal" and "-shm" files beside it that a
// read-only connection may not remove; they are the same files the app
// uses, inside its private data folder, and go at the app's next close.
Result<ReadOnlyDatabase> ReadOnlyDatabase::open(const std::string& path) {
  // An empty name would give a private temporary database, not the app's.
  if (path.empty()) return core::fail("no database path");
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  core::SqliteHandle db(raw);
  if (rc != SQLITE_OK) return core::fail(raw ? sqlite3_errmsg(raw) : "out of memory");
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  return ReadOnlyDatabase(std::move(db));
}

Result<Query> ReadOnlyDatabase::prepare(std::string_view sql) const {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  core::StmtHandle stmt(raw);
  if (rc != SQLITE_OK) return core::fail(sqlite3_errmsg(db_.get()));
  return Query(db_.get(), std::move(stmt));
}

Status Query::bind_text(int index, std::string_view value) {
  int rc = sqlite3_bind_text(stmt_.get(), index, value.data(), static_cast<int>(value.size()),
                             SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return core::fail(sqlite3_errmsg(db_));
  return {};
}

Result<bool> Query::step() {
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return core::fail(sqlite3_errmsg(db_));
}

std::string Query::column_error(int column, std::string_view problem) const {
  const char* name = sqlite3_column_name(stmt_.get(), column);
  return "column `" + std::string(name ? name : "?") + "` " + std::string(problem);
}

namespace {
const char* storage_class(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "an integer";
    case SQLITE_FLOAT: return "a real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "a blob";
    default: return "null";
  }
}
}  // namespace

Result<std::string> Query::text(int column) const {
  int type = sqlite3_column_type(stmt_.get(), column);
  if (type != SQLITE_TEXT)
    return core::fail(column_error(column, std::string("holds ") + storage_class(type) +
                                               ", expected text"));
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
  std::string value(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column)));
  if (!text::is_valid_utf8(value)) return core::fail(column_error(column, "is not valid UTF-8"));
  return value;
}

Result<std::int64_t> Query::integer(int column) const {
  int type = sqlite3_column_type(stmt_.get(), column);
  if (type != SQLITE_INTEGER)
    return core::fail(column_error(column, std::string("holds ") + storage_class(type) +
                                               ", expected an integer"));
  return sqlite3_column_int64(stmt_.get(), column);
}

}  // namespace mcp
