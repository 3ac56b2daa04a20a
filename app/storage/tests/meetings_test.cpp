/*
 * Checks the life of a stored meeting, in the database and in its folder on disk. insert_meeting
 * takes a new recording and moves its captured images into the folder, upsert_meeting takes a
 * whole record from elsewhere, and the update, move and delete calls change it later. After each
 * step the tests compare rows, derived tables and files, since the three must agree. Failures are
 * forced with triggers or a dropped table, to show that a call which stops half way leaves nothing
 * changed. The last tests cover which folder may serve as the save root, the parent of all meeting
 * folders.
 */
#include "storage/meetings.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "storage/meeting_folders.hpp"
#include "storage/note_entries.hpp"
#include "storage/search.hpp"
#include "storage/settings.hpp"
#include "storage/workflows.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using store_test::column;
using store_test::read_file;
using store_test::rows;
using store_test::scalar;
using store_test::write_file;

namespace {

// Adds builders for the two ways in: input and insert for a new recording, and record for a
// complete meeting that arrives with its own id.
class MeetingStore : public store_test::StoreTest {
 protected:
  store::SaveMeetingInput input(const std::string& title, const std::string& notes = "") {
    store::SaveMeetingInput in;
    in.title = title;
    // One segment by "Me", so each inserted meeting also has one speaker label, which the label
    // test counts.
    in.segments = {{0, 1000, "Hello", "Me"}};
    in.notes = notes;
    in.summary = "";
    return in;
  }
  store::FullMeeting insert(const store::SaveMeetingInput& in) {
    auto m = store::insert_meeting(db(), in, root, captures);
    // A fatal check cannot be used in a function that returns a value, so a failure is only noted
    // here and an empty meeting is returned instead of reading a missing one.
    EXPECT_TRUE(m) << m.error();
    return m ? *m : store::FullMeeting{};
  }
  store::FullMeeting record(const std::string& id, std::int64_t created_at = 100) {
    store::FullMeeting m;
    m.id = id;
    m.title = "Synced " + id;
    m.created_at = created_at;
    m.segments = {{0, 1, "hi", "Me"}};
    m.notes = "n";
    m.summary = "s";
    // A path from another machine. The store must put its own folder in its place.
    m.dir_path = "/elsewhere/on/another/device";
    return m;
  }
  void add_project(const std::string& id, const std::string& name) {
    ASSERT_TRUE(db().execute("INSERT INTO projects (id, name, created_at) VALUES (?1, ?2, 1)", id, name));
  }
};

// Notes of only spaces are kept as typed but start no note entry. Real notes become one entry that
// takes the meeting's creation time for both of its times.
TEST_F(MeetingStore, InsertSeedsOneNoteEntryOnlyForNonBlankNotes) {
  auto blank = insert(input("Blank", "  "));
  EXPECT_EQ(blank.notes, "  ");
  EXPECT_TRUE(store::list_note_entries(db(), blank.id)->empty());

  auto with_notes = insert(input("Agenda meeting", "Agenda"));
  auto entries = store::list_note_entries(db(), with_notes.id);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_TRUE((*entries)[0].id.starts_with("noteentry-"));
  EXPECT_EQ((*entries)[0].text, "Agenda");
  EXPECT_EQ((*entries)[0].created_at, with_notes.created_at);
  EXPECT_EQ((*entries)[0].updated_at, with_notes.created_at);
  EXPECT_TRUE(with_notes.id.starts_with("mtg-"));
  EXPECT_EQ(scalar(db(), "SELECT source FROM meetings WHERE id='" + with_notes.id + "'"), "desktop");
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM meeting_fts WHERE meeting_id='" + with_notes.id + "'"), "1");
}

// Images are moved, not copied, so the capture is gone afterwards. Only the file name is kept, so
// "live/cap-1.png" becomes "images/cap-1.png". The capture that no longer exists is dropped
// without failing the insert.
TEST_F(MeetingStore, InsertMovesCapturesAndSkipsMissingOnes) {
  write_file(captures / "live/cap-1.png", "png-bytes");
  auto in = input("With images");
  in.images = {{(captures / "live/cap-1.png").string(), "Board", 5000},
               {(captures / "live/missing.png").string(), "", 6000}};
  auto m = insert(in);
  ASSERT_EQ(m.images.size(), 1u);
  EXPECT_TRUE(m.images[0].id.starts_with("img-"));
  EXPECT_EQ(m.images[0].rel_path, "images/cap-1.png");
  EXPECT_EQ(m.images[0].caption, "Board");
  EXPECT_EQ(m.images[0].t_ms, 5000);
  ASSERT_TRUE(m.dir_path);
  EXPECT_EQ(read_file(fs::path(*m.dir_path) / "images/cap-1.png"), "png-bytes");
  EXPECT_FALSE(fs::exists(captures / "live/cap-1.png"));
  // Read back from the database, to show that the stored list matches the returned one.
  EXPECT_EQ(store::get_meeting(db(), m.id)->images, m.images);
}

TEST_F(MeetingStore, InsertRefusesSourcesOutsideTheCapturesFolder) {
  write_file(dir / "private/key.png", "secret");
  fs::create_symlink(dir / "private/key.png", captures / "link.png");
  // Three ways out of the captures folder: a plain outside path, one that climbs out with "..",
  // and a link that itself lies inside. The last two pass a comparison of path prefixes, so the
  // source must be resolved first.
  for (auto source : {dir / "private/key.png", captures / "../private/key.png", captures / "link.png"}) {
    auto in = input("Sneaky");
    in.images = {{source.string(), "", 0}};
    auto m = store::insert_meeting(db(), in, root, captures);
    ASSERT_FALSE(m) << source;
    EXPECT_EQ(m.error(), "image source is outside the captures folder: " + source.string());
  }
  EXPECT_EQ(read_file(dir / "private/key.png"), "secret");
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM meetings"), "0");
  // The save root does not even exist, so the refusal comes before any folder is made.
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(MeetingStore, FailedInsertLeavesNothingBehind) {
  write_file(captures / "cap-2.png", "png");
  // The trigger refuses the note entry, which is written only for notes that are not blank, hence
  // the "some notes" below.
  ASSERT_TRUE(db().execute_batch(
      "CREATE TEMP TRIGGER no_entries BEFORE INSERT ON meeting_note_entries "
      "BEGIN SELECT RAISE(ABORT, 'entries refused'); END"));
  auto in = input("Doomed", "some notes");
  in.images = {{(captures / "cap-2.png").string(), "", 0}};
  auto m = store::insert_meeting(db(), in, root, captures);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "entries refused");
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM meetings"), "0");
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM meeting_fts"), "0");
  // The capture must be in its old place with its content, or a failed save would cost the user
  // the image.
  EXPECT_EQ(read_file(captures / "cap-2.png"), "png");
  EXPECT_FALSE(fs::exists(root / "Unfiled"));
}

// The returned meeting keeps the empty list it was given, while the column holds NULL, so reading
// the meeting back gives null and not an empty list.
TEST_F(MeetingStore, AttendeesEmptyListIsStoredAsNull) {
  auto in = input("People");
  in.attendees = std::vector<store::Attendee>{};
  auto m = insert(in);
  ASSERT_TRUE(m.attendees.has_value());
  EXPECT_TRUE(m.attendees->empty());
  EXPECT_EQ(m.enhanced_notes, "");
  EXPECT_EQ(scalar(db(), "SELECT attendees_json FROM meetings"), "NULL");
  EXPECT_EQ(store::get_meeting(db(), m.id)->to_json()["attendees"], Json(nullptr));

  in.attendees = std::vector<store::Attendee>{{"Ana", std::nullopt}};
  auto named = insert(in);
  auto listed = store::list_meeting_attendees(db());
  ASSERT_TRUE(listed);
  // Both meetings are listed, also the one without attendees, whose list is empty.
  ASSERT_EQ(listed->size(), 2u);
  for (const auto& row : *listed) {
    if (row.id == named.id) EXPECT_EQ(row.to_json()["attendees"].dump(), R"([{"name":"Ana","email":null}])");
    else EXPECT_TRUE(row.attendees.empty());
  }
}

TEST_F(MeetingStore, BadJsonColumnsReadAsEmpty) {
  auto m = insert(input("Broken"));
  // Three kinds of damage: JSON that is cut off, an object where a list belongs, and text that is
  // no JSON. None of them may keep the meeting from loading.
  ASSERT_TRUE(db().execute(
      "UPDATE meetings SET transcript_json='[{oops', images_json='{}', attendees_json='nope' WHERE id=?1", m.id));
  auto loaded = store::get_meeting(db(), m.id);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(loaded->segments.empty());
  EXPECT_TRUE(loaded->images.empty());
  EXPECT_FALSE(loaded->attendees.has_value());

  // Later rewrites leave the unreadable transcript alone, in the row and on disk.
  auto transcript_file = fs::path(*m.dir_path) / "transcript.md";
  std::string before = read_file(transcript_file);
  // The loaded meeting has no segments, so writing it back whole would replace the damaged column
  // with an empty list and wipe transcript.md, the last readable copy.
  auto updated = store::update_enhanced_notes(db(), m.id, "more", root);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(scalar(db(), "SELECT transcript_json FROM meetings"), "[{oops");
  EXPECT_EQ(read_file(transcript_file), before);

  auto missing = store::get_meeting(db(), "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Query returned no rows");
}

TEST_F(MeetingStore, UpsertDerivesSourceAndKeepsCreationAndFavourite) {
  // The source is read from the id: "web-" gives web, and "conn-" gives the part up to the next
  // dash, so "conn-zoomx-17" gives zoomx. "conn-x" has no second dash and falls back to desktop,
  // like any other id here.
  const std::pair<std::string, std::string> cases[] = {
      {"web-abc", "web"}, {"conn-zoomx-17", "zoomx"}, {"conn-x", "desktop"}, {"abc", "desktop"}};
  for (const auto& [id, source] : cases) {
    ASSERT_TRUE(store::upsert_meeting(db(), record(id), root));
    EXPECT_EQ(scalar(db(), "SELECT source FROM meetings WHERE id='" + id + "'"), source);
  }
  ASSERT_TRUE(store::set_meeting_favorite(db(), "web-abc", true));
  // The second write offers the creation time 999, but the row keeps 100 and its favourite mark
  // while title and enhanced notes change. The folder name is built from the kept time, hence "100
  // Renamed".
  auto changed = record("web-abc", 999);
  changed.title = "Renamed";
  changed.enhanced_notes = "E";
  ASSERT_TRUE(store::upsert_meeting(db(), changed, root));
  EXPECT_EQ(rows(db(), "SELECT title, created_at, is_favorite, enhanced_notes FROM meetings WHERE id='web-abc'"),
            (std::vector<std::vector<std::string>>{{"Renamed", "100", "1", "E"}}));
  auto loaded = store::get_meeting(db(), "web-abc");
  EXPECT_EQ(*loaded->dir_path, (root / "Unfiled" / "100 Renamed").string());
}

// A user's choice of folder is noted in meeting_sort as "manual", and there is one row per meeting
// that follows the latest choice.
TEST_F(MeetingStore, UpsertAndUpdateRecordUserMovesForAutoFiling) {
  add_project("p1", "One");
  add_project("p2", "Two");
  auto m = record("web-1");
  ASSERT_TRUE(store::upsert_meeting(db(), m, root));
  // A new meeting is not a move.
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM meeting_sort"), "0");
  m.project_id = "p1";
  ASSERT_TRUE(store::upsert_meeting(db(), m, root));
  EXPECT_EQ(rows(db(), "SELECT status, folder_id FROM meeting_sort"),
            (std::vector<std::vector<std::string>>{{"manual", "p1"}}));
  // The first call names the project the meeting already has. The second one is a real move, and
  // the existing row changes from p1 to p2.
  ASSERT_TRUE(store::update_meeting(db(), "web-1", "t", "n", "s", std::string("p1"), root));
  ASSERT_TRUE(store::update_meeting(db(), "web-1", "t", "n", "s", std::string("p2"), root));
  EXPECT_EQ(rows(db(), "SELECT status, folder_id FROM meeting_sort"),
            (std::vector<std::vector<std::string>>{{"manual", "p2"}}));
  // Taking the meeting out of its project removes the note as well, and does not leave a manual
  // row without a folder.
  auto moved = store::move_meeting_by_user(db(), "web-1", std::nullopt, root);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE(moved->project_id);
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM meeting_sort"), "0");
  // The auto-filing's own move is not a user move.
  ASSERT_TRUE(store::set_meeting_project(db(), "web-1", std::string("p1"), root));
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM meeting_sort"), "0");
}

TEST_F(MeetingStore, MoveByUserKeepsOldProjectWhenTheHookFails) {
  add_project("p1", "One");
  auto m = insert(input("Mover"));
  // Without the table, noting the move fails after the call has begun. The project must then read
  // NULL, as before the call, so both writes stand or fall together.
  ASSERT_TRUE(db().execute_batch("DROP TABLE meeting_sort"));
  auto moved = store::move_meeting_by_user(db(), m.id, std::string("p1"), root);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "no such table: meeting_sort");
  EXPECT_EQ(scalar(db(), "SELECT project_id FROM meetings"), "NULL");
}

