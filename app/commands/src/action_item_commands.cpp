// Action item and chat commands: lock, resolve meeting ids, one store call.
#include "commands/action_item_commands.hpp"

#include "storage/meeting_identity.hpp"

namespace commands {
namespace {

// A chat scope id names a meeting only under the scope "meeting", written
// exactly so; any other scope id is the UI's own and goes through unchanged.
std::optional<std::string> chat_scope_id(store::Database& db, const std::string& scope,
                                         const std::optional<std::string>& scope_id) {
  // The comparison is exact, so "Meeting" would skip the lookup. The presence test comes first
  // because the resolver needs a text; an absent id falls to the next line and stays absent under
  // the "meeting" scope too.
  if (scope_id && scope == "meeting") return store::resolve_meeting_id(db, *scope_id);
  return scope_id;
}

// The result borrows the characters of `text`, so the optional must outlive the store call;
// callers keep the resolved id in a local for that reason. A present but empty string stays a
// present, empty view, distinct from nullopt.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

Result<std::vector<store::ActionItem>> list_action_items(const std::optional<std::string>& meeting_id,
                                                         AppState& state) {
  // `db` holds the lock until the function returns, so the alias lookup and the listing run under
  // one hold. A failed lock leaves here through TRY.
  auto db = TRY(state.lock_db());
  // Without a meeting id there is no alias to resolve, and nullopt goes to the store in place of
  // one.
  if (!meeting_id) return store::list_action_items(*db, std::nullopt);
  auto id = store::resolve_meeting_id(*db, *meeting_id);
  return store::list_action_items(*db, std::string_view(id));
}

Result<store::ActionItem> add_action_item(const std::string& meeting_id, const std::string& title,
                                          const std::optional<std::string>& assignee_name,
                                          const std::optional<std::string>& assignee_uid,
                                          const std::optional<std::string>& due, const std::string& status,
                                          AppState& state) {
  auto db = TRY(state.lock_db());
  // The braces fill the store's item by position. Assignee name, uid and due share one type, so
  // swapping them would still compile and put values in the wrong fields.
  return store::add_action_item(*db, store::resolve_meeting_id(*db, meeting_id),
                                {title, assignee_name, assignee_uid, due, status});
}

// `id` is the action item's own, so no meeting alias is looked up. All five values go to the store
// on each call, absent ones as nullopt, not just those that changed.
Result<store::ActionItem> update_action_item(const std::string& id, const std::string& title,
                                             const std::optional<std::string>& assignee_name,
                                             const std::optional<std::string>& assignee_uid,
                                             const std::optional<std::string>& due, const std::string& status,
                                             AppState& state) {
  auto db = TRY(state.lock_db());
  return store::update_action_item(*db, id, {title, assignee_name, assignee_uid, due, status});
}

Status delete_action_item(const std::string& id, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::delete_action_item(*db, id);
}

Result<std::vector<store::ActionItem>> set_meeting_action_items(const std::string& meeting_id,
                                                                const std::vector<store::NewActionItem>& items,
                                                                AppState& state) {
  auto db = TRY(state.lock_db());
  // The store call concerns suggested items, which the command's name does not say. An empty list
  // is passed on as well, not treated as nothing to do.
  return store::replace_suggested_action_items(*db, store::resolve_meeting_id(*db, meeting_id), items);
}

Result<std::vector<store::ChatThreadRow>> list_chat_threads(const std::string& scope,
                                                            const std::optional<std::string>& scope_id,
                                                            AppState& state) {
  auto db = TRY(state.lock_db());
  auto id = chat_scope_id(*db, scope, scope_id);
  return store::list_chat_threads(*db, scope, view(id));
}

Result<store::ChatThreadRow> create_chat_thread(const std::string& scope, const std::optional<std::string>& scope_id,
                                                const std::string& title, AppState& state) {
  auto db = TRY(state.lock_db());
  // This is the same resolution as in list_chat_threads, so a thread created with a meeting's
  // alias is stored under the id the listing asks for. Resolving in just one of the two would make
  // them disagree.
  auto id = chat_scope_id(*db, scope, scope_id);
  return store::create_chat_thread(*db, scope, view(id), title);
}

Status rename_chat_thread(const std::string& id, const std::string& title, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::rename_chat_thread(*db, id, title);
}

Status delete_chat_thread(const std::string& id, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::delete_chat_thread(*db, id);
}

Result<std::vector<store::ChatMessageRow>> list_chat_messages(const std::string& thread_id, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::list_chat_messages(*db, thread_id);
}

Result<store::ChatMessageRow> append_chat_message(const std::string& thread_id, const std::string& role,
                                                  const std::string& content, AppState& state) {
  auto db = TRY(state.lock_db());
  // The thread id is not a meeting id and needs no resolving; role and content go to the store as
  // given.
  return store::append_chat_message(*db, thread_id, role, content);
}

// Each binder after the function supplies the parameter at the same position, so their order must
// follow the C++ signature. The quoted camelCase names are the keys the caller sends, and renaming
// one breaks callers without a compile error.
void register_action_item_commands(CommandTable& t) {
  using Text = std::string;
  using OptText = std::optional<std::string>;
  // A small factory, so that each registration below gets a state binder of its own.
  auto st = [] { return state<AppState>(); };

  t.add("list_action_items", list_action_items, arg<OptText>("meetingId"), st());
  t.add("add_action_item", add_action_item, arg<Text>("meetingId"), arg<Text>("title"),
        arg<OptText>("assigneeName"), arg<OptText>("assigneeUid"), arg<OptText>("due"), arg<Text>("status"), st());
  t.add("update_action_item", update_action_item, arg<Text>("id"), arg<Text>("title"), arg<OptText>("assigneeName"),
        arg<OptText>("assigneeUid"), arg<OptText>("due"), arg<Text>("status"), st());
  t.add("delete_action_item", delete_action_item, arg<Text>("id"), st());
  t.add("set_meeting_action_items", set_meeting_action_items, arg<Text>("meetingId"),
        arg<std::vector<store::NewActionItem>>("items"), st());

  t.add("list_chat_threads", list_chat_threads, arg<Text>("scope"), arg<OptText>("scopeId"), st());
  t.add("create_chat_thread", create_chat_thread, arg<Text>("scope"), arg<OptText>("scopeId"), arg<Text>("title"),
        st());
  t.add("rename_chat_thread", rename_chat_thread, arg<Text>("id"), arg<Text>("title"), st());
  t.add("delete_chat_thread", delete_chat_thread, arg<Text>("id"), st());
  t.add("list_chat_messages", list_chat_messages, arg<Text>("threadId"), st());
  t.add("append_chat_message", append_chat_message, arg<Text>("threadId"), arg<Text>("role"), arg<Text>("content"),
        st());
}

}  // namespace commands
