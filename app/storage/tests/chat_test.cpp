/*
 * Checks chat threads, which belong to a scope with an optional scope id, and their messages,
 * which belong to a thread id. Where order matters, rows are planted with SQL to fix their times
 * and ids, and the store then lists them. Appending works on both tables: it stores the message
 * and brings its thread to the front. A message does not need its thread to exist, but deleting a
 * thread takes its messages along.
 */
#include "storage/chat.hpp"

#include "record_fixture.hpp"

using store_test::column;

namespace {

class Chat : public store_test::RecordTest {
 protected:
  // Keeps the order of the listing, so tests can check the sorting as well. A failure is reported
  // and gives an empty vector.
  std::vector<std::string> thread_ids(std::string_view scope,
                                      std::optional<std::string_view> scope_id) {
    std::vector<std::string> out;
    auto threads = store::list_chat_threads(db(), scope, scope_id);
    EXPECT_TRUE(threads) << threads.error();
    if (threads)
      for (auto& t : *threads) out.push_back(t.id);
    return out;
  }
};

TEST_F(Chat, ThreadsAreListedByExactScope) {
  // The values are id, scope, scope id, title, creation time and update time.
  exec("INSERT INTO chat_threads VALUES('g','global',NULL,'',1,1),"
       "('m','meeting','mtg-1','',1,2),('m2','meeting','mtg-2','',1,3),"
       "('gx','global','x','',1,4)");
  // An absent scope id matches only threads stored without one. "gx" has the same scope but the id
  // "x", so it is left out.
  EXPECT_EQ(thread_ids("global", std::nullopt), std::vector<std::string>{"g"});
  EXPECT_EQ(thread_ids("meeting", "mtg-1"), std::vector<std::string>{"m"});
  EXPECT_EQ(thread_ids("meeting", std::nullopt), std::vector<std::string>{});
}

TEST_F(Chat, CreateAnswersTheRowWithNullScopeId) {
  auto thread = store::create_chat_thread(db(), "global", std::nullopt, "");
  ASSERT_TRUE(thread);
  EXPECT_TRUE(thread->id.starts_with("cht-"));
  EXPECT_EQ(thread->created_at, thread->updated_at);
  auto json = thread->to_json();
  EXPECT_EQ(json["scope_id"], Json());
  // The generated id cannot be compared, but it has to be the first key.
  EXPECT_EQ(json.dump().substr(0, 7), R"({"id":")");
}

TEST_F(Chat, AppendingBringsAThreadToTheFrontAndRenamingDoesNot) {
  // The planted update times 1 and 2 lie far in the past, so the append is sure to move "old"
  // ahead of "new".
  exec("INSERT INTO chat_threads VALUES('old','folder','p1','Old',1,1),"
       "('new','folder','p1','New',1,2)");
  EXPECT_EQ(thread_ids("folder", "p1"), (std::vector<std::string>{"new", "old"}));
  auto message = store::append_chat_message(db(), "old", "user", "Hi?");
  ASSERT_TRUE(message);
  EXPECT_EQ(thread_ids("folder", "p1"), (std::vector<std::string>{"old", "new"}));
  ASSERT_TRUE(store::rename_chat_thread(db(), "new", "Renamed"));
  ASSERT_TRUE(store::rename_chat_thread(db(), "unknown", "x"));
  // Had renaming changed the update time, "new" would be in front again. Renaming an unknown
  // thread succeeds without effect.
  EXPECT_EQ(thread_ids("folder", "p1"), (std::vector<std::string>{"old", "new"}));
}

TEST_F(Chat, MessagesOfOneMillisecondKeepTheirAppendOrder) {
  // Ids that sort the other way round, one shared time.
  exec("INSERT INTO chat_messages VALUES('chm-9','t','user','question',5),"
       "('chm-1','t','assistant','answer',5),('chm-0','t','user','earlier',4)");
  // Appends in such quick succession can fall into the same millisecond, so their order must not
  // rest on the time alone.
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(store::append_chat_message(db(), "t", i % 2 ? "assistant" : "user",
                                           std::to_string(i)));
  auto messages = store::list_chat_messages(db(), "t");
  ASSERT_TRUE(messages);
  std::vector<std::string> contents;
  for (auto& m : *messages) contents.push_back(m.content);
  std::vector<std::string> expected{"earlier", "question", "answer"};
  for (int i = 0; i < 20; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(contents, expected);
}

TEST_F(Chat, AppendingToAMissingThreadStoresTheMessage) {
  auto message = store::append_chat_message(db(), "nowhere", "user", "x");
  ASSERT_TRUE(message);
  // The id and time are taken from the message itself, so the other values and the key order can
  // be compared exactly.
  EXPECT_EQ(message->to_json().dump(),
            R"({"id":")" + message->id + R"(","thread_id":"nowhere","role":"user","content":"x",)"
            R"("created_at":)" + std::to_string(message->created_at) + "}");
  EXPECT_EQ(store::list_chat_messages(db(), "nowhere")->size(), 1u);
}

TEST_F(Chat, DeletingAThreadRemovesItsMessages) {
  auto thread = store::create_chat_thread(db(), "meeting", "m1", "Q");
  ASSERT_TRUE(thread);
  ASSERT_TRUE(store::append_chat_message(db(), thread->id, "user", "a"));
  // Belongs to another thread and must survive, which shows that the delete goes by thread id.
  ASSERT_TRUE(store::append_chat_message(db(), "other", "user", "b"));
  ASSERT_TRUE(store::delete_chat_thread(db(), thread->id));
  EXPECT_EQ(store::list_chat_messages(db(), thread->id)->size(), 0u);
  EXPECT_EQ(thread_ids("meeting", "m1"), std::vector<std::string>{});
  // Reads the table directly, to show that the messages are gone and not merely unlisted.
  EXPECT_EQ(column(db(), "SELECT content FROM chat_messages"), std::vector<std::string>{"b"});
}

}  // namespace