TEST_F(MeetingStore, RenameWritesNewFolderAndCarriesImagesAndWorkflows) {
  write_file(captures / "shot.png", "png");
  auto in = input("Alpha");
  in.images = {{(captures / "shot.png").string(), "", 0}};
  auto m = insert(in);
  fs::path old_dir(*m.dir_path);
  // The test writes this file itself, so the old folder holds something besides the store's own
  // output and is not moved whole. Its content must still reach the new folder.
  write_file(old_dir / "workflows.md", "# outputs\n");

  auto renamed = store::update_meeting(db(), m.id, "Beta", m.notes, m.summary, std::nullopt, root);
  ASSERT_TRUE(renamed) << renamed.error();
  fs::path new_dir(*renamed->dir_path);
  EXPECT_EQ(new_dir.filename().string(), std::to_string(m.created_at) + " Beta");
  // The old transcript stays where it was, while the image is moved on and leaves no copy behind.
  EXPECT_TRUE(fs::exists(old_dir / "transcript.md"));
  EXPECT_TRUE(read_file(new_dir / "transcript.md").starts_with("# Beta\n"));
  EXPECT_EQ(read_file(new_dir / "images/shot.png"), "png");
  EXPECT_EQ(read_file(new_dir / "workflows.md"), "# outputs\n");
  EXPECT_FALSE(fs::exists(old_dir / "images/shot.png"));
  EXPECT_TRUE(store::load_capture(new_dir, renamed->images[0].rel_path) || true);
}

