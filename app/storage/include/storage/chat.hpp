// Chat threads and their messages. A thread belongs to a scope: a kind
// ("meeting", "folder", "global" in the UI) and an optional id of the scoped
// object. Storage accepts any text for scopes and roles.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "storage/database.hpp"

namespace store {

struct ChatThreadRow {
  std::string id;
  std::string scope;
  std::optional<std::string> scope_id;
  std::string title;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;  // time of the last appended message

  Json to_json() const;
};

struct ChatMessageRow {
  std::string id;
  std::string thread_id;
  std::string role;
  std::string content;
  std::int64_t created_at = 0;

  Json to_json() const;
};

[[nodiscard]] Result<ChatThreadRow> create_chat_thread(Database& db, std::string_view scope,
                                                       std::optional<std::string_view> scope_id,
                                                       std::string_view title);
[[nodiscard]] Status rename_chat_thread(Database& db, std::string_view thread_id,
                                        std::string_view title);
// Deletes the messages, then the thread.
[[nodiscard]] Status delete_chat_thread(Database& db, std::string_view thread_id);
// Threads of exactly this scope and scope id (none matches only threads
// without one), most recently active first.
[[nodiscard]] Result<std::vector<ChatThreadRow>> list_chat_threads(
    Database& db, std::string_view scope, std::optional<std::string_view> scope_id);
// Stores the message and marks the thread active now.
[[nodiscard]] Result<ChatMessageRow> append_chat_message(Database& db, std::string_view thread_id,
                                                         std::string_view role,
                                                         std::string_view content);
// Oldest first; messages of one millisecond in the order they were appended.
[[nodiscard]] Result<std::vector<ChatMessageRow>> list_chat_messages(Database& db,
                                                                     std::string_view thread_id);

}  // namespace store
