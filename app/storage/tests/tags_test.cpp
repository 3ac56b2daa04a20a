/*
 * Runs the store's tag functions against a real database and checks both what they answer and what
 * they leave in the tables. Tags are saved first, linked to meetings by id, and then listed,
 * replaced or deleted, with raw SQL reading the rows back. Several queries have no WHERE clause,
 * so they count on the test having planted the rows itself. The last test needs no database and
 * covers reading a tag from JSON.
 */
#include "storage/tags.hpp"

#include "record_fixture.hpp"

using store_test::column;
using store_test::scalar;

namespace {

class Tags : public store_test::RecordTest {};

TEST_F(Tags, SaveNewTwiceMakesTwoTagsAndResaveRenamesKeepingCreatedAt) {
  auto a = store::save_tag(db(), {"", "Sales", "#ff0000", 0});
  // An empty id asks for a new tag, so the same name and colour give a second row with its own id:
  // names are not unique.
  auto b = store::save_tag(db(), {"", "Sales", "#ff0000", 0});
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->id, b->id);
  EXPECT_TRUE(a->id.starts_with("tag-"));
  EXPECT_GT(a->created_at, 0);

  auto renamed = *a;
  renamed.name = "Deals";
  renamed.color = "#00ff00";
  renamed.created_at = 5;  // the answer echoes it; the stored time stays
  auto saved = store::save_tag(db(), renamed);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->created_at, 5);
  // Read from the table, because the answer merely echoes the record passed in and would look
  // right even if nothing was stored.
  EXPECT_EQ(scalar(db(), "SELECT name || ' ' || color FROM tags WHERE id='" + a->id + "'"),
            "Deals #00ff00");
  EXPECT_EQ(scalar(db(), "SELECT created_at FROM tags WHERE id='" + a->id + "'"),
            std::to_string(a->created_at));
}