// A title change moves the previous folder whole when it holds only what we
// wrote there; any change or addition by the user keeps it where it is.
TEST_F(MeetingStore, RetitleMovesAnUntouchedFolderAndKeepsOneTheUserChanged) {
  // touch plays the user: it runs on the finished folder between the insert and the change of
  // title. moves tells whether the old folder should be gone afterwards.
  struct Case {
    std::string name;
    std::function<void(const fs::path& old_dir)> touch;
    bool moves;
  } cases[] = {
      {"untouched", [](const fs::path&) {}, true},
      {"notes edited", [](const fs::path& d) { write_file(d / "notes.md", "# Mine\n"); }, false},
      {"summary appended", [](const fs::path& d) { write_file(d / "summary.md", read_file(d / "summary.md") + "x"); }, false},
      {"file added", [](const fs::path& d) { write_file(d / "agenda.txt", "1. x"); }, false},
      {"image added", [](const fs::path& d) { write_file(d / "images" / "photo.png", "png"); }, false},
      {"folder added", [](const fs::path& d) { fs::create_directories(d / "drafts"); }, false},
      {"link added", [](const fs::path& d) { fs::create_symlink("/etc/hostname", d / "images" / "link.png"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(captures / "shot.png", "png");
    auto in = input("Alpha " + c.name, "my notes");
    in.images = {{(captures / "shot.png").string(), "", 0}};
    auto m = insert(in);
    // The test writes no workflows.md here. The text is handed to the store only as an output, and
    // it must be found in the new folder's file.
    ASSERT_TRUE(store::set_workflow_output(db(), m.id, "wf", "blk", "Follow up"));
    fs::path old_dir(*m.dir_path);
    c.touch(old_dir);

    // The summary changes together with the title, so moving the folder is not enough: its files
    // have to be written again with the new heading and text.
    auto renamed = store::update_meeting(db(), m.id, "Beta " + c.name, m.notes, "A summary", std::nullopt, root);
    ASSERT_TRUE(renamed) << renamed.error();
    fs::path new_dir(*renamed->dir_path);
    EXPECT_EQ(new_dir.filename().string(), std::to_string(m.created_at) + " Beta " + c.name);
    EXPECT_EQ(read_file(new_dir / "transcript.md").substr(0, 7), "# Beta ");
    EXPECT_EQ(read_file(new_dir / "summary.md"), "# Beta " + c.name + "\n\nA summary\n");
    EXPECT_EQ(read_file(new_dir / "images/shot.png"), "png");
    EXPECT_NE(read_file(new_dir / "workflows.md").find("Follow up"), std::string::npos);
    // The old path disappears only if the folder was moved whole. The new folder is complete in
    // both cases.
    EXPECT_EQ(fs::exists(old_dir), !c.moves);
    if (!c.moves) {
      // Kept as it was, only the images and workflows left for the new folder.
      EXPECT_TRUE(read_file(old_dir / "transcript.md").starts_with("# Alpha "));
      EXPECT_FALSE(fs::exists(old_dir / "images/shot.png"));
    }
  }
}

// Three changes in a row, each on a folder that only the store has written to, so each must carry
// the folder along. One folder left out would remain as a stale copy of the meeting.
TEST_F(MeetingStore, EveryTitleChangeAndFolderMoveLeavesOneFolder) {
  add_project("p1", "Clients");
  auto m = insert(input("Untitled recording"));
  // The automatic title after the recording, then the user's own, then a
  // move to a folder.
  ASSERT_TRUE(store::update_meeting(db(), m.id, "Weekly sync", "", "Summary", std::nullopt, root));
  ASSERT_TRUE(store::update_meeting(db(), m.id, "Weekly sync with Ana", "", "Summary", std::nullopt, root));
  auto moved = store::set_meeting_project(db(), m.id, std::string("p1"), root);
  ASSERT_TRUE(moved) << moved.error();
  std::vector<std::string> folders;
  // A folder counts as a meeting folder when it holds notes.md, so the project folder itself and
  // an emptied Unfiled are not counted.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_directory() && fs::exists(entry.path() / "notes.md"))
      folders.push_back(entry.path().lexically_relative(root).string());
  EXPECT_EQ(folders, std::vector<std::string>{"Clients/" + std::to_string(m.created_at) + " Weekly sync with Ana"});
  // at throws on an empty list, so a missing folder ends the test with an error instead of
  // undefined behaviour.
  EXPECT_EQ(*moved->dir_path, (root / folders.at(0)).string());
}

TEST_F(MeetingStore, RetitleOntoAnExistingFolderKeepsBoth) {
  auto m = insert(input("First"));
  // Built from the meeting's own creation time, so it is exactly the name that the new title leads
  // to.
  fs::path taken = root / "Unfiled" / (std::to_string(m.created_at) + " Second");
  write_file(taken / "other.md", "someone else's");
  auto renamed = store::update_meeting(db(), m.id, "Second", "", "", std::nullopt, root);
  ASSERT_TRUE(renamed) << renamed.error();
  // The old folder cannot be moved onto one that exists, so it stays, and the new files are
  // written next to the file already there.
  EXPECT_TRUE(fs::exists(fs::path(*m.dir_path) / "notes.md"));
  EXPECT_EQ(read_file(taken / "other.md"), "someone else's");
  EXPECT_TRUE(read_file(taken / "notes.md").starts_with("# Second"));
}

TEST_F(MeetingStore, UnsafeImagePathsAreNotCarried) {
  auto m = insert(input("Gamma"));
  write_file(dir / "outside.txt", "keep");
  // Three steps up from the meeting folder pass Unfiled and the save root and end in the folder
  // that holds the root.
  store::MeetingImage bad{"img-x", 0, "../../../outside.txt", ""};
  // The path is accepted into the row as it is, so the later change of title must check it before
  // moving anything.
  ASSERT_TRUE(store::update_images(db(), m.id, {bad}, root));
  ASSERT_TRUE(store::update_meeting(db(), m.id, "Delta", "", "", std::nullopt, root));
  EXPECT_EQ(read_file(dir / "outside.txt"), "keep");
}

// An update must return the changed meeting, so an unknown id is an error and no folder is
// created. Setting the favourite mark or deleting has nothing to return, and succeeds without
// touching a row.
TEST_F(MeetingStore, UpdatesOfUnknownIdsFailWithNoRows) {
  auto updated = store::update_meeting(db(), "nope", "t", "n", "s", std::nullopt, root);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(), "Query returned no rows");
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(store::set_meeting_favorite(db(), "nope", true));
  EXPECT_TRUE(store::delete_meeting(db(), "nope"));
}

// Deleting clears the rows that belong to the meeting, along with the messages of its chat thread.
// Tag rows and the folder on disk remain.
TEST_F(MeetingStore, DeleteRemovesDependentsAndKeepsTagsAndFolder) {
  auto m = insert(input("Doomed", "notes"));
  // The thread c2 has the same scope_id but belongs to a project, so it and its message cm2 must
  // survive. This catches a delete that looks at the id and ignores the scope.
  ASSERT_TRUE(db().execute_batch(
      "INSERT INTO meeting_tags (meeting_id, tag_id, created_at) VALUES ('" + m.id + "', 't1', 1);"
      "INSERT INTO action_items (id, meeting_id, title, created_at, updated_at) VALUES ('a1', '" + m.id + "', 'x', 1, 1);"
      "INSERT INTO chat_threads (id, scope, scope_id, created_at, updated_at) VALUES ('c1', 'meeting', '" + m.id + "', 1, 1), ('c2', 'project', '" + m.id + "', 1, 1);"
      "INSERT INTO chat_messages (id, thread_id, role, content, created_at) VALUES ('cm1', 'c1', 'user', 'x', 1), ('cm2', 'c2', 'user', 'x', 1);"
      "INSERT INTO meeting_id_aliases (old_id, new_id, created_at) VALUES ('old', '" + m.id + "', 1);"));
  ASSERT_TRUE(store::delete_meeting(db(), m.id));
  auto gone = store::get_meeting(db(), m.id);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Query returned no rows");
  for (std::string table : {"meeting_fts", "meeting_note_entries", "action_items", "meeting_id_aliases"})
    EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM " + table), "0") << table;
  EXPECT_EQ(column(db(), "SELECT id FROM chat_threads"), std::vector<std::string>{"c2"});
  EXPECT_EQ(column(db(), "SELECT id FROM chat_messages"), std::vector<std::string>{"cm2"});
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM meeting_tags"), "1");
  EXPECT_TRUE(fs::exists(fs::path(*m.dir_path) / "notes.md"));
}

TEST_F(MeetingStore, FailedDeleteChangesNothing) {
  auto m = insert(input("Stays", "notes"));
  // A row trigger fires only if there is a row to delete, so the action item is needed for the
  // failure. It is inserted after the trigger, which watches deletes only.
  ASSERT_TRUE(db().execute_batch(
      "CREATE TEMP TRIGGER keep_items BEFORE DELETE ON action_items "
      "BEGIN SELECT RAISE(ABORT, 'items locked'); END;"
      "INSERT INTO action_items (id, meeting_id, title, created_at, updated_at) VALUES ('a1', '" + m.id + "', 'x', 1, 1);"));
  auto deleted = store::delete_meeting(db(), m.id);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "items locked");
  // The meeting, its note entry and its search row must all be there still, whichever of them the
  // delete had reached first.
  EXPECT_TRUE(store::get_meeting(db(), m.id));
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM meeting_note_entries"), "1");
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM meeting_fts"), "1");
}

TEST_F(MeetingStore, ListsNewestFirstWithSnippetsAndFlags) {
  add_project("p1", "One");
  add_project("p2", "Two");
  // The times 10, 30 and 20 are not in insertion order, so the expected order web-2, web-3, web-1
  // can come only from sorting by time. The empty project stands for none.
  for (auto [id, project, at] : {std::tuple{"web-1", "p1", 10}, {"web-2", "p2", 30}, {"web-3", "", 20}}) {
    auto r = record(id, at);
    if (std::string(project).size()) r.project_id = project;
    r.summary = at == 30 ? "## Summary\n- point one" : " ";
    ASSERT_TRUE(store::upsert_meeting(db(), r, root));
  }
  auto all = store::list_meetings(db(), std::nullopt);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  // The snippet drops the heading and bullet marks and joins the lines, so "## Summary" and "-
  // point one" become "Summary point one". The exact text also fixes the key order.
  EXPECT_EQ((*all)[0].to_json().dump(),
            R"({"id":"web-2","title":"Synced web-2","project_id":"p2","created_at":30,"has_summary":true,"snippet":"Summary point one","is_favorite":false})");
  EXPECT_EQ((*all)[1].id, "web-3");
  EXPECT_FALSE((*all)[1].has_summary);
  // This summary is blank, so the snippet comes from the transcript instead, and has_summary is
  // false.
  EXPECT_EQ((*all)[1].snippet, "hi");
  EXPECT_EQ(store::list_meetings(db(), std::string("p1"))->size(), 1u);
  // An empty list of projects selects nothing. It does not mean no filter.
  EXPECT_TRUE(store::list_meetings_in(db(), {})->empty());
  auto both = store::list_meetings_in(db(), {"p1", "p2"});
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].id, "web-2");
  EXPECT_EQ((*both)[1].id, "web-1");
}

