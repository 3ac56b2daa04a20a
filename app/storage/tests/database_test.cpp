/*
 * Drives the SQLite wrapper from statement binding through error reporting to nested transactions,
 * using real SQL on an in-memory database. A helper opens the connection and creates one table,
 * and since SQLite gives each ":memory:" connection its own storage, no rows pass between tests.
 * Prepared statements follow a bind, run, reset, bind cycle, while transactions are scope objects
 * whose destruction without a commit undoes their work.
 */
#include "storage/database.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

using store_test::scalar;

namespace {

store::Database memory_db() {
  auto db = store::Database::connect(":memory:");
  EXPECT_TRUE(db) << db.error();
  EXPECT_TRUE(db->execute_batch("CREATE TABLE t (k TEXT PRIMARY KEY, n INTEGER, r REAL, b BLOB)"));
  return std::move(*db);
}

TEST(Database, BindsAndReadsEveryKindIncludingNull) {
  auto db = memory_db();
  std::optional<std::string> none;
  std::vector<std::uint8_t> bytes{1, 0, 255};
  auto insert = db.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4)");
  ASSERT_TRUE(insert);
  insert->bind_all(std::string("a"), 42, 1.5).bind_blob(4, bytes);
  ASSERT_TRUE(insert->run());
  // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
  // has to come before the second row is bound.
  insert->reset();
  // An empty optional binds NULL whatever its value type, which is why a string optional can fill
  // both the INTEGER and the REAL column.
  insert->bind_all(std::string("b"), none, none).bind(4, std::nullopt);
  ASSERT_TRUE(insert->run());

  auto read = db.prepare("SELECT k, n, r, b FROM t ORDER BY k");
  ASSERT_TRUE(read);
  ASSERT_TRUE(*read->step());
  EXPECT_EQ(read->text(0), "a");
  EXPECT_EQ(read->integer(1), 42);
  EXPECT_EQ(read->real(2), 1.5);
  EXPECT_EQ(read->blob(3), bytes);
  ASSERT_TRUE(*read->step());
  EXPECT_FALSE(read->optional_integer(1).has_value());
  EXPECT_FALSE(read->optional_text(2).has_value());
  EXPECT_TRUE(read->is_null(3));
  // The outer result reports failure and the inner bool reports a row, so false here means the two
  // rows are used up.
  EXPECT_FALSE(*read->step());
}

TEST(Database, ErrorsCarrySqliteMessage) {
  auto db = memory_db();
  auto bad = db.prepare("SELECT nope FROM t");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "no such column: nope");

  ASSERT_TRUE(db.execute("INSERT INTO t (k) VALUES (?1)", "x"));
  auto duplicate = db.execute("INSERT INTO t (k) VALUES (?1)", "x");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), "UNIQUE constraint failed: t.k");

  // One prepared statement holds one SQL statement; trailing SQL is refused, not ignored.
  EXPECT_FALSE(db.prepare("SELECT 1; SELECT 2"));
  EXPECT_FALSE(db.execute_batch("CREATE TABLE"));
}

TEST(Database, TransactionRollsBackUnlessCommitted) {
  auto db = memory_db();
  {
    auto tx = store::Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.execute("INSERT INTO t (k) VALUES ('gone')"));
  }
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM t"), "0");
  EXPECT_FALSE(db.in_transaction());

  auto tx = store::Transaction::begin(db);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(db.execute("INSERT INTO t (k) VALUES ('kept')"));
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM t"), "1");
}

TEST(Database, NestedTransactionRollsBackOnlyItsOwnWork) {
  auto db = memory_db();
  auto outer = store::Transaction::begin(db);
  ASSERT_TRUE(outer);
  ASSERT_TRUE(db.execute("INSERT INTO t (k) VALUES ('outer')"));
  {
    auto inner = store::Transaction::begin(db);
    ASSERT_TRUE(inner);
    ASSERT_TRUE(db.execute("INSERT INTO t (k) VALUES ('inner')"));
  }
  {
    // Committing the inner scope only hands its row to the outer transaction, which stays open and
    // still decides whether 'inner2' is kept.
    auto inner = store::Transaction::begin(db);
    ASSERT_TRUE(inner);
    ASSERT_TRUE(db.execute("INSERT INTO t (k) VALUES ('inner2')"));
    ASSERT_TRUE(inner->commit());
  }
  EXPECT_TRUE(db.in_transaction());
  ASSERT_TRUE(outer->commit());
  EXPECT_EQ(store_test::column(db, "SELECT k FROM t ORDER BY k"),
            (std::vector<std::string>{"inner2", "outer"}));
}

}  // namespace
