/*
 * Runs the meeting commands straight from their command table, each test on a database and save
 * folder of its own. A call turns JSON text into arguments, finds the entry by name and runs it;
 * the answer carries either the result or the error text. Tests that need a meeting save one first
 * and then work with the id and dir_path it came back with. Besides the answers they look at the
 * database rows and at the files on disk, because a refused command must also leave nothing behind
 * there.
 */
#include "commands/meeting_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "storage/schema.hpp"
#include "test_dir.hpp"

namespace commands {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so meetings, aliases and a poisoned lock never
// carry over to the next one.
class MeetingCommands : public ::testing::Test {
 protected:
  MeetingCommands() {
    auto db = store::open(dir.path() / "sonvel.db");
    EXPECT_TRUE(db) << db.error();
    state = std::make_shared<AppState>(std::move(*db), dir.path(), dir.path(), make_flag(false),
                                       make_flag(true), true);
    // The app and the fixture share one AppState, which lets a test lock or change the same
    // database the commands use.
    app.manage(state);
    register_meeting_commands(table);
  }

  // An unknown name gives a failed answer instead of a crash, so a mistyped command also counts as
  // failed. Only comparing the text tells it from a real refusal.
  Answer call(std::string_view name, std::string_view args = "{}") {
    Json json = core::json::parse(args).value();
    Call c{name, json, app};
    const Entry* entry = table.find(name);
    if (!entry) return {false, Json("Command not registered")};
    return entry->run(c);
  }
  // A function that returns a value can only use the non-fatal EXPECT, so after a failure the test
  // goes on with the error text as its value.
  Json ok(std::string_view name, std::string_view args = "{}") {
    Answer a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.value.dump();
    return a.value;
  }
  // A string error comes back bare, without JSON quotes; other values come back as their JSON
  // text.
  std::string error(std::string_view name, std::string_view args = "{}") {
    Answer a = call(name, args);
    EXPECT_FALSE(a.ok) << name << ": " << a.value.dump();
    return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
  }
  // Stores one segment of a second's length. The words become its transcript text, which is what
  // the transcript searches look for.
  Json save(const std::string& title, const std::string& words = "hello world") {
    Json input = {{"title", title}, {"project_id", nullptr},
                  {"segments", Json::array({{{"t0_ms", 0}, {"t1_ms", 1000}, {"text", words}, {"speaker", "Me"}}})},
                  {"notes", ""}, {"summary", ""}, {"images", Json::array()}, {"attendees", nullptr}};
    return ok("save_meeting", Json{{"input", input}}.dump());
  }
  // Holds the database lock until it returns, so the caller must not be holding it already. A
  // COUNT query always yields one row, hence the check on step().
  int64_t count(const std::string& sql) {
    auto db = state->db.lock();
    auto stmt = (*db)->prepare(sql).value();
    EXPECT_TRUE(stmt.step().value());
    return stmt.integer(0);
  }

  // Declared first and so destroyed last: the state, and the database in it, are gone before the
  // folder is removed.
  TestDir dir;
  AppContext app;
  std::shared_ptr<AppState> state;
  CommandTable table;
};

TEST_F(MeetingCommands, SaveListGetAndSearch) {
  Json meeting = save("Weekly sync", "budget review");
  std::string id = meeting["id"];
  ASSERT_TRUE(meeting["dir_path"].is_string());
  // A meeting folder lies two levels below the save root, as root, project folder, meeting folder,
  // so two parent steps must lead back to it.
  EXPECT_EQ(fs::path(meeting["dir_path"].get<std::string>()).parent_path().parent_path(),
            dir.path() / "Sonvel Meetings");
  save("Other", "nothing");

  Json all = ok("list_meetings");
  EXPECT_EQ(all.size(), 2u);
  // A null projectId means the same as leaving it out: meetings of all projects.
  EXPECT_EQ(ok("list_meetings", R"({"projectId":null})"), all);
  EXPECT_EQ(error("list_meetings", R"({"projectId":5})"),
            "invalid args `projectId` for command `list_meetings`: invalid type: integer `5`, expected a string");
  // An empty list of projects selects nothing; it is not read as "no filter".
  EXPECT_EQ(ok("list_meetings_in", R"({"projectIds":[]})"), Json::array());
  // The raw string passes \t on as a JSON escape, so the query holds a tab between spaces. A query
  // of nothing but white space lists every meeting.
  EXPECT_EQ(ok("search_meetings", R"({"query":" \t "})"), all);
  // Trimming covers Unicode white space too: U+3000, the ideographic space, is dropped from the
  // end along with the two leading blanks.
  Json found = ok("search_meetings", R"({"query":"  Weekly\u3000"})");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["id"], id);
  EXPECT_EQ(ok("get_meeting", Json{{"id", id}}.dump())["title"], "Weekly sync");
  EXPECT_EQ(error("get_meeting", R"({"id":"mtg-missing"})"), "Query returned no rows");
  EXPECT_EQ(error("get_meeting", R"({"id":null})"),
            "invalid args `id` for command `get_meeting`: invalid type: null, expected a string");
}