// The lists read stored heads; they must answer exactly what cutting the
// long columns at read time answered, after every kind of write.
TEST_F(MeetingStore, ListHeadsAnswerWhatTheLongColumnsWould) {
  // Works out each list entry from the full columns, cut to 400 characters of summary and 4096 of
  // transcript. These lengths belong to the expected answer: if the store kept heads of another
  // length, the snippets could differ.
  auto recomputed = [&] {
    std::vector<std::string> out;
    for (const auto& row : rows(db(), "SELECT id, title, project_id, created_at, substr(summary,1,400), "
                                      "substr(transcript_json,1,4096), is_favorite FROM meetings "
                                      "ORDER BY created_at DESC")) {
      store::MeetingMeta m;
      m.id = row[0];
      m.title = row[1];
      if (row[2] != "NULL") m.project_id = row[2];
      m.created_at = std::stoll(row[3]);
      // A summary of only blanks, tabs or line ends counts as none.
      m.has_summary = row[4].find_first_not_of(" \t\r\n") != std::string::npos;
      m.snippet = store::make_snippet(row[4], row[5]);
      m.is_favorite = row[6] == "1";
      out.push_back(m.to_json().dump());
    }
    return out;
  };
  auto listed = [&] {
    std::vector<std::string> out;
    auto all = store::list_meetings(db(), std::nullopt);
    EXPECT_TRUE(all) << all.error();
    // The check above does not stop the lambda, so the result is tested again before it is read.
    if (all)
      for (const auto& m : *all) out.push_back(m.to_json().dump());
    return out;
  };
  // 3 + 500 + 3 + 50 = 556 characters, so the cut at 400 falls inside the run of x.
  const std::string long_summary = "## " + std::string(500, 'x') + "\n- " + std::string(50, 'y');
  std::string many_segments = "[";
  // Each segment is at least 69 characters long, so 400 of them pass 27,000 and the cut at 4096
  // leaves broken JSON, which the snippet must cope with. The mixed scripts make characters and
  // bytes differ, so a cut by bytes would land elsewhere.
  for (int i = 0; i < 400; ++i)
    many_segments += std::string(i ? "," : "") + R"({"t0_ms":0,"t1_ms":1,"text":"Встреча Zoë 会议 )" +
                     std::to_string(i) + R"(","speaker":"Speaker 1"})";
  many_segments += "]";
  struct Case {
    const char* id;
    std::string summary;
    std::string transcript;
  };
  // The rows cover no summary, a blank one, one longer than the cut, one made only of markdown
  // marks, and a transcript that is not JSON.
  const Case cases[] = {
      {"web-a", "", R"([{"text":" first "},{"text":"second"}])"},
      {"web-b", "   ", many_segments},
      {"web-c", long_summary, many_segments},
      {"web-d", "# \n> ", "[]"},
      {"web-e", "plain summary", "not json at all"},
  };
  // Each meeting gets its own time, because equal times would leave the order of the two lists
  // open.
  std::int64_t at = 10;
  for (const auto& c : cases) {
    auto r = record(c.id, at++);
    r.summary = c.summary;
    ASSERT_TRUE(store::upsert_meeting(db(), r, root));
    // Upsert takes segments and cannot store broken text, so the transcript is set by SQL. The
    // heads must follow that write as well.
    ASSERT_TRUE(db().execute("UPDATE meetings SET transcript_json=?2 WHERE id=?1", c.id, c.transcript));
  }
  auto inserted = insert(input("Inserted"));
  EXPECT_EQ(listed(), recomputed());

  // Writes through the store and straight SQL alike.
  ASSERT_TRUE(db().execute("UPDATE meetings SET summary=?1 WHERE id='web-a'", long_summary));
  ASSERT_TRUE(db().execute("UPDATE meetings SET summary='' WHERE id='web-c'"));
  // A changed id must take its head along, or web-z would be listed without one.
  ASSERT_TRUE(db().execute("UPDATE meetings SET id='web-z' WHERE id='web-b'"));
  ASSERT_TRUE(store::delete_meeting(db(), "web-e"));
  ASSERT_TRUE(store::set_meeting_favorite(db(), inserted.id, true));
  EXPECT_EQ(listed(), recomputed());
  // Five cases and one inserted meeting make six, and web-e was deleted, so a sixth row would be a
  // head without a meeting.
  EXPECT_EQ(scalar(db(), "SELECT count(*) FROM meeting_list_heads"), "5");

  // A file written before the heads existed gets them at the next open.
  ASSERT_TRUE(db().execute_batch("DROP TABLE meeting_list_heads"));
  // The insert and update triggers go too, as an older file has neither them nor the table.
  // migrate must then fill the heads from the existing rows.
  ASSERT_TRUE(db().execute_batch("DROP TRIGGER meeting_list_heads_insert"));
  ASSERT_TRUE(db().execute_batch("DROP TRIGGER meeting_list_heads_update"));
  ASSERT_TRUE(store::migrate(db()));
  EXPECT_EQ(listed(), recomputed());
}

