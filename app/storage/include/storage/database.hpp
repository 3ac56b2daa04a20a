// The database wrapper every store file uses: an owned connection
// (`Database`), a prepared statement with bind/step/column helpers
// (`Statement`) and a transaction guard (`Transaction`).
//
//   auto stmt = TRY(db.prepare("SELECT title FROM meetings WHERE id=?1"));
//   stmt.bind(1, id);
//   if (!TRY(stmt.step())) return fail(store::kNoRows);
//   std::string title = stmt.text(0);
//
// Threads: a Database is used by one thread at a time (the application keeps
// it behind a mutex; the connection is opened without SQLite's own mutex).
// Errors are SQLite's message text (sqlite3_errmsg).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/handles.hpp"
#include "core/result.hpp"

namespace store {

using core::fail;

// The no-row error of a lookup that must find a row.
inline constexpr std::string_view kNoRows = "Query returned no rows";

class Statement {
 public:
  Statement(sqlite3* db, core::StmtHandle stmt) : db_(db), stmt_(std::move(stmt)) {}

  // Parameters are numbered from 1, as ?1, ?2 ... in the SQL. A bind failure
  // is kept and reported by the next step()/run().
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::nullopt_t);
  template <class I>
    requires(std::is_integral_v<I>)
  Statement& bind(int index, I value) {
    return bind_int64(index, static_cast<std::int64_t>(value));
  }
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, std::nullopt);
  }
  Statement& bind_blob(int index, std::span<const std::uint8_t> bytes);

  // Binds ?1, ?2, ... in order.
  template <class... A>
  Statement& bind_all(const A&... values) {
    int index = 0;
    (bind(++index, values), ...);
    return *this;
  }

  // true: a row is ready for the column readers; false: the statement is done.
  [[nodiscard]] Result<bool> step();
  // Steps until done (rows are skipped).
  [[nodiscard]] Status run();
  // Ready to run again with new bindings (bindings are kept until rebound).
  void reset();

  // Column readers, 0-based. NULL reads as "" / 0 / empty.
  bool is_null(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  std::int64_t integer(int column) const;
  std::optional<std::int64_t> optional_integer(int column) const;
  double real(int column) const;
  std::optional<double> optional_real(int column) const;
  std::vector<std::uint8_t> blob(int column) const;

  sqlite3_stmt* raw() const { return stmt_.get(); }

 private:
  Statement& bind_int64(int index, std::int64_t value);
  Statement& note_bind(int rc);

  sqlite3* db_;
  core::StmtHandle stmt_;
  std::string bind_error_;
};

class Database {
 public:
  // Opens (creating when missing) with read-write, create, URI and no-mutex
  // flags, extended result codes and a 5000 ms busy timeout. No schema work:
  // that is store::open.
  [[nodiscard]] static Result<Database> connect(const std::string& path);

  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;

  // One statement. Trailing text after the statement is an error.
  [[nodiscard]] Result<Statement> prepare(std::string_view sql);
  // Several statements separated by ";", no parameters.
  [[nodiscard]] Status execute_batch(std::string_view sql);
  // One statement with ?1..?N bound to the values; answers the rows changed.
  template <class... A>
  [[nodiscard]] Result<std::int64_t> execute(std::string_view sql, const A&... values) {
    auto stmt = TRY(prepare(sql));
    stmt.bind_all(values...);
    TRY_VOID(stmt.run());
    return changes();
  }
  // True when the query with these values yields at least one row.
  template <class... A>
  [[nodiscard]] Result<bool> exists(std::string_view sql, const A&... values) {
    auto stmt = TRY(prepare(sql));
    stmt.bind_all(values...);
    return stmt.step();
  }

  std::int64_t changes() const;
  bool in_transaction() const;
  std::string error_message() const;
  sqlite3* raw() const { return db_.get(); }

 private:
  explicit Database(core::SqliteHandle db) : db_(std::move(db)) {}
  core::SqliteHandle db_;
};

// Deferred transaction, rolled back unless commit() succeeds. Inside an
// open transaction it becomes a savepoint, so operations that use a
// transaction compose (e.g. a move inside the auto-filing's own transaction).
class Transaction {
 public:
  [[nodiscard]] static Result<Transaction> begin(Database& db);
  Transaction(Transaction&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), savepoint_(std::move(other.savepoint_)) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  [[nodiscard]] Status commit();
  void rollback();

 private:
  Transaction(Database* db, std::string savepoint) : db_(db), savepoint_(std::move(savepoint)) {}
  Database* db_;
  std::string savepoint_;  // empty: a top-level BEGIN
};

}  // namespace store
