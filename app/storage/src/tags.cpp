// Tag definitions (`tags`) and meeting links (`meeting_tags`); deleting a tag
// also clears its automation and its run ledger.
#include "storage/tags.hpp"


#include "storage/ids.hpp"

namespace store {

// Stores tag definitions and the links between tags and meetings, and turns both into JSON. A tag
// is created or updated depending on whether its id is empty. Links are written with INSERT OR
// IGNORE, so a row that breaks a uniqueness constraint is skipped instead of failing the call.
// Replacing the tags of a meeting is a delete followed by inserts, held together by a transaction.
Json Tag::to_json() const {
  return Json{{"id", id}, {"name", name}, {"color", color}, {"created_at", created_at}};
}

Result<Tag> Tag::from_json(const Json& value) {
  core::json::RecordReader r(value, "Tag");
  if (!r.ok()) return core::fail(r.error());
  Tag tag;
  tag.id = TRY(r.required<std::string>("id"));
  tag.name = TRY(r.required<std::string>("name"));
  tag.color = TRY(r.required<std::string>("color"));
  tag.created_at = TRY(r.required<std::int64_t>("created_at"));
  return tag;
}

Json MeetingTag::to_json() const {
  return Json{{"meeting_id", meeting_id}, {"tag_id", tag_id}, {"added_by", added_by}};
}

// An empty id asks for a new tag: it gets a generated id and the current time, whatever created_at
// the caller passed. With an id set, an existing row changes only its name and color and keeps its
// created_at, and so its place in list_tags.
Result<Tag> save_tag(Database& db, Tag tag) {
  if (tag.id.empty()) {
    tag.id = gen_id("tag");
    tag.created_at = now_millis();
  }
  TRY(db.execute(
      "INSERT INTO tags(id,name,color,created_at) VALUES(?1,?2,?3,?4) "
      "ON CONFLICT(id) DO UPDATE SET name=excluded.name, color=excluded.color",
      tag.id, tag.name, tag.color, tag.created_at));
  return tag;
}

Status delete_tag(Database& db, std::string_view tag_id) {
  TRY(db.execute("DELETE FROM tags WHERE id=?1", tag_id));
  TRY(db.execute("DELETE FROM meeting_tags WHERE tag_id=?1", tag_id));
  TRY(db.execute("DELETE FROM automations WHERE tag_id=?1", tag_id));
  TRY(db.execute("DELETE FROM automation_runs WHERE tag_id=?1", tag_id));
  return {};
}

Result<std::vector<Tag>> list_tags(Database& db) {
  auto stmt = TRY(db.prepare("SELECT id,name,color,created_at FROM tags ORDER BY created_at"));
  std::vector<Tag> tags;
  while (TRY(stmt.step()))
    tags.push_back({stmt.text(0), stmt.text(1), stmt.text(2), stmt.integer(3)});
  return tags;
}

// Returns true when a link was inserted and false when SQLite ignored the row; the link already
// there then keeps its own added_by and created_at.
Result<bool> add_meeting_tag(Database& db, std::string_view meeting_id, std::string_view tag_id,
                             std::string_view added_by) {
  auto changed = TRY(db.execute(
      "INSERT OR IGNORE INTO meeting_tags(meeting_id,tag_id,added_by,created_at) "
      "VALUES(?1,?2,?3,?4)",
      meeting_id, tag_id, added_by, now_millis()));
  return changed > 0;
}

// An empty tag_ids leaves the meeting without tags. Links that stay in the set are also deleted
// and inserted again, so they take the new added_by and time.
Status set_meeting_tags(Database& db, std::string_view meeting_id,
                        const std::vector<std::string>& tag_ids, std::string_view added_by) {
  auto tx = TRY(Transaction::begin(db));
  TRY(db.execute("DELETE FROM meeting_tags WHERE meeting_id=?1", meeting_id));
  // Read once so that the links of this call get equal times; a clock change between two inserts
  // could otherwise reorder them.
  const auto now = now_millis();
  auto insert = TRY(db.prepare(
      "INSERT OR IGNORE INTO meeting_tags(meeting_id,tag_id,added_by,created_at) "
      "VALUES(?1,?2,?3,?4)"));
  for (const auto& tag_id : tag_ids) {
    // SQLite refuses new bindings on a statement that has been stepped until it is reset.
    insert.reset();
    insert.bind_all(meeting_id, tag_id, added_by, now);
    TRY_VOID(insert.run());
  }
  return tx.commit();
}

Result<std::vector<std::string>> get_meeting_tags(Database& db, std::string_view meeting_id) {
  // rowid breaks ties between links made by one set_meeting_tags call, so
  // they come back in the order they were given.
  auto stmt = TRY(db.prepare(
      "SELECT tag_id FROM meeting_tags WHERE meeting_id=?1 ORDER BY created_at, rowid"));
  stmt.bind(1, meeting_id);
  std::vector<std::string> ids;
  while (TRY(stmt.step())) ids.push_back(stmt.text(0));
  return ids;
}

Result<std::vector<MeetingTag>> list_meeting_tags(Database& db) {
  auto stmt = TRY(db.prepare("SELECT meeting_id,tag_id,added_by FROM meeting_tags"));
  std::vector<MeetingTag> links;
  while (TRY(stmt.step())) links.push_back({stmt.text(0), stmt.text(1), stmt.text(2)});
  return links;
}

}  // namespace store