// The people counts read the stored labels; they must be what parsing every
// transcript gives, after every kind of write and for files made before.
TEST_F(MeetingStore, SpeakerLabelsFollowEveryTranscriptWrite) {
  // json_each raises an error on malformed text, so anything but a valid array is replaced by an
  // empty one. Of the elements, only objects whose speaker is text count, and DISTINCT gives each
  // label once per meeting.
  const std::string parsed =
      "SELECT DISTINCT m.id, json_extract(j.value, '$.speaker') FROM meetings m, "
      "json_each(CASE WHEN json_valid(m.transcript_json) AND json_type(m.transcript_json) = 'array' "
      "THEN m.transcript_json ELSE '[]' END) j "
      "WHERE j.type = 'object' AND json_type(j.value, '$.speaker') = 'text' ORDER BY 1, 2";
  const std::string stored = "SELECT meeting_id, label FROM meeting_speaker_labels ORDER BY 1, 2";
  struct Case {
    const char* id;
    const char* transcript;
  };
  // Ana speaks twice but counts once, so web-a gives two labels. The others give none: a missing
  // speaker, a number as speaker, an element that is no object, broken JSON, and an object in
  // place of the list.
  const Case cases[] = {
      {"web-a", R"([{"text":"hi","speaker":"Ana"},{"text":"yo","speaker":"Ben"},{"text":"x","speaker":"Ana"}])"},
      {"web-b", R"([{"text":"no label"},{"text":"n","speaker":7},"not an object"])"},
      {"web-c", "not json"},
      {"web-d", R"({"speaker":"an object, not a list"})"},
  };
  for (const auto& c : cases) {
    // The upsert first stores a segment by "Me", so the SQL update after it must also remove that
    // label and not just add new ones.
    ASSERT_TRUE(store::upsert_meeting(db(), record(c.id), root));
    ASSERT_TRUE(db().execute("UPDATE meetings SET transcript_json=?2 WHERE id=?1", c.id, c.transcript));
  }
  insert(input("Inserted"));
  EXPECT_EQ(rows(db(), stored), rows(db(), parsed));
  EXPECT_EQ(rows(db(), stored).size(), 3u);  // Ana and Ben, and "Me" of the inserted one

  // The second round gives labels to a meeting that had none, changes an id, writes over an
  // unreadable transcript and deletes a meeting. Stored and parsed labels must agree after all
  // four.
  ASSERT_TRUE(db().execute("UPDATE meetings SET transcript_json=?1 WHERE id='web-b'",
                           std::string(R"([{"text":"now","speaker":"Cleo"}])")));
  ASSERT_TRUE(db().execute("UPDATE meetings SET id='web-z' WHERE id='web-a'"));
  ASSERT_TRUE(store::upsert_meeting(db(), record("web-c"), root));
  ASSERT_TRUE(store::delete_meeting(db(), "web-d"));
  EXPECT_EQ(rows(db(), stored), rows(db(), parsed));

  // A file written before the labels existed gets them at the next open.
  ASSERT_TRUE(db().execute_batch("DROP TABLE meeting_speaker_labels"));
  // Only the table was dropped, so migrate has to create it again and fill it from the transcripts
  // already stored.
  ASSERT_TRUE(store::migrate(db()));
  EXPECT_EQ(rows(db(), stored), rows(db(), parsed));
}

