// The auto-filing's side of a meeting move: reading the project before a
// change and recording a user's move as a manual filing in `meeting_sort`.
#include "storage/autosort_hooks.hpp"

#include "storage/ids.hpp"

namespace autosort {

// Tells a user's move from an automatic one by comparing the project before and after it. The
// caller reads current_project before the change and passes the result to note_user_folder_change
// afterwards; read too late, both sides would be equal and nothing would be noted.
Result<ProjectBefore> current_project(store::Database& db, std::string_view meeting_id) {
  auto stmt = TRY(db.prepare("SELECT project_id FROM meetings WHERE id=?1"));
  stmt.bind(1, meeting_id);
  if (!TRY(stmt.step())) return ProjectBefore{};
  return ProjectBefore{true, stmt.optional_text(0)};
}

Status mark_manual(store::Database& db, std::string_view meeting_id,
                   const std::optional<std::string>& folder_id) {
  return mark_manual(db, meeting_id, folder_id, store::now_millis());
}

Status mark_manual(store::Database& db, std::string_view meeting_id,
                   const std::optional<std::string>& folder_id, std::int64_t now) {
  // Without a folder the row is dropped, so no manual mark remains to hold back later filing.
  if (!folder_id) {
    TRY(db.execute("DELETE FROM meeting_sort WHERE meeting_id=?1", meeting_id));
    return {};
  }
  // An existing row keeps its run_id, but undo_run selects only auto rows and so no longer finds
  // it.
  TRY(db.execute(
      "INSERT INTO meeting_sort (meeting_id, status, folder_id, updated_at) "
      "VALUES (?1, 'manual', ?2, ?3) ON CONFLICT(meeting_id) DO UPDATE SET "
      "status='manual', folder_id=excluded.folder_id, updated_at=excluded.updated_at",
      meeting_id, *folder_id, now));
  return {};
}

Status note_user_folder_change(store::Database& db, std::string_view meeting_id,
                               const ProjectBefore& before,
                               const std::optional<std::string>& after) {
  // Moving a meeting from A to A writes nothing, so an auto row stays auto.
  if (!before.meeting_exists || before.project_id == after) return {};
  return mark_manual(db, meeting_id, after);
}

}  // namespace autosort
