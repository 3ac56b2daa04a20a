// Owned SQLite connection, statements and transactions. Every store file goes
// through these so that handles are always finalised and errors always carry
// SQLite's own message.
#include "storage/database.hpp"

#include <atomic>

namespace store {

// Wraps a SQLite connection, its statements and its transactions, and turns SQLite's error codes
// into results that carry a message. Binds return the statement so that they can be chained; the
// first one that fails is remembered and comes out at the next step. Statements are made by
// Database::prepare, bound, stepped and then read column by column. A transaction that ends
// without a commit is rolled back by its destructor.
Statement& Statement::note_bind(int rc) {
  if (rc != SQLITE_OK && bind_error_.empty()) bind_error_ = sqlite3_errmsg(db_);
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before the
  // statement is stepped.
  return note_bind(sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(),
                                       SQLITE_TRANSIENT, SQLITE_UTF8));
}

Statement& Statement::bind(int index, double value) {
  return note_bind(sqlite3_bind_double(stmt_.get(), index, value));
}

Statement& Statement::bind(int index, std::nullopt_t) {
  return note_bind(sqlite3_bind_null(stmt_.get(), index));
}

Statement& Statement::bind_int64(int index, std::int64_t value) {
  return note_bind(sqlite3_bind_int64(stmt_.get(), index, value));
}

Statement& Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  // A zero-length blob must stay a blob, not NULL.
  static const std::uint8_t kEmpty = 0;
  // SQLite binds NULL when the data pointer is null, and an empty span may have just that.
  const void* data = bytes.empty() ? &kEmpty : bytes.data();
  return note_bind(sqlite3_bind_blob64(stmt_.get(), index, data, bytes.size(), SQLITE_TRANSIENT));
}

Result<bool> Statement::step() {
  // Running on after a failed bind would treat that parameter as NULL or use its old value, so the
  // statement is not stepped at all.
  if (!bind_error_.empty()) return fail(bind_error_);
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The message is copied before the reset, as later calls on the connection may change it.
  std::string message = sqlite3_errmsg(db_);
  sqlite3_reset(stmt_.get());
  return fail(message);
}

Status Statement::run() {
  // Rows are stepped over and dropped, so this suits statements whose output does not matter.
  while (TRY(step())) {
  }
  return {};
}

void Statement::reset() {
  // A reset keeps the bound values, so a statement that is used again needs new binds only for the
  // parameters that change.
  sqlite3_reset(stmt_.get());
  bind_error_.clear();
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL;
}

std::string Statement::text(int column) const {
  // The text must be fetched before its size, since this call may convert the value and so change
  // the byte count.
  const auto* data = sqlite3_column_text(stmt_.get(), column);
  int size = sqlite3_column_bytes(stmt_.get(), column);
  if (!data) return {};
  // Building from pointer and size keeps zero bytes inside the text. NULL gives an empty string,
  // so use optional_text where the two must differ.
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(stmt_.get(), column);
}

std::optional<std::int64_t> Statement::optional_integer(int column) const {
  if (is_null(column)) return std::nullopt;
  return integer(column);
}

double Statement::real(int column) const { return sqlite3_column_double(stmt_.get(), column); }

std::optional<double> Statement::optional_real(int column) const {
  if (is_null(column)) return std::nullopt;
  return real(column);
}

std::vector<std::uint8_t> Statement::blob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_.get(), column));
  int size = sqlite3_column_bytes(stmt_.get(), column);
  // SQLite returns a null pointer for a blob of length zero, so NULL and an empty blob both come
  // back as an empty vector.
  if (!data || size <= 0) return {};
  return std::vector<std::uint8_t>(data, data + size);
}

Result<Database> Database::connect(const std::string& path) {
  sqlite3* raw = nullptr;
  // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use one at
  // the same time.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Takes the handle before the result is checked, because SQLite may return one even when opening
  // fails, and it still has to be closed.
  core::SqliteHandle handle(raw);
  if (rc != SQLITE_OK) {
    // The handle is null only when SQLite could not allocate it, and then the text has to come
    // from the code alone.
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return fail(message);
  }
  sqlite3_extended_result_codes(raw, 1);
  // Waits up to 5000 ms for another connection's lock before a call fails as busy.
  sqlite3_busy_timeout(raw, 5000);
  return Database(std::move(handle));
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  core::StmtHandle stmt(raw);
  if (rc != SQLITE_OK) return fail(error_message());
  // SQL made up of spaces or comments compiles without an error but gives no statement.
  if (!stmt) return fail("empty statement");
  // SQLite compiles only the first statement and points tail at the rest. "SELECT 1; " passes,
  // while "SELECT 1; SELECT 2" is refused, since its second part would otherwise be silently left
  // out.
  for (const char* p = tail; p && p < sql.data() + sql.size(); ++p) {
    if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';')
      return fail("multiple statements given where one was expected");
  }
  return Statement(db_.get(), std::move(stmt));
}

Status Database::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string error = message ? message : error_message();
    sqlite3_free(message);
    return fail(error);
  }
  return {};
}

std::int64_t Database::changes() const { return sqlite3_changes64(db_.get()); }

// SQLite turns autocommit off between BEGIN and the end of the transaction.
bool Database::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

std::string Database::error_message() const { return sqlite3_errmsg(db_.get()); }

Result<Transaction> Transaction::begin(Database& db) {
  // SQLite does not allow a BEGIN inside a transaction, so an inner one becomes a savepoint such
  // as sp1. Functions that open their own transaction can therefore be called from within another,
  // and their work lasts only if the outer one commits.
  if (!db.in_transaction()) {
    TRY_VOID(db.execute_batch("BEGIN DEFERRED"));
    return Transaction(&db, {});
  }
  static std::atomic<std::uint64_t> counter{0};
  std::string name = "sp" + std::to_string(++counter);
  TRY_VOID(db.execute_batch("SAVEPOINT " + name));
  return Transaction(&db, std::move(name));
}

Status Transaction::commit() {
  if (!db_) return fail("transaction already finished");
  auto done = savepoint_.empty() ? db_->execute_batch("COMMIT")
                                 : db_->execute_batch("RELEASE " + savepoint_);
  // A failed COMMIT, for example on a busy database, can leave the transaction open, so it is
  // rolled back here. The first error is the one returned.
  if (!done) {
    rollback();
    return done;
  }
  // A null db_ marks the transaction as finished, which makes the destructor do nothing.
  db_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (!db_) return;
  // For a savepoint, ROLLBACK TO undoes the changes but leaves the savepoint open, so a RELEASE
  // has to follow.
  if (savepoint_.empty()) {
    // SQLite may already have rolled back on its own (e.g. after SQLITE_FULL).
    if (db_->in_transaction()) (void)db_->execute_batch("ROLLBACK");
  } else {
    (void)db_->execute_batch("ROLLBACK TO " + savepoint_ + "; RELEASE " + savepoint_);
  }
  db_ = nullptr;
}

Transaction::~Transaction() { rollback(); }

}  // namespace store