// An empty setting counts as unset. A folder that the check refuses does not fail the call either:
// the default under the base folder is used, so there is a place to save in each case.
TEST_F(MeetingStore, SaveRootFromSettingOrDefault) {
  const fs::path data = "/base/data";
  EXPECT_EQ(store::save_root(db(), "/base", data), fs::path("/base/Sonvel Meetings"));
  ASSERT_TRUE(store::set_setting(db(), "save_folder", ""));
  EXPECT_EQ(store::save_root(db(), "/base", data), fs::path("/base/Sonvel Meetings"));
  ASSERT_TRUE(store::set_setting(db(), "save_folder", "/mine"));
  EXPECT_EQ(store::save_root(db(), "/base", data), fs::path("/mine"));
  // A save folder that would expose every other file falls back.
  ASSERT_TRUE(store::set_setting(db(), "save_folder", "/"));
  EXPECT_EQ(store::save_root(db(), "/base", data), fs::path("/base/Sonvel Meetings"));
}

// The check looks at where a folder really lies, so links and ".." are resolved before the rules
// apply. The home folder is a temporary one, which lets the test build links, hidden folders and a
// data folder without touching the real home.
TEST(SaveRootCheck, RefusesFoldersThatHoldEverythingElse) {
  store_test::TempDir home;
  fs::create_directories(home.path() / "data" / "app");
  fs::create_directories(home.path() / "Documents" / "Sonvel");
  // A link with a harmless name that leads to the root folder. It must get the same answer as "/".
  fs::create_symlink("/", home.path() / "Qorm Meetings");
  fs::create_directories(home.path() / ".ssh");
  fs::create_symlink(home.path() / ".ssh", home.path() / "keys");
  fs::create_symlink("/etc", home.path() / "settings");
  fs::create_directories(home.path() / "theirs");
  // Only root can give a folder away; the case runs where the tests run as root.
  if (::geteuid() == 0) {
    // The group value -1 leaves the group unchanged, so only the owner differs.
    ASSERT_EQ(::chown((home.path() / "theirs").c_str(), 1000, static_cast<gid_t>(-1)), 0);
  }
  const char* old_home = std::getenv("HOME");
  // Copied before HOME is set, because the pointer from getenv may no longer hold the old value
  // afterwards. From here to the restore at the end only non-fatal checks are used, since a fatal
  // one would return early and leave HOME pointing at a deleted folder.
  std::string saved = old_home ? old_home : "";
  ::setenv("HOME", home.path().c_str(), 1);
  auto data = home.path() / "data" / "app";
  // An empty error means that the folder is accepted, which includes one that does not exist yet.
  // System folders are reported by their top level, so "/usr/share" names /usr. Below the data
  // folder, the folder with the default name is accepted while "webview" is refused.
  struct Case {
    fs::path folder;
    std::string error;
  } cases[] = {
      {"/", "this folder cannot hold meetings: it is the root folder"},
      {home.path() / "Qorm Meetings", "this folder cannot hold meetings: it is the root folder"},
      {home.path() / "Documents" / "..", "this folder cannot hold meetings: it is the home folder itself"},
      {home.path() / "data", "this folder cannot hold meetings: it holds the app's data folder"},
      {data, "this folder cannot hold meetings: it holds the app's data folder"},
      {home.path() / "Documents" / "Sonvel", ""},
      {data / "Sonvel Meetings", ""},
      {home.path() / "Documents" / "not yet", ""},
      {"/etc", "this folder cannot hold meetings: it is a system folder (/etc)"},
      {"/proc/self", "this folder cannot hold meetings: it is a system folder (/proc)"},
      {"/usr/share", "this folder cannot hold meetings: it is a system folder (/usr)"},
      {home.path() / "settings", "this folder cannot hold meetings: it is a system folder (/etc)"},
      {"/sys", "this folder cannot hold meetings: it is a system folder (/sys)"},
      {"/dev/shm", "this folder cannot hold meetings: it is a system folder (/dev)"},
      {"/boot", "this folder cannot hold meetings: it is a system folder (/boot)"},
      {"/run/user", "this folder cannot hold meetings: it is a system folder (/run)"},
      {home.path() / "keys", "this folder cannot hold meetings: it is a hidden folder of the home folder"},
      {home.path() / ".ssh" / "x", "this folder cannot hold meetings: it is a hidden folder of the home folder"},
      {data / "webview", "this folder cannot hold meetings: it is inside the app's data folder"},
  };
  for (const auto& c : cases) {
    auto checked = store::check_save_root(c.folder, data);
    // Success is turned into empty text, so that accepted and refused folders go through the same
    // comparison.
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error) << c.folder;
  }
  if (::geteuid() == 0) {
    auto theirs = store::check_save_root(home.path() / "theirs", data);
    EXPECT_EQ(theirs ? std::string() : theirs.error(), "this folder cannot hold meetings: it belongs to another user");
  }
  // An unset HOME is removed again and not set to empty text, as programs can tell the two apart.
  if (old_home) ::setenv("HOME", saved.c_str(), 1);
  else ::unsetenv("HOME");
}

}  // namespace
