// Tags and the links between meetings and tags.
//
//   auto tag = TRY(store::save_tag(db, {.name = "Sales", .color = "#ff0000"}));
//   TRY(store::add_meeting_tag(db, meeting_id, tag.id, "manual"));
//
// Meeting ids are used as given (callers resolve aliases first). Nothing
// checks that the meeting or the tag exists. Call with the connection the
// caller holds locked.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "storage/database.hpp"

namespace store {

struct Tag {
  std::string id;  // empty: a new tag
  std::string name;
  std::string color;
  std::int64_t created_at = 0;

  Json to_json() const;
  [[nodiscard]] static Result<Tag> from_json(const Json& value);
};

struct MeetingTag {
  std::string meeting_id;
  std::string tag_id;
  std::string added_by;

  Json to_json() const;
};

// A new tag (empty id) gets an id and the current time; an existing id keeps
// its stored created_at but the answer carries the one that was sent.
[[nodiscard]] Result<Tag> save_tag(Database& db, Tag tag);
// Also removes the tag's links, automation and automation runs.
[[nodiscard]] Status delete_tag(Database& db, std::string_view tag_id);
// Oldest first.
[[nodiscard]] Result<std::vector<Tag>> list_tags(Database& db);
// true when the link is new; an existing link keeps its added_by and time.
[[nodiscard]] Result<bool> add_meeting_tag(Database& db, std::string_view meeting_id,
                                           std::string_view tag_id, std::string_view added_by);
// Replaces the meeting's whole tag set, all or nothing.
[[nodiscard]] Status set_meeting_tags(Database& db, std::string_view meeting_id,
                                      const std::vector<std::string>& tag_ids,
                                      std::string_view added_by);
// Tag ids in the order they were attached.
[[nodiscard]] Result<std::vector<std::string>> get_meeting_tags(Database& db,
                                                                std::string_view meeting_id);
[[nodiscard]] Result<std::vector<MeetingTag>> list_meeting_tags(Database& db);

}  // namespace store
