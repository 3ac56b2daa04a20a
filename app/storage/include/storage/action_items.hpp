// Action items: the tasks of a meeting. Proposals of the language model carry
// the status "suggested" and are replaced as a set; every other status belongs
// to the user and is never touched by a replacement.
//
// Meeting ids are used as given (callers resolve aliases first). No meeting
// files are written here.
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

struct ActionItem {
  std::string id;
  std::string meeting_id;
  std::string title;
  std::optional<std::string> assignee_name;
  std::optional<std::string> assignee_uid;
  std::string status;
  std::optional<std::string> due;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::string meeting_title;              // "" when the meeting does not exist
  std::optional<std::string> project_id;  // the meeting's project

  Json to_json() const;
};

// One proposal of the language model.
struct NewActionItem {
  std::string title;
  std::optional<std::string> assignee_name;
  std::optional<std::string> assignee_uid;
  std::optional<std::string> due;

  [[nodiscard]] static Result<NewActionItem> from_json(const Json& value);
};

struct ActionItemFields {
  std::string title;
  std::optional<std::string> assignee_name;
  std::optional<std::string> assignee_uid;
  std::optional<std::string> due;
  std::string status;
};

// Oldest first; without a meeting id, the items of every meeting.
[[nodiscard]] Result<std::vector<ActionItem>> list_action_items(
    Database& db, std::optional<std::string_view> meeting_id);
// Refuses an empty title and the status "suggested" (hand-made items are
// never replaced by proposals).
[[nodiscard]] Result<ActionItem> add_action_item(Database& db, std::string_view meeting_id,
                                                 const ActionItemFields& fields);
[[nodiscard]] Result<ActionItem> update_action_item(Database& db, std::string_view item_id,
                                                    const ActionItemFields& fields);
[[nodiscard]] Status delete_action_item(Database& db, std::string_view item_id);
// Drops the meeting's "suggested" items and stores the new proposals, all or
// nothing; answers the meeting's items afterwards.
[[nodiscard]] Result<std::vector<ActionItem>> replace_suggested_action_items(
    Database& db, std::string_view meeting_id, const std::vector<NewActionItem>& items);

}  // namespace store
