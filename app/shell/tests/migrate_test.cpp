// Adopting the sibling application's data on a first start: the moves, the
// guards, and the copy fall-back when a rename fails.
#include "shell/migrate.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "storage/schema.hpp"
#include "storage/settings.hpp"
#include "test_dir.hpp"

namespace {

namespace fs = std::filesystem;

void touch(const fs::path& file, const std::string& text = "x") {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// A database at `path` holding one meeting; with `keep_wal` its last write
// stays in the -wal file beside it (the connection is copied while open).
void make_db_with_meeting(const fs::path& path, const std::string& title, bool keep_wal = false) {
  fs::create_directories(path.parent_path());
  TestDir scratch;
  // With `keep_wal` the database is built in a scratch folder and copied while its connection is
  // still open, because SQLite folds the log into the main file and deletes it when the last
  // connection closes.
  const fs::path work = keep_wal ? scratch.path() / "work.db" : path;
  auto db = store::open(work);
  ASSERT_TRUE(db) << db.error();
  // Without automatic checkpoints the insert below stays in the log, so a copy of the main file
  // alone would lack the meeting.
  ASSERT_TRUE(db->execute_batch(keep_wal ? "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;" : ""));
  ASSERT_TRUE(db->execute("INSERT INTO meetings(id, title, created_at, transcript_json) VALUES ('m1', ?, 1, '[]')",
                          title));
  if (keep_wal) {
    ASSERT_TRUE(fs::exists(work.string() + "-wal"));
    for (const char* suffix : {"", "-wal", "-shm"}) fs::copy_file(work.string() + suffix, path.string() + suffix);
  }
}

std::string meeting_title(const fs::path& path) {
  auto db = store::open(path);
  if (!db) return "<" + db.error() + ">";
  auto row = db->prepare("SELECT title FROM meetings");
  if (!row) return "<no table>";
  auto got = row->step();
  return got && *got ? row->text(0) : "<none>";
}

// Each test works under its own root. The two folders are only computed here, not created, so a
// test decides which of them exist before it calls run().
class Migrate : public ::testing::Test {
 protected:
  fs::path data() const { return root.path() / "share" / "app.sonvel.desktop"; }
  fs::path sibling() const { return migrate::sibling_dir(data()); }

  // Runs the migration; its stderr lines.
  std::string run(const migrate::FileOps& ops = migrate::system_file_ops()) {
    testing::internal::CaptureStderr();
    migrate::migrate_from_qorm(data(), ops);
    return testing::internal::GetCapturedStderr();
  }

  // The system's operations, with the rename or copy of `failing` refused.
  migrate::FileOps failing_rename(fs::path failing) {
    auto ops = migrate::system_file_ops();
    // `real` takes a copy of the system's rename before the assignment replaces it; calling
    // ops.rename from inside would come back to this function. Only an exact match of the source
    // path is refused, with the error a rename across file systems gives, so other renames still
    // take place.
    ops.rename = [failing, real = ops.rename](const fs::path& from, const fs::path& to) {
      if (from == failing) return std::make_error_code(std::errc::cross_device_link);
      return real(from, to);
    };
    return ops;
  }

  TestDir root;
};

}  // namespace

TEST_F(Migrate, SiblingFolderIsNamedByItsBundleId) {
  EXPECT_EQ(sibling(), root.path() / "share" / "app.qorm.desktop");
}

TEST_F(Migrate, FreshMachineMovesAndSaysNothing) {
  EXPECT_EQ(run(), "");
  // Having nothing to adopt must not leave an empty data folder behind.
  EXPECT_FALSE(fs::exists(data()));
}

TEST_F(Migrate, SiblingFolderBecomesOursWithItsDatabaseAndWebStorage) {
  make_db_with_meeting(sibling() / "qorm.db", "Kickoff");
  touch(sibling() / "models" / "ggml-base.en.bin");
  touch(sibling() / "webview" / "data" / "localstorage");
  EXPECT_EQ(run(), "[migrate] app data moved from app.qorm.desktop\n");
  EXPECT_FALSE(fs::exists(sibling()));
  // Two steps show here: the whole folder changes its name, then the database inside it goes from
  // qorm.db to sonvel.db.
  EXPECT_FALSE(fs::exists(data() / "qorm.db"));
  EXPECT_EQ(meeting_title(data() / "sonvel.db"), "Kickoff");
  EXPECT_TRUE(fs::exists(data() / "models" / "ggml-base.en.bin"));
  EXPECT_TRUE(fs::exists(data() / "webview" / "data" / "localstorage"));
}

// An existing folder with no entries counts like a missing one, so the sibling's folder can still
// take its place.
TEST_F(Migrate, AnEmptyDataFolderMakesWay) {
  fs::create_directories(data());
  make_db_with_meeting(sibling() / "qorm.db", "Kickoff");
  EXPECT_EQ(run(), "[migrate] app data moved from app.qorm.desktop\n");
  EXPECT_EQ(meeting_title(data() / "sonvel.db"), "Kickoff");
}

TEST_F(Migrate, ADataFolderHoldingAnythingElseBlocksEverything) {
  // One hidden file is enough to count as not empty when there is no sonvel.db beside it. Then
  // neither the database nor the web storage moves.
  touch(data() / ".hidden");
  make_db_with_meeting(sibling() / "qorm.db", "Kickoff");
  touch(sibling() / "webview" / "data" / "localstorage");
  EXPECT_EQ(run(), "[migrate] " + data().string() + " is not empty; leaving Qorm data in place\n");
  EXPECT_TRUE(fs::exists(sibling() / "qorm.db"));
  EXPECT_FALSE(fs::exists(data() / "webview"));
}

TEST_F(Migrate, OurOwnMeetingsStayAndOnlyMissingWebStorageMoves) {
  make_db_with_meeting(data() / "sonvel.db", "Ours");
  // Web storage is decided per subfolder, not per file: `cache` exists on our side, so the
  // sibling's stays where it is although the file names differ, while `data` is missing and moves.
  touch(data() / "webview" / "cache" / "ours");
  make_db_with_meeting(sibling() / "qorm.db", "Theirs");
  touch(sibling() / "webview" / "data" / "theirs");
  touch(sibling() / "webview" / "cache" / "theirs");
  EXPECT_EQ(run(), "");
  EXPECT_EQ(meeting_title(data() / "sonvel.db"), "Ours");
  EXPECT_TRUE(fs::exists(data() / "webview" / "data" / "theirs"));
  EXPECT_TRUE(fs::exists(sibling() / "webview" / "cache" / "theirs"));
  EXPECT_FALSE(fs::exists(data() / "webview" / "cache" / "theirs"));
}

TEST_F(Migrate, AFolderThatCannotBeMovedIsAdoptedByCopyWithItsWal) {
  make_db_with_meeting(sibling() / "qorm.db", "Kickoff", /*keep_wal=*/true);
  auto said = run(failing_rename(sibling()));
  EXPECT_NE(said.find("[migrate] app data moved from app.qorm.desktop (copied"), std::string::npos) << said;
  // The meeting's row was only in the -wal file, so the title can be read only if that file was
  // adopted along with the main one.
  EXPECT_EQ(meeting_title(data() / "sonvel.db"), "Kickoff");
  // The sibling's folder is left as it was.
  EXPECT_TRUE(fs::exists(sibling() / "qorm.db"));
  EXPECT_TRUE(fs::exists(sibling() / "qorm.db-wal"));
  EXPECT_FALSE(fs::exists(data() / ".sonvel.db.adopting"));
}

TEST_F(Migrate, ADatabaseThatCannotBeRenamedIsAdoptedByCopy) {
  make_db_with_meeting(sibling() / "qorm.db", "Kickoff");
  // The folder itself moves here; only the second rename, from qorm.db to sonvel.db within our
  // folder, is refused. The copy must then also remove the old name, unlike a copy out of the
  // sibling's folder.
  auto said = run(failing_rename(data() / "qorm.db"));
  EXPECT_NE(said.find("(copied"), std::string::npos) << said;
  EXPECT_EQ(meeting_title(data() / "sonvel.db"), "Kickoff");
  EXPECT_FALSE(fs::exists(data() / "qorm.db"));
}

TEST_F(Migrate, WhenCopyingFailsTooTheNextStartAdopts) {
  make_db_with_meeting(sibling() / "qorm.db", "Kickoff");
  auto ops = failing_rename(sibling());
  // With the rename refused as well, neither way of adopting is left, and the message has to say
  // that the old folder was not touched.
  ops.copy_file = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::no_space_on_device); };
  auto said = run(ops);
  EXPECT_NE(said.find("[migrate] app-data move failed (old dir untouched): "), std::string::npos) << said;
  EXPECT_TRUE(fs::exists(sibling() / "qorm.db"));

  // The start goes on and opens an empty database of its own.
  ASSERT_TRUE(store::open(data() / "sonvel.db"));
  // The folder now holds more than a database, yet this must not block the next start as a lone
  // .hidden file does: our database is there and has no meetings.
  touch(data() / "crash.log");
  EXPECT_EQ(meeting_title(data() / "sonvel.db"), "<none>");

  // This run uses the system's operations again. It still reports a copy, since our folder is
  // already in use and cannot be replaced as a whole.
  said = run();
  EXPECT_NE(said.find("(copied)"), std::string::npos) << said;
  EXPECT_EQ(meeting_title(data() / "sonvel.db"), "Kickoff");

  // Adopted once: a later start leaves our database alone even after the
  // meeting is deleted here.
  {
    // The table is empty again, which is what let the earlier start adopt, so emptiness alone must
    // not decide. The setting would be lost if the file were replaced once more. The block closes
    // this connection before the next run.
    auto db = store::open(data() / "sonvel.db");
    ASSERT_TRUE(db->execute("DELETE FROM meetings"));
    ASSERT_TRUE(store::set_setting(*db, "mine", "kept"));
  }
  EXPECT_EQ(run(), "");
  auto db = store::open(data() / "sonvel.db");
  EXPECT_EQ(store::get_setting(*db, "mine"), "kept");
}

TEST_F(Migrate, AnEmptyDatabaseOfOursWaitsForTheSiblingsData) {
  // The database is opened only to create it and is closed again at the end of this statement.
  ASSERT_TRUE(store::open(data() / "sonvel.db"));
  make_db_with_meeting(sibling() / "qorm.db", "Kickoff");
  EXPECT_NE(run().find("(copied)"), std::string::npos);
  EXPECT_EQ(meeting_title(data() / "sonvel.db"), "Kickoff");
}
