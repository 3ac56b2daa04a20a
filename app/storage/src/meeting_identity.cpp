// Re-keying a meeting and resolving old ids. Re-keying rewrites every table
// that refers to the meeting inside one transaction and keeps aliases
// pointing straight at the current id (no chains).
#include "storage/meeting_identity.hpp"

#include <algorithm>

#include "storage/ids.hpp"
#include "storage/meetings.hpp"

namespace store {
namespace {

// Gives a stored meeting a new id and turns former ids into current ones. rekey_meeting validates
// the new id, changes the meetings row, walks kReferences to change the tables that point at it,
// then repoints the aliases and records the old id as one more. resolve_meeting_id needs a single
// alias lookup, because each rekey also moves the aliases that led to the old id.
constexpr std::string_view kNotAMeetingId = "rekey: the new id is not a meeting id";

struct Reference {
  std::string_view table;
  std::string_view column;
  std::string_view verb;
  std::string_view condition;
};

// UPDATE OR REPLACE deletes a row already under the new id when a unique key clashes, so the moved
// row wins. chat_threads needs its condition because scope_id counts as a meeting id just for
// scope 'meeting'. These strings are pasted into SQL and must stay constants.
constexpr Reference kReferences[] = {
    {"meeting_fts", "meeting_id", "UPDATE", ""},
    {"meeting_note_entries", "meeting_id", "UPDATE OR REPLACE", ""},
    {"meeting_workflow_outputs", "meeting_id", "UPDATE OR REPLACE", ""},
    {"action_items", "meeting_id", "UPDATE OR REPLACE", ""},
    {"chat_threads", "scope_id", "UPDATE OR REPLACE", " AND scope='meeting'"},
    {"speaker_observations", "meeting_id", "UPDATE OR REPLACE", ""},
    {"import_sources", "meeting_id", "UPDATE OR REPLACE", ""},
    {"wiki_fact_provenance", "meeting_id", "UPDATE OR REPLACE", ""},
    {"meeting_tags", "meeting_id", "UPDATE OR REPLACE", ""},
    {"automation_runs", "meeting_id", "UPDATE OR REPLACE", ""},
    {"meeting_sort", "meeting_id", "UPDATE OR REPLACE", ""},
    {"folder_rule_items", "meeting_id", "UPDATE OR REPLACE", ""},
};


}  // namespace

// A live meeting wins over an alias. An id found in neither place comes back unchanged, so the
// result is no proof that the meeting exists.
std::string resolve_meeting_id(Database& db, std::string_view id) {
  auto exists = db.exists("SELECT 1 FROM meetings WHERE id=?1", id);
  if (exists && *exists) return std::string(id);
  if (auto stmt = db.prepare("SELECT new_id FROM meeting_id_aliases WHERE old_id=?1")) {
    stmt->bind(1, id);
    auto row = stmt->step();
    if (row && *row) return stmt->text(0);
  }
  return std::string(id);
}

bool is_meeting_id(std::string_view id) {
  // 1 to 128 characters, starting with a letter or digit: "..", and "-x" fail, "mtg-1.a" passes.
  if (id.empty() || id.size() > 128) return false;
  auto alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alnum(id.front())) return false;
  return std::all_of(id.begin(), id.end(), [&](char c) { return alnum(c) || c == '.' || c == '_' || c == '-'; });
}

Result<FullMeeting> rekey_meeting(Database& db, std::string_view old_id, std::string_view new_id) {
  if (old_id == new_id) return fail("rekey: old and new id are the same");
  // The new id comes from the sync and ends up in object names and paths.
  if (!is_meeting_id(new_id)) return fail(std::string(kNotAMeetingId));
  auto tx = TRY(Transaction::begin(db));
  if (!TRY(db.exists("SELECT 1 FROM meetings WHERE id=?1", old_id)))
    return fail("rekey: meeting " + std::string(old_id) + " not found");
  if (TRY(db.exists("SELECT 1 FROM meetings WHERE id=?1", new_id)))
    return fail("rekey: meeting " + std::string(new_id) + " already exists locally");
  // With an alias A to B, rekeying B to A would turn that alias into A to A.
  if (TRY(db.exists("SELECT 1 FROM meeting_id_aliases WHERE old_id=?1", new_id)))
    return fail("rekey: " + std::string(new_id) + " is already an alias");

  TRY(db.execute("UPDATE meetings SET id=?2 WHERE id=?1", old_id, new_id));
  for (const auto& ref : kReferences) {
    std::string sql = std::string(ref.verb) + " " + std::string(ref.table) + " SET " +
                      std::string(ref.column) + "=?2 WHERE " + std::string(ref.column) + "=?1" +
                      std::string(ref.condition);
    auto done = db.execute(sql, old_id, new_id);
    if (!done) return fail("rekey " + std::string(ref.table) + ": " + done.error());
  }
  // With A to B stored, rekeying B to C first makes it A to C, then the insert adds B to C, so
  // both old ids resolve in one step.
  TRY(db.execute("UPDATE meeting_id_aliases SET new_id=?2 WHERE new_id=?1", old_id, new_id));
  TRY(db.execute(
      "INSERT INTO meeting_id_aliases (old_id, new_id, created_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(old_id) DO UPDATE SET new_id=excluded.new_id",
      old_id, new_id, now_millis()));
  // Loaded before the commit, so a meeting that cannot be read back ends the call uncommitted.
  auto meeting = TRY(get_meeting(db, new_id));
  TRY_VOID(tx.commit());
  return meeting;
}

Result<std::vector<std::string>> list_meeting_id_aliases(Database& db) {
  auto stmt = TRY(db.prepare("SELECT old_id FROM meeting_id_aliases ORDER BY old_id"));
  std::vector<std::string> out;
  while (TRY(stmt.step())) out.push_back(stmt.text(0));
  return out;
}

}  // namespace store
