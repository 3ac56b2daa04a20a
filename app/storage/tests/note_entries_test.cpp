/*
 * Runs the note-entry store against a database that holds one meeting, and checks how writes to
 * entries flow into the meeting's notes. Entries live in their own table. Adding, updating,
 * deleting or merging them rebuilds the notes column, and some tests also check the notes.md file
 * under the store root. Most checks read the database directly with SQL, so they do not rely on
 * the store's own listing.
 */
#include "storage/note_entries.hpp"

#include <gtest/gtest.h>

#include "storage/meeting_identity.hpp"
#include "storage/meetings.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using store_test::read_file;
using store_test::scalar;

namespace {

class NoteEntries : public store_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store::FullMeeting m;
    m.id = "web-m";
    m.title = "M";
    m.created_at = 5;
    m.notes = "written directly";
    ASSERT_TRUE(store::upsert_meeting(db(), m, root));
  }
  std::string notes() { return scalar(db(), "SELECT notes FROM meetings WHERE id='web-m'"); }
  // The folder name comes from the fixture's values: created_at 5 and title "M" give "5 M", and a
  // meeting without a project sits under Unfiled.
  std::string notes_file() { return read_file(root / "Unfiled" / "5 M" / "notes.md"); }
  // Author id and name start out empty. The two times matter most: created sets the order in the
  // notes, updated decides merges.
  store::NoteEntry entry(const std::string& id, const std::string& text, std::int64_t created,
                         std::int64_t updated, const std::string& meeting = "web-m") {
    return {id, meeting, std::nullopt, "", text, created, updated};
  }
};

TEST_F(NoteEntries, AddReplacesDirectlyWrittenNotes) {
  auto entries = store::add_note_entry(db(), "web-m", std::nullopt, "Ana", "first", root);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_TRUE((*entries)[0].id.starts_with("noteentry-"));
  EXPECT_EQ((*entries)[0].author_name, "Ana");
  EXPECT_EQ((*entries)[0].created_at, (*entries)[0].updated_at);
  EXPECT_EQ(notes(), "first");
  // The file wraps the notes in a title heading and a final newline, while the column holds the
  // bare text.
  EXPECT_EQ(notes_file(), "# M \u2014 Notes\n\nfirst\n");
}

TEST_F(NoteEntries, DerivationSkipsBlankEntriesAndOrdersByTimeThenId) {
  ASSERT_TRUE(store::upsert_note_entries(
      db(), {entry("n3", "B", 2, 2), entry("n2", "  ", 1, 1), entry("n1", "A", 1, 1), entry("n0", " C", 3, 3)},
      root));
  // n1 and n2 share time 1, but n2 is only spaces and adds no gap. n0 keeps its leading space, so
  // text is joined untrimmed.
  EXPECT_EQ(notes(), "A\n\nB\n\n C");
  auto listed = store::list_note_entries(db(), "web-m");
  std::vector<std::string> ids;
  for (const auto& e : *listed) ids.push_back(e.id);
  // Listing still returns the blank n2. The tie at time 1 is settled by id, and n0 comes last
  // because its time is 3.
  EXPECT_EQ(ids, (std::vector<std::string>{"n1", "n2", "n3", "n0"}));
}

TEST_F(NoteEntries, UpdateAndDeleteRewriteNotes) {
  auto added = store::add_note_entry(db(), "web-m", std::nullopt, "", "draft", root);
  std::string id = (*added)[0].id;
  auto updated = store::update_note_entry(db(), id, "final", root);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ((*updated)[0].text, "final");
  EXPECT_EQ(notes(), "final");
  auto deleted = store::delete_note_entry(db(), id, root);
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(deleted->empty());
  EXPECT_EQ(notes(), "");
  // With no entries left the file is rewritten rather than removed, leaving the heading and an
  // empty body.
  EXPECT_EQ(notes_file(), "# M \u2014 Notes\n\n\n");

  for (auto result : {store::update_note_entry(db(), "nope", "x", root), store::delete_note_entry(db(), "nope", root)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Query returned no rows");
  }
}

TEST_F(NoteEntries, MergeIsLastWriterWins) {
  ASSERT_TRUE(store::upsert_note_entries(db(), {entry("n1", "v1", 1, 10)}, root));
  // Updated time 9 is below the stored 10, so the text is dropped, yet the call still succeeds.
  ASSERT_TRUE(store::upsert_note_entries(db(), {entry("n1", "older", 1, 9)}, root));
  EXPECT_EQ(notes(), "v1");
  // On equal times the incoming entry wins.
  ASSERT_TRUE(store::upsert_note_entries(db(), {entry("n1", "same time", 1, 10)}, root));
  EXPECT_EQ(notes(), "same time");
  // The stored meeting and creation time stay.
  ASSERT_TRUE(store::upsert_note_entries(db(), {entry("n1", "moved?", 99, 11, "web-other")}, root));
  // The query has no WHERE clause, so it has to run before n9 adds a second row.
  EXPECT_EQ(scalar(db(), "SELECT meeting_id || ' ' || created_at FROM meeting_note_entries"), "web-m 1");
  // An entry of no meeting is stored; deriving it writes nothing.
  ASSERT_TRUE(store::upsert_note_entries(db(), {entry("n9", "orphan", 1, 1, "ghost")}, root));
  EXPECT_EQ(scalar(db(), "SELECT text FROM meeting_note_entries WHERE id='n9'"), "orphan");
}

TEST_F(NoteEntries, EntriesForAReKeyedIdLandOnTheCurrentId) {
  ASSERT_TRUE(store::rekey_meeting(db(), "web-m", "web-new"));
  ASSERT_TRUE(store::upsert_note_entries(db(), {entry("n1", "late sync", 1, 1, "web-m")}, root));
  EXPECT_EQ(scalar(db(), "SELECT meeting_id FROM meeting_note_entries"), "web-new");
  EXPECT_EQ(scalar(db(), "SELECT notes FROM meetings WHERE id='web-new'"), "late sync");
}

TEST_F(NoteEntries, ClaimKeepsTheFirstAuthor) {
  ASSERT_TRUE(store::upsert_note_entries(db(), {entry("n1", "a", 1, 1), entry("n2", "b", 2, 2)}, root));
  // Only the name is set here and author_id stays empty, so the claim must treat the two fields
  // separately.
  ASSERT_TRUE(db().execute("UPDATE meeting_note_entries SET author_name='Named' WHERE id='n2'"));
  ASSERT_TRUE(store::claim_note_entries(db(), "web-m", "u1", "First"));
  // By now both entries carry u1, so this claim succeeds without changing either.
  ASSERT_TRUE(store::claim_note_entries(db(), "web-m", "u2", "Second"));
  auto listed = store::list_note_entries(db(), "web-m");
  EXPECT_EQ((*listed)[0].author_id, "u1");
  EXPECT_EQ((*listed)[0].author_name, "First");
  EXPECT_EQ((*listed)[1].author_id, "u1");
  EXPECT_EQ((*listed)[1].author_name, "Named");
}

}  // namespace
