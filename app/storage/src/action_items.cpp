// Action items (`action_items`), read together with their meeting's title and
// project; replacing the proposals of a meeting is one transaction.
#include "storage/action_items.hpp"

#include "storage/ids.hpp"
#include "core/text.hpp"
#include "record_util.hpp"

namespace store {
namespace {

// Callers append their own WHERE or ORDER BY, so the text must end right after the join. The LEFT
// JOIN keeps an item whose meeting has no row: its meeting title then reads as "" and its project
// as null.
constexpr std::string_view kBaseQuery =
    "SELECT a.id,a.meeting_id,a.title,a.assignee_name,a.assignee_uid,a.status,a.due,"
    "a.created_at,a.updated_at,COALESCE(m.title,''),m.project_id "
    "FROM action_items a LEFT JOIN meetings m ON m.id = a.meeting_id";

// Reads columns 0 to 10 by position. The SELECT list of kBaseQuery, the indexes here and the field
// order of ActionItem have to change together.
ActionItem read_item(const Statement& s) {
  return ActionItem{s.text(0),          s.text(1),          s.text(2),
                    s.optional_text(3), s.optional_text(4), s.text(5),
                    s.optional_text(6), s.integer(7),       s.integer(8),
                    s.text(9),          s.optional_text(10)};
}

// Add and update answer through this read, so the result carries the joined meeting title and
// project as well as the stored columns.
Result<ActionItem> read_one(Database& db, std::string_view item_id) {
  auto stmt = TRY(db.prepare(std::string(kBaseQuery) + " WHERE a.id=?1"));
  stmt.bind(1, item_id);
  // No row means the id is unknown; update_action_item relies on this to report it.
  if (!TRY(stmt.step())) return core::fail(std::string(kNoRows));
  return read_item(stmt);
}

}  // namespace

// Absent optional values are written as null, so the object has the same keys for every item.
Json ActionItem::to_json() const {
  return Json{{"id", id},
              {"meeting_id", meeting_id},
              {"title", title},
              {"assignee_name", assignee_name ? Json(*assignee_name) : Json()},
              {"assignee_uid", assignee_uid ? Json(*assignee_uid) : Json()},
              {"status", status},
              {"due", due ? Json(*due) : Json()},
              {"created_at", created_at},
              {"updated_at", updated_at},
              {"meeting_title", meeting_title},
              {"project_id", project_id ? Json(*project_id) : Json()}};
}

// Only the title is required; the first field that fails to read ends the parse with its error.
Result<NewActionItem> NewActionItem::from_json(const Json& value) {
  core::json::RecordReader r(value, "NewActionItem");
  if (!r.ok()) return core::fail(r.error());
  NewActionItem item;
  item.title = TRY(r.required<std::string>("title"));
  item.assignee_name = TRY(r.optional<std::string>("assignee_name"));
  item.assignee_uid = TRY(r.optional<std::string>("assignee_uid"));
  item.due = TRY(r.optional<std::string>("due"));
  return item;
}

Result<std::vector<ActionItem>> list_action_items(Database& db,
                                                  std::optional<std::string_view> meeting_id) {
  std::string sql(kBaseQuery);
  sql += meeting_id ? " WHERE a.meeting_id=?1 ORDER BY a.created_at" : " ORDER BY a.created_at";
  // rowid keeps the proposals of one replacement (which share a time) in
  // the order they were given.
  sql += ", a.rowid";
  auto stmt = TRY(db.prepare(sql));
  if (meeting_id) stmt.bind(1, *meeting_id);
  std::vector<ActionItem> items;
  while (TRY(stmt.step())) items.push_back(read_item(stmt));
  return items;
}

Result<ActionItem> add_action_item(Database& db, std::string_view meeting_id,
                                   const ActionItemFields& fields) {
  auto title = core::text::trim(fields.title);
  if (title.empty()) return core::fail("action item title is required");
  auto status = core::text::trim(fields.status);
  // "suggested" is kept for replace_suggested_action_items, which deletes the rows with that
  // status; an item added here under it would vanish at the next replacement. The check runs on
  // the trimmed text, so " suggested " is refused too.
  if (status.empty() || status == "suggested")
    return core::fail("invalid action item status: " + std::string(status));
  const auto id = gen_id("act");
  const auto now = now_millis();
  // ?8 is bound once and used twice, so a new item starts with equal created_at and updated_at.
  TRY(db.execute(
      "INSERT INTO action_items(id,meeting_id,title,assignee_name,assignee_uid,status,due,"
      "created_at,updated_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?8)",
      id, meeting_id, title, fields.assignee_name, fields.assignee_uid, status, fields.due, now));
  return read_one(db, id);
}

// Overwrites all the editable columns with what `fields` holds, so a caller changing one value
// must send the others along.
Result<ActionItem> update_action_item(Database& db, std::string_view item_id,
                                      const ActionItemFields& fields) {
  auto status = core::text::trim(fields.status);
  if (status.empty()) return core::fail("action item status is required");
  auto title = core::text::trim(fields.title);
  // An UPDATE that matches no row still succeeds in SQL; an unknown id fails only in the read that
  // follows.
  TRY(db.execute(
      "UPDATE action_items SET title=?2, assignee_name=?3, assignee_uid=?4, due=?5, status=?6, "
      "updated_at=?7 WHERE id=?1",
      item_id, title, fields.assignee_name, fields.assignee_uid, fields.due, status,
      now_millis()));
  return read_one(db, item_id);
}

// Deleting an unknown id is a success, since a DELETE that matches nothing is no error.
Status delete_action_item(Database& db, std::string_view item_id) {
  TRY(db.execute("DELETE FROM action_items WHERE id=?1", item_id));
  return {};
}

// Items with another status stay and are part of the answer: with 3 suggested and 1 other stored,
// passing 2 new ones answers 3. An empty `items` just clears the suggestions.
Result<std::vector<ActionItem>> replace_suggested_action_items(
    Database& db, std::string_view meeting_id, const std::vector<NewActionItem>& items) {
  {
    auto tx = TRY(Transaction::begin(db));
    TRY(db.execute("DELETE FROM action_items WHERE meeting_id=?1 AND status='suggested'",
                   meeting_id));
    const auto now = now_millis();
    auto insert = TRY(db.prepare(
        "INSERT INTO action_items(id,meeting_id,title,assignee_name,assignee_uid,status,due,"
        "created_at,updated_at) VALUES(?1,?2,?3,?4,?5,'suggested',?6,?7,?7)"));
    for (const auto& item : items) {
      // SQLite refuses new bindings on a statement that has been stepped until it is reset.
      insert.reset();
      insert.bind_all(gen_id("act"), meeting_id, core::text::trim(item.title), item.assignee_name,
                      item.assignee_uid, item.due, now);
      TRY_VOID(insert.run());
    }
    // Reached only when the delete and each insert succeeded; an earlier failure returns before
    // the commit.
    TRY_VOID(tx.commit());
  }
  return list_action_items(db, meeting_id);
}

}  // namespace store