TEST_F(MeetingCommands, TranscriptSearchLimits) {
  // Eight meetings match, more than the default limit, so the six results below show the cap at
  // work and not the number of matches.
  for (int i = 0; i < 8; ++i) save("Meeting " + std::to_string(i), "quarterly roadmap");
  EXPECT_EQ(ok("search_transcripts", R"({"query":"roadmap"})").size(), 6u);
  EXPECT_EQ(ok("search_transcripts", R"({"query":"roadmap","limit":null})").size(), 6u);
  EXPECT_EQ(ok("search_transcripts", R"({"query":"roadmap","limit":2})").size(), 2u);
  // The limit must be a whole number of zero or more; -1 and 2.5 are refused, not clamped or
  // rounded.
  EXPECT_EQ(error("search_transcripts", R"({"query":"roadmap","limit":-1})"),
            "invalid args `limit` for command `search_transcripts`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(error("search_transcripts", R"({"query":"roadmap","limit":2.5})"),
            "invalid args `limit` for command `search_transcripts`: invalid type: floating point `2.5`, expected u64");
  EXPECT_TRUE(ok("search_transcripts_in", R"({"query":"roadmap","projectIds":[]})").is_array());
  EXPECT_EQ(error("search_transcripts_in", R"({"query":"roadmap","projectIds":null})"),
            "invalid args `projectIds` for command `search_transcripts_in`: invalid type: null, expected a sequence");
}

TEST_F(MeetingCommands, EditFavouriteRekeyAndDelete) {
  Json meeting = save("Draft");
  std::string id = meeting["id"];
  Json updated = ok("update_meeting", Json{{"id", id}, {"title", "Final"}, {"notes", "n"}, {"summary", "s"}}.dump());
  EXPECT_EQ(updated["title"], "Final");
  EXPECT_EQ(updated["project_id"], nullptr);
  EXPECT_EQ(ok("update_enhanced_notes", Json{{"id", id}, {"text", "better"}}.dump())["enhanced_notes"], "better");

  // The text "yes" is not converted to a boolean, and the next check shows that the refused call
  // left the flag off.
  EXPECT_EQ(error("set_meeting_favorite", Json{{"id", id}, {"fav", "yes"}}.dump()),
            "invalid args `fav` for command `set_meeting_favorite`: invalid type: string \"yes\", expected a boolean");
  EXPECT_FALSE(ok("list_meetings")[0]["is_favorite"].get<bool>());
  EXPECT_EQ(ok("set_meeting_favorite", Json{{"id", id}, {"fav", true}}.dump()), nullptr);
  EXPECT_TRUE(ok("list_meetings")[0]["is_favorite"].get<bool>());

  EXPECT_EQ(error("rekey_meeting", Json{{"oldId", id}, {"newId", id}}.dump()),
            "rekey: old and new id are the same");
  // Rekeying gives the meeting its new id and keeps the old one as an alias, which the calls below
  // go through.
  Json rekeyed = ok("rekey_meeting", Json{{"oldId", id}, {"newId", "web-42"}}.dump());
  EXPECT_EQ(rekeyed["id"], "web-42");
  EXPECT_EQ(ok("list_meeting_id_aliases"), Json::array({id}));
  // The old id keeps working wherever ids are resolved.
  EXPECT_EQ(ok("get_meeting", Json{{"id", id}}.dump())["id"], "web-42");
  // A write through the old id lands on the rekeyed meeting, and the answer names the current id.
  EXPECT_EQ(ok("update_enhanced_notes", Json{{"id", id}, {"text", "again"}}.dump())["id"], "web-42");

  std::string folder = rekeyed["dir_path"];
  // Deleting by the old id works as well. It takes the meeting out of the list but leaves its
  // folder on disk, as the last check shows.
  EXPECT_EQ(ok("delete_meeting", Json{{"id", id}}.dump()), nullptr);
  EXPECT_EQ(ok("list_meetings"), Json::array());
  EXPECT_TRUE(fs::exists(folder));
}

