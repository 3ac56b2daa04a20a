// Action item and chat commands through the dispatcher.
#include "commands/action_item_commands.hpp"

#include "library_fixture.hpp"

namespace commands::testing {
namespace {

using ActionItemCommands = LibraryCommands;

// Runs the action item, chat and settings commands by name with JSON arguments, as the UI would,
// and checks the JSON or error text that comes back. The fixture's ok expects success and returns
// the value, error expects a failure and returns its text, and count looks at the tables directly.
// rekeyed_meeting supplies an old and a new id for one meeting, which shows where ids are resolved
// and where they pass through unchanged.
TEST_F(ActionItemCommands, ItemsOfAMeetingFollowItsAliases) {
  auto [old_id, new_id] = rekeyed_meeting("Planning");
  std::string other = save_meeting("Other")["id"];

  Json added = ok("add_action_item", {{"meetingId", old_id}, {"title", "Send deck"}, {"status", "open"}});
  // The item was added under the old id but is stored and answered under the new one.
  EXPECT_EQ(added["meeting_id"], new_id);
  // Optional arguments left out come back as null, not as missing keys or empty strings.
  EXPECT_EQ(added["assignee_name"], nullptr);
  EXPECT_EQ(added["due"], nullptr);
  ok("add_action_item", {{"meetingId", other}, {"title", "Book room"}, {"assigneeName", nullptr},
                         {"assigneeUid", "u1"}, {"due", "2026-01-02"}, {"status", "open"}});

  EXPECT_EQ(ok("list_action_items").size(), 2u);
  // An explicit null filter means the same as no filter: the items of both meetings.
  EXPECT_EQ(ok("list_action_items", {{"meetingId", nullptr}}).size(), 2u);
  // Filtering by the old id finds the item stored under the new one, and leaves out the other
  // meeting's.
  Json mine = ok("list_action_items", {{"meetingId", old_id}});
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["title"], "Send deck");