TEST_F(Tags, SaveWithUnknownIdInsertsWithItsOwnTime) {
  // A filled id that is not in the table is inserted as given, and its time 0 is kept. With an
  // empty id, as in the test above, the same 0 is replaced by a real time.
  ASSERT_TRUE(store::save_tag(db(), {"tag-x", "X", "#7c6cf5", 0}));
  auto tags = store::list_tags(db());
  ASSERT_TRUE(tags);
  ASSERT_EQ(tags->size(), 1u);
  EXPECT_EQ(tags->at(0).to_json().dump(),
            R"({"id":"tag-x","name":"X","color":"#7c6cf5","created_at":0})");
}

TEST_F(Tags, ListIsOldestFirst) {
  // The later time is saved first, so a list in insertion order would fail.
  ASSERT_TRUE(store::save_tag(db(), {"t2", "B", "#1", 20}));
  ASSERT_TRUE(store::save_tag(db(), {"t1", "A", "#1", 10}));
  auto tags = store::list_tags(db());
  ASSERT_TRUE(tags);
  ASSERT_EQ(tags->size(), 2u);
  EXPECT_EQ(tags->at(0).id, "t1");
  EXPECT_EQ(tags->at(1).id, "t2");
}

TEST_F(Tags, AddingALinkTwiceAnswersTrueThenFalseAndKeepsTheFirst) {
  EXPECT_EQ(store::add_meeting_tag(db(), "m1", "t1", "manual"), true);
  // A repeated link is a success that answers false, not an error, and the "ai" of the second call
  // must not overwrite "manual".
  EXPECT_EQ(store::add_meeting_tag(db(), "m1", "t1", "ai"), false);
  EXPECT_EQ(scalar(db(), "SELECT added_by FROM meeting_tags"), "manual");
}

TEST_F(Tags, SetReplacesTheWholeSetOnceEachInGivenOrder) {
  ASSERT_TRUE(store::add_meeting_tag(db(), "m1", "old", "manual"));
  ASSERT_TRUE(store::add_meeting_tag(db(), "m2", "other", "manual"));
  // The second "c" is dropped and the first keeps its place, so c, a, c, b is read back as c, a, b
  // and not in alphabetical order.
  ASSERT_TRUE(store::set_meeting_tags(db(), "m1", {"c", "a", "c", "b"}, "rule"));
  EXPECT_EQ(store::get_meeting_tags(db(), "m1"), (std::vector<std::string>{"c", "a", "b"}));
  // DISTINCT folds the three links into one value, which shows that they all carry the new source.
  EXPECT_EQ(column(db(), "SELECT DISTINCT added_by FROM meeting_tags WHERE meeting_id='m1'"),
            std::vector<std::string>{"rule"});

  // An empty list clears the meeting's links, and the link of m2 must survive that.
  ASSERT_TRUE(store::set_meeting_tags(db(), "m1", {}, "manual"));
  EXPECT_EQ(store::get_meeting_tags(db(), "m1"), std::vector<std::string>{});
  EXPECT_EQ(store::get_meeting_tags(db(), "m2"), std::vector<std::string>{"other"});
}

TEST_F(Tags, SetThatFailsPartWayChangesNothing) {
  ASSERT_TRUE(store::set_meeting_tags(db(), "m1", {"a", "b"}, "manual"));
  fail_inserts_when("meeting_tags", "tag_id", "bad");
  // "c" stands before the failing "bad", so replacing the links without a transaction would lose a
  // and b or leave c behind.
  auto result = store::set_meeting_tags(db(), "m1", {"c", "bad"}, "manual");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "boom");
  EXPECT_EQ(store::get_meeting_tags(db(), "m1"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Tags, DeleteRemovesLinksAutomationAndRunsButNotMeetings) {
  plant_meeting("m1", "Standup");
  ASSERT_TRUE(store::save_tag(db(), {"t1", "A", "#1", 1}));
  ASSERT_TRUE(store::save_tag(db(), {"t2", "B", "#1", 2}));
  ASSERT_TRUE(store::add_meeting_tag(db(), "m1", "t1", "manual"));
  ASSERT_TRUE(store::add_meeting_tag(db(), "m1", "t2", "manual"));
  // Both tags get a row in each table, so a delete that forgot to filter by tag would also remove
  // those of t2.
  exec("INSERT INTO automations(tag_id,updated_at) VALUES('t1',1),('t2',1);"
       "INSERT INTO automation_runs VALUES('m1','t1','move','done',NULL,'desktop',1),"
       "('m1','t2','move','done',NULL,'desktop',1)");

  ASSERT_TRUE(store::delete_tag(db(), "t1"));
  // Deleting an id that no tag has counts as success.
  ASSERT_TRUE(store::delete_tag(db(), "never-existed"));
  EXPECT_EQ(column(db(), "SELECT id FROM tags"), std::vector<std::string>{"t2"});
  EXPECT_EQ(column(db(), "SELECT tag_id FROM meeting_tags"), std::vector<std::string>{"t2"});
  EXPECT_EQ(column(db(), "SELECT tag_id FROM automations"), std::vector<std::string>{"t2"});
  EXPECT_EQ(column(db(), "SELECT tag_id FROM automation_runs"), std::vector<std::string>{"t2"});
  EXPECT_EQ(scalar(db(), "SELECT title FROM meetings"), "Standup");
}

TEST_F(Tags, LinksOfADeletedMeetingStayListed) {
  // No meeting "gone" is planted here, so a listing that joined on meetings would lose this link.
  ASSERT_TRUE(store::add_meeting_tag(db(), "gone", "t1", "ai"));
  auto links = store::list_meeting_tags(db());
  ASSERT_TRUE(links);
  ASSERT_EQ(links->size(), 1u);
  EXPECT_EQ(links->at(0).to_json().dump(),
            R"({"meeting_id":"gone","tag_id":"t1","added_by":"ai"})");
}

TEST(TagJson, ReadingRefusesIncompleteOrMistypedRecords) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"id":"","name":"A","color":"#1"})", "missing field `created_at`"},
      {R"({"id":"","name":5,"color":"#1","created_at":0})",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":"","name":"A","color":"#1","created_at":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"("tag")", "invalid type: string \"tag\", expected struct Tag"},
  };
  for (const auto& c : cases) {
    auto parsed = core::json::parse(c.json);
    // The text must parse as JSON first, so that the refusal checked below comes from the record
    // and not from the syntax.
    ASSERT_TRUE(parsed) << c.json;
    auto tag = store::Tag::from_json(*parsed);
    ASSERT_FALSE(tag) << c.json;
    EXPECT_EQ(tag.error(), c.error) << c.json;
  }
  // Unknown keys are ignored, and an empty id is accepted because that is how a new tag is passed.
  auto ok = store::Tag::from_json(*core::json::parse(
      R"({"id":"","name":"A","color":"#1","created_at":0,"extra":true})"));
  EXPECT_TRUE(ok);
}

}  // namespace
