/*
 * Checks what store::open does with a database file: it builds the whole schema in a new one,
 * leaves a current one as it is, brings an old one up to date and reports a path it cannot use.
 * Each test has its own TempDir and inspects the result with SQL. Where a second open matters, the
 * first connection is closed by ending its scope before the same path is opened again. Old files
 * come from make_legacy_database, which goes through Database::connect and so leaves the upgrade
 * to the next store::open.
 */
#include "storage/schema.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "storage/settings.hpp"
#include "test_support.hpp"

using store_test::column;
using store_test::rows;
using store_test::scalar;
using store_test::TempDir;

namespace {

// Kept in the byte order that ORDER BY name gives, where an underscore sorts before small letters,
// so "meeting_workflow_outputs" stands ahead of "meetings". Whole lists are compared, so a new
// table has to be entered at its sorted place.
const std::vector<std::string> kTables = {
    "action_items", "automation_runs", "automations", "chat_messages", "chat_threads",
    "folder_rule_items", "folder_rule_runs", "folder_rules", "import_sources", "meeting_fts",
    "meeting_id_aliases", "meeting_list_heads", "meeting_note_entries", "meeting_sort",
    "meeting_speaker_labels", "meeting_tags",
    "meeting_workflow_outputs", "meetings", "projects", "report_outputs", "reports", "settings",
    "speaker_observations", "speakers", "tags", "wiki_fact_provenance", "wiki_pages", "workflows"};

// Holds indexes with a name of their own. Those that SQLite makes by itself for keys and UNIQUE
// columns are called sqlite_autoindex and are filtered out by the query that is compared with this
// list.
const std::vector<std::string> kIndexes = {
    "idx_automation_runs_status", "idx_chat_messages_thread", "idx_chat_threads_scope",
    "idx_folder_rule_runs_rule", "idx_folder_rules_project", "idx_import_sources_meeting",
    "idx_meeting_id_aliases_new", "idx_meeting_sort_run", "idx_meeting_sort_status",
    "idx_meeting_tags_tag", "idx_meetings_list", "idx_note_entries_meeting", "idx_report_outputs_report",
    "idx_speaker_obs_meeting", "idx_speaker_obs_speaker", "idx_wiki_prov_page"};

// Leaves out SQLite's own tables and the helper tables that the full-text table keeps under names
// beginning with "meeting_fts_". A bare underscore in LIKE matches any character, hence the
// escapes. meeting_fts itself stays in, since the pattern asks for one more underscore after it.
std::vector<std::string> own_tables(store::Database& db) {
  return column(db,
                "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite%' "
                "AND name NOT LIKE 'meeting\\_fts\\_%' ESCAPE '\\' ORDER BY name");
}

// cid is the position of a column in its table, so the tests fix the order of columns as well as
// their names.
std::vector<std::string> table_columns(store::Database& db, const std::string& table) {
  return column(db, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

// Joins the type, name and SQL of every schema object into one text, so that comparing two
// snapshots reveals any object added, dropped or altered between them.
std::string schema_sql(store::Database& db) {
  std::string all;
  for (auto& row : rows(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name"))
    all += row[0] + " " + row[1] + " " + row[2] + "\n";
  return all;
}

TEST(Schema, FreshOpenInMissingFolderCreatesEveryTableAndIndex) {
  TempDir dir;
  // Neither folder exists yet, so open has to create the whole chain before it can create the
  // file.
  auto path = dir / "deep/er/sonvel.db";
  auto db = store::open(path);
  ASSERT_TRUE(db) << db.error();
  EXPECT_TRUE(std::filesystem::exists(path));

  EXPECT_EQ(own_tables(*db), kTables);
  EXPECT_EQ(column(*db, "SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE "
                        "'sqlite_autoindex%' ORDER BY name"),
            kIndexes);
  EXPECT_EQ(table_columns(*db, "meetings"),
            (std::vector<std::string>{"id", "title", "project_id", "created_at", "dir_path",
                                      "transcript_json", "notes", "summary", "images_json",
                                      "attendees_json", "is_favorite", "enhanced_notes", "source"}));
  EXPECT_EQ(table_columns(*db, "projects"),
            (std::vector<std::string>{"id", "name", "created_at", "parent_id", "is_favorite"}));
  EXPECT_EQ(table_columns(*db, "meeting_fts"),
            (std::vector<std::string>{"meeting_id", "title", "content"}));
  // The marker is set on a new database although there was nothing to backfill. Later opens
  // therefore skip the note backfill.
  EXPECT_EQ(store::get_setting(*db, "note_entries_backfilled"), "1");
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM meeting_fts"), "0");
}

TEST(Schema, ReopeningChangesNothing) {
  TempDir dir;
  auto path = dir / "sonvel.db";
  std::string before;
  {
    auto db = store::open(path);
    ASSERT_TRUE(db) << db.error();
    before = schema_sql(*db);
    // Plain SQL leaves this meeting with notes but no note entry, and with no source. Either
    // backfill would pick it up if the second open ran one.
    ASSERT_TRUE(db->execute(
        "INSERT INTO meetings (id, title, created_at, transcript_json, notes) "
        "VALUES ('mtg-1', 'T', 5, '[]', 'Agenda')"));
    ASSERT_TRUE(store::set_setting(*db, "note_entries_backfilled", "1"));
  }
  auto db = store::open(path);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(schema_sql(*db), before);
  // The marker holds, so the meeting added in between gets no backfilled entry.
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM meeting_note_entries"), "0");
  EXPECT_EQ(scalar(*db, "SELECT source FROM meetings"), "NULL");
}

// A database as an early build left it: base columns only.
void make_legacy_database(const std::filesystem::path& path) {
  // connect opens the file without building any schema. With store::open the current tables would
  // already exist and the CREATE TABLE statements would fail.
  auto db = store::Database::connect(path.string());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute_batch(R"sql(
CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE meetings (id TEXT PRIMARY KEY, title TEXT NOT NULL, project_id TEXT,
  created_at INTEGER NOT NULL, dir_path TEXT, transcript_json TEXT NOT NULL,
  notes TEXT NOT NULL DEFAULT '', summary TEXT NOT NULL DEFAULT '');
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO projects VALUES ('proj-1', 'Work', 1);
INSERT INTO meetings (id, title, created_at, transcript_json, notes) VALUES
  ('conn-calendar-42', 'a', 10, '[]', 'Agenda'),
  ('web-9f', 'b', 20, '[]', '  '),
  ('mtg-1765843200123456789', 'c', 30, '[]', ''),
  ('conn-x', 'd', 40, '[]', ''),
  ('conn--x', 'e', 50, '[]', ''),
  ('CONN-zoom-1', 'f', 60, '[]', ''),
  ('conn-zoomx-17', 'g', 70, '[]', ''),
  ('WEB-1', 'h', 80, '[]', '');
)sql"));
}

TEST(Schema, LegacyDatabaseGainsAddedColumnsWithDefaults) {
  TempDir dir;
  auto path = dir / "sonvel.db";
  make_legacy_database(path);
  auto db = store::open(path);
  ASSERT_TRUE(db) << db.error();
  // The rows helper shows SQL NULL as the text "NULL", which sets attendees_json, a column without
  // a default, apart from enhanced_notes, whose default is empty text.
  EXPECT_EQ(rows(*db, "SELECT images_json, attendees_json, is_favorite, enhanced_notes FROM "
                      "meetings WHERE id='web-9f'"),
            (std::vector<std::vector<std::string>>{{"[]", "NULL", "0", ""}}));
  EXPECT_EQ(rows(*db, "SELECT parent_id, is_favorite FROM projects"),
            (std::vector<std::vector<std::string>>{{"NULL", "0"}}));
}

TEST(Schema, SourceBackfillFollowsTheRuleForNewRows) {
  TempDir dir;
  auto path = dir / "sonvel.db";
  make_legacy_database(path);
  auto db = store::open(path);
  ASSERT_TRUE(db) << db.error();
  // created_at runs from 10 to 80 in the old file, so this order lines the rows up with the
  // expected values.
  auto stored = rows(*db, "SELECT id, source FROM meetings ORDER BY created_at");
  ASSERT_EQ(stored.size(), 8u);
  // An id of the form conn-NAME-REST gives NAME, one that starts with web- gives web, and the
  // other ids here give desktop. So conn-zoomx-17 becomes zoomx, while conn-x has no second dash
  // and conn--x has an empty name. CONN-zoom-1 and WEB-1 show that the prefixes are matched by
  // exact case.
  const std::vector<std::string> expected = {"calendar", "web",     "desktop", "desktop",
                                             "desktop",  "desktop", "zoomx",   "desktop"};
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(stored[i][1], expected[i]) << stored[i][0];
    // The values filled in by the upgrade and the answers of this function are held to one table,
    // so a change to only one of the two rules fails here.
    EXPECT_EQ(store::meeting_source_for_id(stored[i][0]), expected[i]) << stored[i][0];
  }
}

TEST(Schema, SourceIsNotBackfilledWhenTheColumnExists) {
  TempDir dir;
  auto path = dir / "sonvel.db";
  {
    auto db = store::open(path);
    ASSERT_TRUE(db);
    // A web- id would get "web" if the backfill ran, so the NULL read after reopening shows that
    // it did not. The backfill goes with adding the column, not with finding empty values in it.
    ASSERT_TRUE(db->execute("INSERT INTO meetings (id, title, created_at, transcript_json) "
                            "VALUES ('web-1', 't', 1, '[]')"));
  }
  auto db = store::open(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(scalar(*db, "SELECT source FROM meetings"), "NULL");
}

TEST(Schema, NoteEntryBackfillAddsOneEntryPerMeetingWithNotes) {
  TempDir dir;
  auto path = dir / "sonvel.db";
  make_legacy_database(path);
  {
    auto db = store::open(path);
    ASSERT_TRUE(db) << db.error();
    // Only one of the eight old meetings counts as having notes; the two spaces of web-9f are
    // treated as none. The entry id is a fixed prefix plus the meeting id, and both times are the
    // meeting's created_at of 10, not the moment of the upgrade.
    EXPECT_EQ(rows(*db, "SELECT id, meeting_id, author_id, author_name, text, created_at, "
                        "updated_at FROM meeting_note_entries"),
              (std::vector<std::vector<std::string>>{{"noteentry-backfill-conn-calendar-42",
                                                      "conn-calendar-42", "NULL", "", "Agenda",
                                                      "10", "10"}}));
    ASSERT_TRUE(store::set_setting(*db, "note_entries_backfilled", "0"));
    // web-9f got no entry the first time and now has real notes, so the second run must add one.
    // conn-calendar-42 still has its notes, but its existing entry keeps it from getting another.
    ASSERT_TRUE(db->execute("UPDATE meetings SET notes='Later' WHERE id='web-9f'"));
  }
  // A marker that is not "1" runs the backfill again, but only for meetings
  // without any entry.
  auto db = store::open(path);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(column(*db, "SELECT id FROM meeting_note_entries ORDER BY id"),
            (std::vector<std::string>{"noteentry-backfill-conn-calendar-42",
                                      "noteentry-backfill-web-9f"}));
  EXPECT_EQ(store::get_setting(*db, "note_entries_backfilled"), "1");
}

TEST(Schema, BadFilesGiveAnErrorText) {
  TempDir dir;
  {
    std::ofstream garbage(dir / "garbage.db", std::ios::binary);
    // The file has content but not the header SQLite looks for, so it is rejected and not treated
    // as a new, empty database.
    garbage << std::string(4096, 'x');
  }
  {
    std::ofstream file(dir / "plain-file");
    file << "x";
  }
  std::filesystem::create_directories(dir / "a-folder");
  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  // The wording tells which step failed. The first text is SQLite's own, the second comes from
  // opening the path, and the third from creating the parent folder, which cannot work because
  // plain-file is a regular file. The last words of the other two are the system's error texts.
  const Case cases[] = {
      {dir / "garbage.db", "file is not a database"},
      {dir / "a-folder", "cannot open the database " + (dir / "a-folder").string() + ": Is a directory"},
      {dir / "plain-file" / "sonvel.db", "cannot create the folder " + (dir / "plain-file").string() + ": Not a directory"},
  };
  for (const auto& c : cases) {
    auto db = store::open(c.path);
    ASSERT_FALSE(db) << c.path;
    EXPECT_EQ(db.error(), c.error) << c.path;
  }
}

}  // namespace
