/*
 * Checks that a meeting can change its id without losing anything that refers to it. rekey_meeting
 * moves the meeting row and the rows of the dependent tables to the new id and records the old id
 * as an alias, which resolve_meeting_id then follows. The tests fill each dependent table with a
 * row, run the change, and look for the old or new id table by table. Refused and failed changes
 * must leave every one of these tables as it was, with no transaction left open. is_meeting_id is
 * checked apart, as it decides which new ids are accepted.
 */
#include "storage/meeting_identity.hpp"

#include <gtest/gtest.h>

#include "storage/meetings.hpp"
#include "test_support.hpp"

using store_test::column;
using store_test::rows;
using store_test::scalar;

namespace {

class Rekey : public store_test::StoreTest {
 protected:
  // The creation time 7 is looked for again after the change, to show that the row was moved and
  // not made anew.
  void add(const std::string& id) {
    store::FullMeeting m;
    m.id = id;
    m.title = "T";
    m.created_at = 7;
    ASSERT_TRUE(store::upsert_meeting(db(), m, root));
  }
  // One row referring to `id` in every table that re-keying rewrites.
  void refer_everywhere(const std::string& id) {
    // The project thread c2 carries the same text as its scope_id on purpose of the check: it
    // names a project, so it must not follow the meeting.
    std::string q = "'" + id + "'";
    ASSERT_TRUE(db().execute_batch(
        "INSERT INTO meeting_note_entries VALUES ('n1'," + q + ",NULL,'','x',1,1);"
        "INSERT INTO meeting_workflow_outputs VALUES (" + q + ",'w','b','o',1);"
        "INSERT INTO action_items (id, meeting_id, title, created_at, updated_at) VALUES ('a1'," + q + ",'t',1,1);"
        "INSERT INTO chat_threads (id, scope, scope_id, created_at, updated_at) VALUES ('c1','meeting'," + q + ",1,1), ('c2','project'," + q + ",1,1);"
        "INSERT INTO speaker_observations (id, meeting_id, cluster_label, created_at) VALUES ('o1'," + q + ",'S1',1);"
        "INSERT INTO import_sources (id, meeting_id, format, original_filename, imported_at) VALUES ('i1'," + q + ",'vtt','f',1);"
        "INSERT INTO wiki_fact_provenance (id, wiki_page_id, meeting_id, quote, created_at) VALUES ('f1','p'," + q + ",'q',1);"
        "INSERT INTO meeting_tags (meeting_id, tag_id, added_by, created_at) VALUES (" + q + ",'t1','moved',1);"
        "INSERT INTO automation_runs VALUES (" + q + ",'t1','act','done',NULL,'desktop',1);"
        "INSERT INTO meeting_sort (meeting_id, status, updated_at) VALUES (" + q + ",'manual',1);"
        "INSERT INTO folder_rule_items (rule_id, meeting_id, action, status, at) VALUES ('r'," + q + ",'tasks','done',1);"));
  }
};

// meeting_fts gets its row from add, the others from refer_everywhere. A table added here needs a
// row there as well, or the comparison finds an empty list. chat_threads is checked apart, since
// its id column means a meeting only when the scope says so.
const char* kTables[][2] = {
    {"meeting_fts", "meeting_id"}, {"meeting_note_entries", "meeting_id"},
    {"meeting_workflow_outputs", "meeting_id"}, {"action_items", "meeting_id"},
    {"speaker_observations", "meeting_id"}, {"import_sources", "meeting_id"},
    {"wiki_fact_provenance", "meeting_id"}, {"meeting_tags", "meeting_id"},
    {"automation_runs", "meeting_id"}, {"meeting_sort", "meeting_id"},
    {"folder_rule_items", "meeting_id"}};

TEST_F(Rekey, MovesEveryTableAndRecordsTheAlias) {
  add("A");
  refer_everywhere("A");
  // A leftover tag row already sits under the new id with the same tag. The moved row must replace
  // it, so that one row remains and its added_by is "moved".
  ASSERT_TRUE(db().execute("INSERT INTO meeting_tags (meeting_id, tag_id, added_by, created_at) VALUES ('B','t1','stale',1)"));
  auto moved = store::rekey_meeting(db(), "A", "B");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->id, "B");
  EXPECT_EQ(moved->created_at, 7);
  // DISTINCT reduces each table to the ids it holds, so a single row left under A would show up as
  // a second value.
  for (auto [table, col] : kTables)
    EXPECT_EQ(column(db(), std::string("SELECT DISTINCT ") + col + " FROM " + table),
              std::vector<std::string>{"B"}) << table;
  EXPECT_EQ(rows(db(), "SELECT scope, scope_id FROM chat_threads ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"meeting", "B"}, {"project", "A"}}));
  EXPECT_EQ(rows(db(), "SELECT added_by FROM meeting_tags"),
            (std::vector<std::vector<std::string>>{{"moved"}}));
  // Ids that are current or unknown come back unchanged.
  EXPECT_EQ(store::resolve_meeting_id(db(), "A"), "B");
  EXPECT_EQ(store::resolve_meeting_id(db(), "B"), "B");
  EXPECT_EQ(store::resolve_meeting_id(db(), "X"), "X");
}

TEST_F(Rekey, ChainsResolveToTheCurrentId) {
  add("A");
  ASSERT_TRUE(store::rekey_meeting(db(), "A", "B"));
  ASSERT_TRUE(store::rekey_meeting(db(), "B", "C"));
  EXPECT_EQ(*store::list_meeting_id_aliases(db()), (std::vector<std::string>{"A", "B"}));
  // The second change also rewrites the older alias, from A to B into A to C, so one lookup is
  // enough to reach the current id.
  EXPECT_EQ(rows(db(), "SELECT old_id, new_id FROM meeting_id_aliases ORDER BY old_id"),
            (std::vector<std::vector<std::string>>{{"A", "C"}, {"B", "C"}}));
  EXPECT_EQ(store::resolve_meeting_id(db(), "A"), "C");
}

TEST_F(Rekey, RefusalsChangeNothing) {
  add("A");
  add("D");
  ASSERT_TRUE(store::rekey_meeting(db(), "A", "B"));
  // At this point B and D are meetings and A is an alias of B. The old id is not resolved through
  // the aliases, so A to Z fails as not found. D cannot become A, since A would then be both a
  // meeting and an alias.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"B", "B", "rekey: old and new id are the same"},
      {"A", "Z", "rekey: meeting A not found"},
      {"B", "D", "rekey: meeting D already exists locally"},
      {"D", "A", "rekey: A is already an alias"},
      {"D", "../../../etc/x", "rekey: the new id is not a meeting id"},
      {"D", "web/1", "rekey: the new id is not a meeting id"},
      {"D", "", "rekey: the new id is not a meeting id"},
  };
  for (const auto& [from, to, error] : cases) {
    auto result = store::rekey_meeting(db(), from, to);
    ASSERT_FALSE(result) << from << "->" << to;
    EXPECT_EQ(result.error(), error);
  }
  EXPECT_EQ(column(db(), "SELECT id FROM meetings ORDER BY id"), (std::vector<std::string>{"B", "D"}));
  EXPECT_FALSE(db().in_transaction());
}

// Accepted ids hold ASCII letters, digits, "-", "_" and ".", start with neither a dot nor a dash,
// and are at most 128 characters long. Separators, spaces, colons, percent signs and non-ASCII
// bytes are refused.
TEST(MeetingIdForm, OnlyIdsThatCannotLeaveAPathComponent) {
  const std::string longest(128, 'a'), too_long(129, 'a');
  const std::string_view taken[] = {"mtg-1734400000123456789", "conn-calendar-0123456789abcdef", "web-42", "A",
                                    "0f8fad5b-d9cb-469f-a165-70867728950e", "x.y_z", longest};
  for (auto id : taken) EXPECT_TRUE(store::is_meeting_id(id)) << id;
  const std::string_view refused[] = {"", ".", "..", "../x", "a/b", "a\\b", ".hidden", "-flag", "a b", "a\nb",
                                      "caf\xC3\xA9", "a%2Fb", "a:b", too_long};
  for (auto id : refused) EXPECT_FALSE(store::is_meeting_id(id)) << id;
}

TEST_F(Rekey, FailureHalfWayRollsEverythingBack) {
  add("A");
  refer_everywhere("A");
  // The trigger fires for each updated row, so it needs the automation_runs row that
  // refer_everywhere added. It stops the change part way, and the tables rewritten before it must
  // show A again.
  ASSERT_TRUE(db().execute_batch(
      "CREATE TEMP TRIGGER stuck BEFORE UPDATE ON automation_runs "
      "BEGIN SELECT RAISE(ABORT, 'runs locked'); END"));
  auto result = store::rekey_meeting(db(), "A", "B");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "rekey automation_runs: runs locked");
  for (auto [table, col] : kTables)
    EXPECT_EQ(column(db(), std::string("SELECT DISTINCT ") + col + " FROM " + table),
              std::vector<std::string>{"A"}) << table;
  EXPECT_EQ(column(db(), "SELECT id FROM meetings"), std::vector<std::string>{"A"});
  EXPECT_TRUE(store::list_meeting_id_aliases(db())->empty());
}

}  // namespace
