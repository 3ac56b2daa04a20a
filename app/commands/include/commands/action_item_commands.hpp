// Action items (the tasks of meetings) and chat threads with their messages.
// Each command holds AppState's database lock for its work ("db poisoned")
// and answers the store's result or its error text unchanged. Only meeting
// ids are resolved through their aliases: an item's meeting id, and a chat
// scope id when the scope is exactly "meeting".
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "commands/app_state.hpp"
#include "commands/registry.hpp"
#include "storage/action_items.hpp"
#include "storage/chat.hpp"

namespace commands {

// With a meeting id that meeting's items, without one the items of all meetings.
[[nodiscard]] Result<std::vector<store::ActionItem>> list_action_items(const std::optional<std::string>& meeting_id,
                                                                       AppState& state);
[[nodiscard]] Result<store::ActionItem> add_action_item(const std::string& meeting_id, const std::string& title,
                                                        const std::optional<std::string>& assignee_name,
                                                        const std::optional<std::string>& assignee_uid,
                                                        const std::optional<std::string>& due,
                                                        const std::string& status, AppState& state);
// Every field is replaced.
[[nodiscard]] Result<store::ActionItem> update_action_item(const std::string& id, const std::string& title,
                                                           const std::optional<std::string>& assignee_name,
                                                           const std::optional<std::string>& assignee_uid,
                                                           const std::optional<std::string>& due,
                                                           const std::string& status, AppState& state);
[[nodiscard]] Status delete_action_item(const std::string& id, AppState& state);
// Replaces the meeting's "suggested" items; the user's own stay.
[[nodiscard]] Result<std::vector<store::ActionItem>> set_meeting_action_items(
    const std::string& meeting_id, const std::vector<store::NewActionItem>& items, AppState& state);

[[nodiscard]] Result<std::vector<store::ChatThreadRow>> list_chat_threads(const std::string& scope,
                                                                          const std::optional<std::string>& scope_id,
                                                                          AppState& state);
[[nodiscard]] Result<store::ChatThreadRow> create_chat_thread(const std::string& scope,
                                                              const std::optional<std::string>& scope_id,
                                                              const std::string& title, AppState& state);
[[nodiscard]] Status rename_chat_thread(const std::string& id, const std::string& title, AppState& state);
[[nodiscard]] Status delete_chat_thread(const std::string& id, AppState& state);
[[nodiscard]] Result<std::vector<store::ChatMessageRow>> list_chat_messages(const std::string& thread_id,
                                                                            AppState& state);
[[nodiscard]] Result<store::ChatMessageRow> append_chat_message(const std::string& thread_id,
                                                                const std::string& role,
                                                                const std::string& content, AppState& state);

void register_action_item_commands(CommandTable& table);

}  // namespace commands