  std::string id = added["id"];
  Json updated = ok("update_action_item", {{"id", id}, {"title", "Send the deck"}, {"assigneeName", "Ana"},
                                           {"status", "done"}});
  EXPECT_EQ(updated["title"], "Send the deck");
  EXPECT_EQ(updated["assignee_name"], "Ana");
  EXPECT_EQ(updated["status"], "done");
  // A command without a result answers null.
  EXPECT_EQ(ok("delete_action_item", {{"id", id}}), nullptr);
  EXPECT_EQ(ok("list_action_items", {{"meetingId", new_id}}), Json::array());
}

// Null is refused while the arguments are converted, with the "invalid args" prefix; an empty
// title is a valid string and is refused later, by the command's own text.
TEST_F(ActionItemCommands, BadItemArgumentsStoreNothing) {
  std::string meeting = save_meeting("Items")["id"];
  std::vector<Failing> cases = {
      {"add_action_item", {{"meetingId", meeting}, {"title", nullptr}, {"status", "open"}},
       "invalid args `title` for command `add_action_item`: invalid type: null, expected a string"},
      {"add_action_item", {{"meetingId", meeting}, {"title", "x"}, {"status", nullptr}},
       "invalid args `status` for command `add_action_item`: invalid type: null, expected a string"},
      {"add_action_item", {{"meetingId", meeting}, {"title", ""}, {"status", "open"}}, "action item title is required"},
      {"set_meeting_action_items", {{"meetingId", meeting}, {"items", Json::array({{{"title", "ok"}}, "no"})}},
       "invalid args `items` for command `set_meeting_action_items`: invalid type: string \"no\", expected struct "
       "NewActionItem"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.text) << c.args.dump();
  // In the last case the first array element was valid. It is not stored either, because the whole
  // list must convert before the command runs.
  EXPECT_EQ(count("SELECT COUNT(*) FROM action_items"), 0);
}

// A new set of suggestions replaces the earlier suggestions of that meeting and leaves items added
// by hand alone.
TEST_F(ActionItemCommands, SuggestedItemsAreReplacedAsASet) {
  auto [old_id, new_id] = rekeyed_meeting("Suggestions");
  ok("add_action_item", {{"meetingId", new_id}, {"title", "Mine"}, {"status", "open"}});
  Json first = ok("set_meeting_action_items",
                  {{"meetingId", old_id}, {"items", Json::array({{{"title", "A"}}, {{"title", "B"}, {"due", "x"}}})}});
  // One item added by hand plus the suggestions A and B.
  EXPECT_EQ(first.size(), 3u);
  Json second = ok("set_meeting_action_items", {{"meetingId", old_id}, {"items", Json::array({{{"title", "C"}}})}});
  // A and B are gone: the item added by hand plus C makes two.
  ASSERT_EQ(second.size(), 2u);
  // A multiset ignores the order of the answer but would still show a duplicate title.
  std::multiset<std::string> titles;
  for (const auto& item : second) titles.insert(item["title"].get<std::string>());
  EXPECT_EQ(titles, (std::multiset<std::string>{"C", "Mine"}));
  // Items set this way get the status "suggested" and are stored under the new id, though the call
  // used the old one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM action_items WHERE status='suggested' AND meeting_id='" + new_id + "'"), 1);
}

// Only the exact scope "meeting" has its id resolved, and the same rule must hold for creating and
// listing, or a thread could be created and then not found.
TEST_F(ActionItemCommands, ChatScopeIdIsResolvedOnlyForMeetingScope) {
  auto [old_id, new_id] = rekeyed_meeting("Chatty");
  Json thread = ok("create_chat_thread", {{"scope", "meeting"}, {"scopeId", old_id}, {"title", "Q"}});
  EXPECT_EQ(thread["scope_id"], new_id);
  // Another letter case is another scope: the id goes through as given.
  Json upper = ok("create_chat_thread", {{"scope", "Meeting"}, {"scopeId", old_id}, {"title", "Q2"}});
  EXPECT_EQ(upper["scope_id"], old_id);
  // The same id under a folder scope is not a meeting id, so it stays as given.
  Json folder = ok("create_chat_thread", {{"scope", "folder"}, {"scopeId", old_id}, {"title", "F"}});
  EXPECT_EQ(folder["scope_id"], old_id);
  // Meeting scope without an id has nothing to resolve and stays null.
  Json global = ok("create_chat_thread", {{"scope", "meeting"}, {"scopeId", nullptr}, {"title", "G"}});
  EXPECT_EQ(global["scope_id"], nullptr);

  // Each row lists the threads one filter must return. Both ids find the "meeting" thread, while
  // "Meeting" with the new id finds nothing, because that thread kept the old id. Leaving out the
  // id selects the thread whose scope id is null, not all threads.
  struct Listing {
    Json args;
    Json ids;
  } listings[] = {
      {{{"scope", "meeting"}, {"scopeId", old_id}}, Json::array({thread["id"]})},
      {{{"scope", "meeting"}, {"scopeId", new_id}}, Json::array({thread["id"]})},
      {{{"scope", "Meeting"}, {"scopeId", old_id}}, Json::array({upper["id"]})},
      {{{"scope", "Meeting"}, {"scopeId", new_id}}, Json::array()},
      {{{"scope", "folder"}, {"scopeId", old_id}}, Json::array({folder["id"]})},
      {{{"scope", "meeting"}}, Json::array({global["id"]})},
  };
  for (const auto& l : listings) {
    Json ids = Json::array();
    for (const auto& t : ok("list_chat_threads", l.args)) ids.push_back(t["id"]);
    // Comparing whole arrays also catches a thread that leaks in from another scope.
    EXPECT_EQ(ids, l.ids) << l.args.dump();
  }
}

TEST_F(ActionItemCommands, ThreadsAndMessages) {
  std::string id = ok("create_chat_thread", {{"scope", "global"}, {"title", "Ideas"}})["id"];
  EXPECT_EQ(ok("rename_chat_thread", {{"id", id}, {"title", "Plans"}}), nullptr);
  Json message = ok("append_chat_message", {{"threadId", id}, {"role", "user"}, {"content", "hi"}});
  EXPECT_EQ(message["thread_id"], id);
  ok("append_chat_message", {{"threadId", id}, {"role", "assistant"}, {"content", "hello"}});
  Json messages = ok("list_chat_messages", {{"threadId", id}});
  ASSERT_EQ(messages.size(), 2u);
  // Messages come back in the order they were appended.
  EXPECT_EQ(messages[0]["content"], "hi");
  EXPECT_EQ(messages[1]["role"], "assistant");
  Json threads = ok("list_chat_threads", {{"scope", "global"}});
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0]["title"], "Plans");
  EXPECT_EQ(ok("delete_chat_thread", {{"id", id}}), nullptr);
  EXPECT_EQ(ok("list_chat_messages", {{"threadId", id}}), Json::array());
  // Deleting the thread must remove its messages too; the empty listing above would not show rows
  // left behind in the table.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages"), 0);
}

// The arguments are well formed, so conversion passes and the lock is the first thing to fail. The
// ids name nothing stored, which shows that the lock error comes before any lookup.
TEST_F(ActionItemCommands, PoisonedLockTexts) {
  poison_db();
  std::vector<Failing> cases = {
      {"list_action_items", {}, "db poisoned"},
      {"add_action_item", {{"meetingId", "m"}, {"title", "t"}, {"status", "open"}}, "db poisoned"},
      {"update_action_item", {{"id", "i"}, {"title", "t"}, {"status", "open"}}, "db poisoned"},
      {"delete_action_item", {{"id", "i"}}, "db poisoned"},
      {"set_meeting_action_items", {{"meetingId", "m"}, {"items", Json::array()}}, "db poisoned"},
      {"get_task_stages", {}, "db poisoned"},
      {"set_task_stages", {{"json", "[]"}}, "db poisoned"},
      {"get_notification_prefs", {}, "db poisoned"},
      {"set_notification_prefs", {{"json", "{}"}}, "db poisoned"},
      {"list_chat_threads", {{"scope", "meeting"}}, "db poisoned"},
      {"create_chat_thread", {{"scope", "meeting"}, {"title", "t"}}, "db poisoned"},
      {"rename_chat_thread", {{"id", "c"}, {"title", "t"}}, "db poisoned"},
      {"delete_chat_thread", {{"id", "c"}}, "db poisoned"},
      {"list_chat_messages", {{"threadId", "c"}}, "db poisoned"},
      {"append_chat_message", {{"threadId", "c"}, {"role", "user"}, {"content", "x"}}, "db poisoned"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.text) << c.command;
}

}  // namespace
}  // namespace commands::testing