TEST_F(MeetingCommands, SaveMeetingImageStaysInsideTheFolder) {
  Json meeting = save("Images");
  std::string id = meeting["id"];
  fs::path folder = meeting["dir_path"].get<std::string>();
  // Builds the arguments with three bytes of data unless told otherwise, which is why saved files
  // are expected to be 3 bytes long.
  auto image = [&](const std::string& rel, const Json& data = Json::array({1, 2, 3})) {
    return Json{{"meetingId", id}, {"relPath", rel}, {"data", data}}.dump();
  };
  // Two dots in a row are refused even inside a name, as in "images/a..png", where they are no
  // step to the parent.
  for (const char* bad : {"../x.png", "images/a..png", "/tmp/x.png", "images/../../x.png", ""}) {
    EXPECT_EQ(error("save_meeting_image", image(bad)), "invalid image path") << bad;
  }
  TestDir outside;
  fs::create_symlink(outside.path(), folder / "out");
  fs::create_directories(folder / "images");
  fs::create_symlink(outside.path(), folder / "images" / "out");
  // Nothing in this path's text is wrong; the refusal comes from the link found on disk.
  EXPECT_EQ(error("save_meeting_image", image("images/out/x.png")), "invalid image path");
  // The folder "deeper" does not exist yet. If missing folders were made before the link was
  // noticed, it would turn up outside and the next check would fail.
  EXPECT_EQ(error("save_meeting_image", image("images/out/deeper/x.png")), "invalid image path");
  EXPECT_TRUE(fs::is_empty(outside.path()));

  // The length 13 is the 12 characters of "images/x.png" plus the NUL; without it the string would
  // end before the NUL. The first such path also has "..", and its plain text shows that this rule
  // is applied before the one on control characters.
  struct Refused {
    std::string rel, error;
  } refused[] = {
      {"notes.md", "invalid image path: images are saved in the images folder"},
      {"out/x.png", "invalid image path: images are saved in the images folder"},
      {"images/", "invalid image path: images are saved in the images folder"},
      {"images/page.html", "invalid image path: not an image name (png, jpg, jpeg, webp or gif)"},
      {"images/noext", "invalid image path: not an image name (png, jpg, jpeg, webp or gif)"},
      {std::string("images/x.png\0", 13) + "../../notes.md", "invalid image path"},
      {std::string("images/x.png\0", 13) + ".html", "invalid image path: control character in the name"},
      {"images/a\nb.png", "invalid image path: control character in the name"},
  };
  for (const auto& r : refused) EXPECT_EQ(error("save_meeting_image", image(r.rel)), r.error) << r.rel;
  EXPECT_FALSE(fs::exists(folder / "images" / "page.html"));
  // This file would exist if a path had been cut off at its NUL character.
  EXPECT_FALSE(fs::exists(folder / "images" / "x.png"));

  // A hard link planted at the name is replaced, not written through.
  std::ofstream(outside.path() / "victim") << "untouched";
  fs::create_hard_link(outside.path() / "victim", folder / "images" / "linked.png");
  EXPECT_EQ(ok("save_meeting_image", image("images/linked.png")), nullptr);
  // Nine is the length of "untouched". Had the save written through the link, both names would
  // show 3 bytes.
  EXPECT_EQ(fs::file_size(outside.path() / "victim"), 9u);
  EXPECT_EQ(fs::file_size(folder / "images" / "linked.png"), 3u);

  // Missing folders below images are created on the way.
  EXPECT_EQ(ok("save_meeting_image", image("images/a/b/c.png")), nullptr);
  // The extension is compared without regard to case.
  EXPECT_EQ(ok("save_meeting_image", image("images/Shot.JPEG")), nullptr);
  EXPECT_EQ(fs::file_size(folder / "images/a/b/c.png"), 3u);
  // Empty data is allowed, and saving to a name in use replaces the old content, so 3 bytes become
  // 0.
  EXPECT_EQ(ok("save_meeting_image", image("images/a/b/c.png", Json::array())), nullptr);
  EXPECT_EQ(fs::file_size(folder / "images/a/b/c.png"), 0u);
  // One value above 255 refuses the whole call, and not even the valid first byte reaches the
  // disk.
  EXPECT_EQ(error("save_meeting_image", image("images/d.png", Json::array({1, 256}))),
            "invalid args `data` for command `save_meeting_image`: invalid value: integer `256`, expected u8");
  EXPECT_FALSE(fs::exists(folder / "images/d.png"));
  // The image list is not changed.
  EXPECT_EQ(ok("get_meeting", Json{{"id", id}}.dump())["images"], Json::array());

  {
    // The block releases the lock before the command below needs it.
    auto db = state->db.lock();
    ASSERT_TRUE((*db)->execute("UPDATE meetings SET dir_path = NULL WHERE id = ?1", id));
  }
  EXPECT_EQ(error("save_meeting_image", image("images/e.png")), "meeting has no folder yet");
}

