// Note entries of meetings and the `notes` column derived from them; every
// change re-derives the notes and rewrites the meeting's folder files.
#include "storage/note_entries.hpp"

#include <set>

#include "storage/ids.hpp"
#include "storage/meeting_identity.hpp"
#include "storage/meetings.hpp"
#include "meeting_files.hpp"
#include "text.hpp"

namespace store {
namespace {

// Keeps a meeting's note entries and its single `notes` text in step. Adding, updating or deleting
// changes one row, then has the notes joined again from all entries and the meeting's folder
// written, and returns the fresh list. Update and delete are given just an entry id, so they look
// up the meeting here first; an unknown id fails with kNoRows. The batch upsert collects the
// meetings it touched and re-derives each of them once at the end. Claiming changes authors but no
// text, so it skips the re-derivation.
Result<std::string> meeting_of_entry(Database& db, std::string_view entry_id) {
  auto stmt = TRY(db.prepare("SELECT meeting_id FROM meeting_note_entries WHERE id=?1"));
  stmt.bind(1, entry_id);
  if (!TRY(stmt.step())) return fail(std::string(kNoRows));
  return stmt.text(0);
}

}  // namespace

// The sort must stay the same as in rederive_notes_and_write, so that the list and the joined
// notes show entries in one order; the id breaks ties between equal times.
Result<std::vector<NoteEntry>> list_note_entries(Database& db, std::string_view meeting_id) {
  auto stmt = TRY(db.prepare(
      "SELECT id,meeting_id,author_id,author_name,text,created_at,updated_at "
      "FROM meeting_note_entries WHERE meeting_id=?1 ORDER BY created_at ASC, id ASC"));
  stmt.bind(1, meeting_id);
  std::vector<NoteEntry> out;
  while (TRY(stmt.step())) {
    out.push_back({stmt.text(0), stmt.text(1), stmt.optional_text(2), stmt.text(3), stmt.text(4),
                   stmt.integer(5), stmt.integer(6)});
  }
  return out;
}

Result<std::vector<NoteEntry>> add_note_entry(Database& db, std::string_view meeting_id,
                                              const std::optional<std::string>& author_id,
                                              std::string_view author_name, std::string_view text,
                                              const std::filesystem::path& save_root) {
  auto now = now_millis();
  // ?6 is bound once and fills both time columns, so a new entry starts with updated_at equal to
  // created_at.
  TRY(db.execute(
      "INSERT INTO meeting_note_entries (id, meeting_id, author_id, author_name, text, "
      "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)",
      gen_id("noteentry"), meeting_id, author_id, author_name, text, now));
  TRY_VOID(rederive_notes_and_write(db, meeting_id, save_root));
  return list_note_entries(db, meeting_id);
}

Result<std::vector<NoteEntry>> update_note_entry(Database& db, std::string_view entry_id,
                                                 std::string_view text,
                                                 const std::filesystem::path& save_root) {
  auto meeting_id = TRY(meeting_of_entry(db, entry_id));
  TRY(db.execute("UPDATE meeting_note_entries SET text=?2, updated_at=?3 WHERE id=?1", entry_id,
                 text, now_millis()));
  TRY_VOID(rederive_notes_and_write(db, meeting_id, save_root));
  return list_note_entries(db, meeting_id);
}

Result<std::vector<NoteEntry>> delete_note_entry(Database& db, std::string_view entry_id,
                                                 const std::filesystem::path& save_root) {
  // Must run before the DELETE: the row is what links the entry to its meeting.
  auto meeting_id = TRY(meeting_of_entry(db, entry_id));
  TRY(db.execute("DELETE FROM meeting_note_entries WHERE id=?1", entry_id));
  TRY_VOID(rederive_notes_and_write(db, meeting_id, save_root));
  return list_note_entries(db, meeting_id);
}

Status upsert_note_entries(Database& db, const std::vector<NoteEntry>& entries,
                           const std::filesystem::path& save_root) {
  // A set, so ten incoming entries of one meeting cause one re-derivation and one folder write,
  // not ten.
  std::set<std::string> touched;
  for (const auto& entry : entries) {
    // A device that has not seen a re-keying still sends the old id.
    std::string meeting_id = resolve_meeting_id(db, entry.meeting_id);
    // The later edit wins, and a tie goes to the incoming entry: with 200 stored, an incoming 150
    // changes nothing, while 200 or 250 replaces text and author. meeting_id and created_at are
    // not in the SET list, so an existing row keeps its own.
    TRY(db.execute(
        "INSERT INTO meeting_note_entries (id, meeting_id, author_id, author_name, text, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
        "ON CONFLICT(id) DO UPDATE SET author_id=excluded.author_id, "
        "author_name=excluded.author_name, text=excluded.text, updated_at=excluded.updated_at "
        "WHERE excluded.updated_at >= meeting_note_entries.updated_at",
        entry.id, meeting_id, entry.author_id, entry.author_name, entry.text, entry.created_at,
        entry.updated_at));
    // The id is moved from here, so this has to follow the insert that binds it. The meeting
    // counts as touched even when the stored entry was newer and stayed.
    touched.insert(std::move(meeting_id));
  }
  for (const auto& meeting_id : touched) TRY_VOID(rederive_notes_and_write(db, meeting_id, save_root));
  return {};
}

// Gives entries without an author to this one; entries that already have an author_id are left
// alone, and a name is filled in just where it was empty. updated_at stays as it was, so claiming
// does not make an entry look newer to the upsert.
Status claim_note_entries(Database& db, std::string_view meeting_id, std::string_view author_id,
                          std::string_view author_name) {
  TRY(db.execute(
      "UPDATE meeting_note_entries SET author_id=?2, "
      "author_name=CASE WHEN author_name='' THEN ?3 ELSE author_name END "
      "WHERE meeting_id=?1 AND author_id IS NULL",
      meeting_id, author_id, author_name));
  return {};
}

Status rederive_notes_and_write(Database& db, std::string_view meeting_id,
                                const std::filesystem::path& save_root) {
  auto stmt = TRY(db.prepare(
      "SELECT text FROM meeting_note_entries WHERE meeting_id=?1 ORDER BY created_at ASC, id ASC"));
  stmt.bind(1, meeting_id);
  std::string notes;
  while (TRY(stmt.step())) {
    std::string entry_text = stmt.text(0);
    // Blank entries stay in the table but add no text or separator: "a", "  ", "b" become "a", one
    // empty line, "b".
    if (core::text::is_blank(entry_text)) continue;
    if (!notes.empty()) notes += "\n\n";
    notes += entry_text;
  }
  // Read before the UPDATE, so that `previous` still holds the old notes when the folder is
  // written. If the read fails, `previous` stays empty and the work goes on.
  auto before = get_meeting(db, meeting_id);
  std::optional<FullMeeting> previous;
  if (before) previous = std::move(*before);
  TRY(db.execute("UPDATE meetings SET notes=?2 WHERE id=?1", meeting_id, notes));
  auto meeting = get_meeting(db, meeting_id);
  // Entries can be stored for a meeting that cannot be read here; there is then no folder to
  // write, and that counts as success.
  if (!meeting) return {};
  auto dir = TRY(detail::relocate_and_write(db, *meeting, save_root, previous));
  // The folder may have moved, so the path that was actually written is stored last.
  TRY(db.execute("UPDATE meetings SET dir_path=?2 WHERE id=?1", meeting_id, detail::path_text(dir)));
  return {};
}

}  // namespace store
