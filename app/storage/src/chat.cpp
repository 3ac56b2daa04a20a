// Chat threads (`chat_threads`) and messages (`chat_messages`).
#include "storage/chat.hpp"

#include "record_util.hpp"
#include "storage/ids.hpp"

namespace store {

// Stores chat threads and their messages and turns both into JSON. A thread belongs to a scope
// and, optionally, to an id within it. Appending a message also moves the thread's updated_at, and
// the thread list is sorted by that time, so the thread used last comes first.
Json ChatThreadRow::to_json() const {
  return Json{{"id", id},       {"scope", scope},           {"scope_id", rec::or_null(scope_id)},
              {"title", title}, {"created_at", created_at}, {"updated_at", updated_at}};
}

Json ChatMessageRow::to_json() const {
  return Json{{"id", id},
              {"thread_id", thread_id},
              {"role", role},
              {"content", content},
              {"created_at", created_at}};
}

Result<ChatThreadRow> create_chat_thread(Database& db, std::string_view scope,
                                         std::optional<std::string_view> scope_id,
                                         std::string_view title) {
  ChatThreadRow row;
  row.id = gen_id("cht");
  row.scope = scope;
  if (scope_id) row.scope_id = std::string(*scope_id);
  row.title = title;
  // One clock reading serves both times, and the SQL uses ?5 twice, so a new thread starts with
  // equal values.
  row.created_at = row.updated_at = now_millis();
  TRY(db.execute(
      "INSERT INTO chat_threads(id,scope,scope_id,title,created_at,updated_at) "
      "VALUES(?1,?2,?3,?4,?5,?5)",
      row.id, row.scope, row.scope_id, row.title, row.created_at));
  return row;
}

Status rename_chat_thread(Database& db, std::string_view thread_id, std::string_view title) {
  // Leaves updated_at alone, so a new title does not move the thread in the list. An unknown id
  // changes nothing and still succeeds.
  TRY(db.execute("UPDATE chat_threads SET title=?1 WHERE id=?2", title, thread_id));
  return {};
}

Status delete_chat_thread(Database& db, std::string_view thread_id) {
  // Messages go first. If the second statement fails, an empty thread is left that can be deleted
  // again, not messages without a thread.
  TRY(db.execute("DELETE FROM chat_messages WHERE thread_id=?1", thread_id));
  TRY(db.execute("DELETE FROM chat_threads WHERE id=?1", thread_id));
  return {};
}

Result<std::vector<ChatThreadRow>> list_chat_threads(Database& db, std::string_view scope,
                                                     std::optional<std::string_view> scope_id) {
  // IS is needed because "scope_id = NULL" is never true in SQL. With IS, a null parameter finds
  // the threads that have no scope_id, and a text finds its exact match.
  auto stmt = TRY(db.prepare(
      "SELECT id,scope,scope_id,title,created_at,updated_at FROM chat_threads "
      "WHERE scope=?1 AND scope_id IS ?2 ORDER BY updated_at DESC"));
  stmt.bind(1, scope);
  // No scope_id does not mean all threads of the scope, only those stored without one.
  if (scope_id) stmt.bind(2, *scope_id);
  else stmt.bind(2, std::nullopt);
  std::vector<ChatThreadRow> rows;
  while (TRY(stmt.step()))
    rows.push_back({stmt.text(0), stmt.text(1), stmt.optional_text(2), stmt.text(3),
                    stmt.integer(4), stmt.integer(5)});
  return rows;
}

Result<ChatMessageRow> append_chat_message(Database& db, std::string_view thread_id,
                                           std::string_view role, std::string_view content) {
  // The fields are filled by position, so their order has to follow the struct: id, thread, role,
  // content, time.
  ChatMessageRow row{gen_id("chm"), std::string(thread_id), std::string(role),
                     std::string(content), now_millis()};
  TRY(db.execute(
      "INSERT INTO chat_messages(id,thread_id,role,content,created_at) VALUES(?1,?2,?3,?4,?5)",
      row.id, row.thread_id, row.role, row.content, row.created_at));
  // Reuses the time of the message, so the thread's updated_at equals the created_at of the
  // message just added.
  TRY(db.execute("UPDATE chat_threads SET updated_at=?1 WHERE id=?2", row.created_at, thread_id));
  return row;
}

Result<std::vector<ChatMessageRow>> list_chat_messages(Database& db, std::string_view thread_id) {
  // The row id breaks ties: a question and its answer stored within one
  // millisecond must come back in the order they were appended.
  auto stmt = TRY(db.prepare(
      "SELECT id,thread_id,role,content,created_at FROM chat_messages WHERE thread_id=?1 "
      "ORDER BY created_at, rowid"));
  stmt.bind(1, thread_id);
  std::vector<ChatMessageRow> rows;
  while (TRY(stmt.step()))
    rows.push_back(
        {stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.integer(4)});
  return rows;
}

}  // namespace store