TEST_F(MeetingCommands, SaveMeetingImageRefusesAMeetingFolderLinkedOutOfTheSaveRoot) {
  Json meeting = save("Linked away");
  std::string id = meeting["id"];
  fs::path folder = meeting["dir_path"].get<std::string>();
  // Another user swapped the meeting folder for a link to a place of theirs.
  TestDir outside;
  // The real folder has to go first, since a link cannot be created at a name that is taken.
  fs::remove_all(folder);
  fs::create_symlink(outside.path(), folder);
  std::string refused = error("save_meeting_image", Json{{"meetingId", id}, {"relPath", "images/x.png"},
                                                         {"data", Json::array({1, 2, 3})}}.dump());
  // The relative path itself is valid here, so the refusal must come from where the meeting folder
  // really leads.
  EXPECT_NE(refused.find(" leaves "), std::string::npos) << refused;
  EXPECT_TRUE(fs::is_empty(outside.path()));
  // The project folder linked away is refused the same way.
  fs::remove(folder);
  fs::path project = folder.parent_path();
  // The real project folder is moved aside so that the link can take its name. The link is now one
  // level higher, and the meeting folder does not exist behind it; the last check shows that none
  // is created there.
  fs::rename(project, project.string() + ".real");
  fs::create_symlink(outside.path(), project);
  EXPECT_NE(error("save_meeting_image", Json{{"meetingId", id}, {"relPath", "images/x.png"},
                                             {"data", Json::array({1})}}.dump()).find(" leaves "),
            std::string::npos);
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST_F(MeetingCommands, RekeyRefusesANewIdThatCouldLeaveAPath) {
  Json meeting = save("Rekeyed");
  std::string id = meeting["id"];
  // A single slash or a bare ".." is enough for a refusal.
  for (const char* bad : {"../../../etc/x", "a/b", ".."})
    EXPECT_EQ(error("rekey_meeting", Json{{"oldId", id}, {"newId", bad}}.dump()), "rekey: the new id is not a meeting id")
        << bad;
  // After the refusals the meeting is still found under its first id.
  EXPECT_EQ(ok("get_meeting", Json{{"id", id}}.dump())["id"], id);
}

TEST_F(MeetingCommands, RemoveMeetingImageDeletesOnlyTheFirstFile) {
  Json meeting = save("Pictures");
  std::string id = meeting["id"];
  fs::path folder = meeting["dir_path"].get<std::string>();
  fs::create_directories(folder / "images");
  for (const char* f : {"images/one.png", "images/two.png", "images/keep.png"}) std::ofstream(folder / f) << "x";
  // Two entries share the id "dup" but point to different files, with another entry between them.
  Json images = Json::array({
      {{"id", "dup"}, {"t_ms", 1}, {"rel_path", "images/one.png"}, {"caption", ""}},
      {{"id", "keep"}, {"t_ms", 2}, {"rel_path", "images/keep.png"}, {"caption", ""}},
      {{"id", "dup"}, {"t_ms", 3}, {"rel_path", "images/two.png"}, {"caption", ""}},
  });
  meeting["images"] = images;
  // Importing the edited copy under the same id is how the image list gets into the stored
  // meeting.
  ASSERT_EQ(ok("import_meeting", Json{{"meeting", meeting}}.dump()), nullptr);

  // An unknown image id is no error; the meeting comes back with its three images.
  Json unchanged = ok("remove_meeting_image", Json{{"meetingId", id}, {"imageId", "nope"}}.dump());
  EXPECT_EQ(unchanged["images"].size(), 3u);
  // Both "dup" entries leave the list, taking it from three to one, but only the file of the first
  // is deleted. The file images/two.png stays on disk without an entry.
  Json after = ok("remove_meeting_image", Json{{"meetingId", id}, {"imageId", "dup"}}.dump());
  ASSERT_EQ(after["images"].size(), 1u);
  EXPECT_EQ(after["images"][0]["id"], "keep");
  EXPECT_FALSE(fs::exists(folder / "images/one.png"));
  EXPECT_TRUE(fs::exists(folder / "images/two.png"));
  EXPECT_TRUE(fs::exists(folder / "images/keep.png"));
}

TEST_F(MeetingCommands, NoteEntries) {
  std::string id = save("Notes")["id"];
  // The author name may be empty but not null.
  EXPECT_EQ(error("add_note_entry", Json{{"meetingId", id}, {"authorName", nullptr}, {"text", "x"}}.dump()),
            "invalid args `authorName` for command `add_note_entry`: invalid type: null, expected a string");
  Json entries = ok("add_note_entry", Json{{"meetingId", id}, {"authorName", ""}, {"text", "first"}}.dump());
  ASSERT_EQ(entries.size(), 1u);
  // An entry has no author id until it is claimed.
  EXPECT_EQ(entries[0]["author_id"], nullptr);
  std::string entry = entries[0]["id"];
  // Claiming fills in the author id and name on the entry that had none.
  EXPECT_EQ(ok("claim_note_entries", Json{{"meetingId", id}, {"authorId", "u1"}, {"authorName", "Ana"}}.dump()),
            nullptr);
  Json claimed = ok("list_note_entries", Json{{"meetingId", id}}.dump());
  EXPECT_EQ(claimed[0]["author_id"], "u1");
  EXPECT_EQ(claimed[0]["author_name"], "Ana");
  // The update needs only the entry's id and answers with the list of entries.
  EXPECT_EQ(ok("update_note_entry", Json{{"id", entry}, {"text", "changed"}}.dump())[0]["text"], "changed");
  // The meeting's notes text follows its entries: it holds the changed text now and is empty again
  // once the last entry is deleted.
  EXPECT_EQ(ok("get_meeting", Json{{"id", id}}.dump())["notes"].get<std::string>().find("changed") !=
                std::string::npos,
            true);
  EXPECT_EQ(ok("upsert_note_entries", R"({"entries":[]})"), nullptr);
  EXPECT_EQ(ok("delete_note_entry", Json{{"id", entry}}.dump()), Json::array());
  EXPECT_EQ(ok("get_meeting", Json{{"id", id}}.dump())["notes"], "");
}

TEST_F(MeetingCommands, SaveMeetingStoresPendingObservationsOnce) {
  {
    // The block frees this lock before save_meeting has to take it.
    auto pending = state->pending_observations.lock();
    (*pending)->push_back({"Speaker 1", {0.5f, 0.5f}, std::nullopt, 0.0f});
  }
  // The save moves the waiting observation to this meeting and empties the list, so the second
  // meeting gets none.
  std::string first = save("Recorded")["id"];
  EXPECT_EQ(count("SELECT COUNT(*) FROM speaker_observations WHERE meeting_id = '" + first + "'"), 1);
  EXPECT_TRUE((*state->pending_observations.lock())->empty());
  std::string second = save("Next")["id"];
  EXPECT_EQ(count("SELECT COUNT(*) FROM speaker_observations WHERE meeting_id = '" + second + "'"), 0);
}

TEST_F(MeetingCommands, PoisonedLockTexts) {
  try {
    // The exception destroys the guard while the lock is held, which poisons the lock for every
    // later user.
    auto held = state->db.lock();
    throw std::runtime_error("holder failed");
  } catch (...) {
  }
  EXPECT_EQ(error("get_meeting", R"({"id":"x"})"), "db poisoned");
  EXPECT_EQ(error("list_meetings"), "db poisoned");
  EXPECT_EQ(error("search_transcripts", R"({"query":"x"})"), "state poisoned");
  // The error appears even with no projects to search, so the lock is taken before the empty list
  // can end the search early.
  EXPECT_EQ(error("search_transcripts_in", R"({"query":"x","projectIds":[]})"), "state poisoned");
}

}  // namespace
}  // namespace commands
