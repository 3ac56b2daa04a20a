/*
 * Exercises the store's action items against the fixture's database: adding, updating, listing,
 * deleting and replacing suggested items in bulk. A test calls the store, then checks the returned
 * record, the error text or the list read back as "title/status" strings. The rules differ by
 * entry point: adding refuses the reserved status that updating accepts, and replacement goes by
 * the status an item has at that moment. The last test needs no database and checks only how
 * proposals are read from JSON.
 */
#include "storage/action_items.hpp"

#include "record_fixture.hpp"

using store_test::column;

namespace {

class ActionItems : public store_test::RecordTest {
 protected:
  // Joins title and status in the order the store lists them, so one comparison covers order and
  // content. A failed listing is reported and gives an empty vector, and the calling test goes on.
  std::vector<std::string> titles(std::string_view meeting_id) {
    std::vector<std::string> out;
    auto items = store::list_action_items(db(), meeting_id);
    EXPECT_TRUE(items) << items.error();
    if (items)
      for (auto& item : *items) out.push_back(item.title + "/" + item.status);
    return out;
  }
};

// Leaves the three optional texts absent. In an update that is not neutral: absent values clear
// the stored ones.
store::ActionItemFields fields(std::string title, std::string status) {
  return {std::move(title), std::nullopt, std::nullopt, std::nullopt, std::move(status)};
}

TEST_F(ActionItems, AddRefusesMissingTitleAndReservedStatus) {
  struct Case {
    const char* title;
    const char* status;
    const char* error;
  } cases[] = {
      {"Send deck", "suggested", "invalid action item status: suggested"},
      {"Send deck", "  suggested ", "invalid action item status: suggested"},
      {"Send deck", "   ", "invalid action item status: "},
      {"Send deck", "", "invalid action item status: "},
      {"   ", "todo", "action item title is required"},
  };
  // The status is trimmed before it is checked and quoted: "  suggested " gives the same error
  // text as "suggested", and three blanks give a text with nothing after the colon.
  for (const auto& c : cases) {
    auto added = store::add_action_item(db(), "m1", fields(c.title, c.status));
    ASSERT_FALSE(added) << c.title << "|" << c.status;
    EXPECT_EQ(added.error(), c.error);
  }
  // Every refusal has to come before the insert, so the table is still empty after the loop.
  EXPECT_EQ(column(db(), "SELECT id FROM action_items"), std::vector<std::string>{});
}

TEST_F(ActionItems, AddTrimsTitleAndStatusButNotTheOptionalTexts) {
  plant_meeting("m1", "Planning", "proj-1");
  // The initialisers are title, assignee name, assignee uid, due and status, in that order.
  store::ActionItemFields f{"  Send deck ", " Ann ", "u1", " Friday ", " todo "};
  auto item = store::add_action_item(db(), "m1", f);
  ASSERT_TRUE(item) << item.error();
  EXPECT_TRUE(item->id.starts_with("act-"));
  EXPECT_EQ(item->created_at, item->updated_at);
  auto json = item->to_json();
  // The id and the times change from run to run. Without them the rest can be compared as text,
  // which also pins the order of the keys.
  json.erase("id");
  json.erase("created_at");
  json.erase("updated_at");
  EXPECT_EQ(json.dump(),
            R"({"meeting_id":"m1","title":"Send deck","assignee_name":" Ann ","assignee_uid":"u1",)"
            R"("status":"todo","due":" Friday ","meeting_title":"Planning","project_id":"proj-1"})");
}

TEST_F(ActionItems, UpdateAcceptsAnyStatusAndClearsAbsentValues) {
  store::ActionItemFields f{"Send deck", "Ann", "u1", "Friday", "todo"};
  auto item = store::add_action_item(db(), "m1", f);
  ASSERT_TRUE(item);

  // A blank title, which adding refuses, is accepted here and stored as "".
  auto updated = store::update_action_item(db(), item->id, fields("   ", "suggested"));
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(updated->title, "");
  EXPECT_EQ(updated->status, "suggested");
  EXPECT_EQ(updated->assignee_name, std::nullopt);
  EXPECT_EQ(updated->due, std::nullopt);
  EXPECT_EQ(updated->created_at, item->created_at);

  // A blank status is refused here too, but with a different text from the one adding gives.
  auto empty_status = store::update_action_item(db(), item->id, fields("x", "  "));
  ASSERT_FALSE(empty_status);
  EXPECT_EQ(empty_status.error(), "action item status is required");

  // An unknown id is an error for an update, whereas deleting one succeeds.
  auto unknown = store::update_action_item(db(), "act-none", fields("x", "todo"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Query returned no rows");
}

// Replacement removes the items whose status is exactly "suggested" and inserts the new proposals.
// "Suggested" with a capital is another status, so the hand-made item passes the check in adding
// and survives each replacement.
TEST_F(ActionItems, ReplacingProposalsKeepsEveryItemTheUserOwns) {
  auto kept = store::add_action_item(db(), "m1", fields("Hand-made", "Suggested"));
  ASSERT_TRUE(kept);
  auto first = store::replace_suggested_action_items(
      db(), "m1", {{"  One ", std::nullopt, std::nullopt, std::nullopt}, {"Two", "Bo", {}, {}}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(titles("m1"), (std::vector<std::string>{"Hand-made/Suggested", "One/suggested",
                                                    "Two/suggested"}));

  // One proposal taken over by the user, then put back to "suggested".
  auto items = *first;
  // The replacement returns the meeting's whole list, not just the proposals: index 0 is the
  // hand-made item, 1 is One and 2 is Two.
  ASSERT_TRUE(store::update_action_item(db(), items[1].id, fields("One", "done")));
  ASSERT_TRUE(store::update_action_item(db(), items[2].id, fields("Two", "done")));
  ASSERT_TRUE(store::update_action_item(db(), items[2].id, fields("Two", "suggested")));

  auto second = store::replace_suggested_action_items(db(), "m1", {{"Three", {}, {}, {}}});
  ASSERT_TRUE(second);
  EXPECT_EQ(titles("m1"),
            (std::vector<std::string>{"Hand-made/Suggested", "One/done", "Three/suggested"}));

  auto emptied = store::replace_suggested_action_items(db(), "m1", {});
  ASSERT_TRUE(emptied);
  // An empty proposal list still clears the old proposals: Three goes, Hand-made and One stay.
  EXPECT_EQ(emptied->size(), 2u);
}

TEST_F(ActionItems, ReplacementThatFailsPartWayChangesNothing) {
  ASSERT_TRUE(store::replace_suggested_action_items(db(), "m1", {{"Old", {}, {}, {}}}));
  // The failing title is the second proposal, so the error strikes after the replacement has
  // begun.
  fail_inserts_when("action_items", "title", "bad");
  auto result = store::replace_suggested_action_items(
      db(), "m1", {{"New", {}, {}, {}}, {"bad", {}, {}, {}}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "boom");
  // Old is back and New is absent, so the removal and the inserts must take effect together or not
  // at all.
  EXPECT_EQ(titles("m1"), std::vector<std::string>{"Old/suggested"});
}

TEST_F(ActionItems, ListingAllIncludesItemsOfMissingMeetings) {
  plant_meeting("m1", "Planning");
  ASSERT_TRUE(store::add_action_item(db(), "m1", fields("A", "todo")));
  // No meeting "ghost" is planted. Adding does not need one, and the listing must not drop the
  // item for lack of a match: it gets an empty meeting title and a null project.
  ASSERT_TRUE(store::add_action_item(db(), "ghost", fields("B", "todo")));
  auto all = store::list_action_items(db(), std::nullopt);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(all->at(1).meeting_title, "");
  EXPECT_EQ(all->at(1).to_json()["project_id"], Json());
  EXPECT_EQ(all->at(0).meeting_title, "Planning");

  ASSERT_TRUE(store::delete_action_item(db(), all->at(0).id));
  ASSERT_TRUE(store::delete_action_item(db(), "act-unknown"));
  EXPECT_EQ(store::list_action_items(db(), std::nullopt)->size(), 1u);
}

TEST(NewActionItemJson, OptionalTextsAcceptNullButNotOtherTypes) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {R"({"title":"A","assignee_name":null,"other":1})", nullptr},
      {R"({"assignee_name":"Bo"})", "missing field `title`"},
      {R"({"title":"A","due":5})", "invalid type: integer `5`, expected a string"},
      {R"([1])", "invalid type: integer `1`, expected struct NewActionItem"},
  };
  for (const auto& c : cases) {
    auto parsed = core::json::parse(c.json);
    ASSERT_TRUE(parsed);
    // A single object is wrapped in an array so that each case decodes as a list. The [1] case
    // goes in as it is and fails on its element.
    auto list = core::json::decode<std::vector<store::NewActionItem>>(
        parsed->is_array() ? *parsed : Json::array({*parsed}));
    if (!c.error) {
      ASSERT_TRUE(list) << list.error();
      EXPECT_EQ(list->at(0).assignee_name, std::nullopt);
    } else {
      ASSERT_FALSE(list) << c.json;
      EXPECT_EQ(list.error(), c.error);
    }
  }
  // A repeated key is refused by the parser itself, before any decoding into a record.
  EXPECT_EQ(core::json::parse(R"([{"title":"A","title":"B"}])").error(),
            "duplicate field `title`");
}

}  // namespace
