// Projects (`projects`): nesting with its cycle check, deletion that lifts the
// children one level, the project brief file and the save root's side files.
#include "storage/projects.hpp"
#include "core/files.hpp"

#include "record_util.hpp"
#include "storage/ids.hpp"
#include "storage/meeting_folders.hpp"

namespace store {
namespace {

// Stores projects as rows with an optional parent link, plus a few Markdown files under the save
// root. Queries for whole projects go through read_project, which reads by position, so their
// SELECT lists must keep the same five columns in the same order. Moving a project first walks up
// from the new parent to refuse a cycle; deleting one reattaches its children and detaches its
// meetings in one transaction. The brief's path is worked out from the project's stored name on
// each call, while workspace.md and dictionary.md lie directly in the save root.
constexpr int kAncestorWalkLimit = 100;

Project read_project(const Statement& s) {
  return Project{s.text(0), s.text(1), s.integer(2), s.optional_text(3), s.integer(4) != 0};
}

}  // namespace

Json Project::to_json() const {
  return Json{{"id", id},
              {"name", name},
              {"created_at", created_at},
              {"parent_id", rec::or_null(parent_id)},
              {"is_favorite", is_favorite}};
}

Result<std::vector<Project>> list_projects(Database& db) {
  auto stmt = TRY(db.prepare(
      "SELECT id,name,created_at,parent_id,is_favorite FROM projects ORDER BY name COLLATE NOCASE"));
  std::vector<Project> projects;
  while (TRY(stmt.step())) projects.push_back(read_project(stmt));
  return projects;
}

// The name is trimmed before it is stored, and the returned project carries the trimmed form. A
// fresh id has no children yet, so no cycle check is needed. is_favorite is not inserted and takes
// the column's default of 0.
Result<Project> create_project(Database& db, std::string_view name,
                               std::optional<std::string_view> parent_id) {
  Project project;
  project.id = gen_id("proj");
  project.name = rec::trim(name);
  project.created_at = now_millis();
  if (parent_id) project.parent_id = std::string(*parent_id);
  TRY(db.execute("INSERT INTO projects(id,name,created_at,parent_id) VALUES(?1,?2,?3,?4)",
                 project.id, project.name, project.created_at, project.parent_id));
  return project;
}

Result<Project> rename_project(Database& db, std::string_view id, std::string_view name) {
  TRY(db.execute("UPDATE projects SET name=?2 WHERE id=?1", id, rec::trim(name)));
  // An UPDATE that matches no row still succeeds, so this read back is what turns an unknown id
  // into kNoRows.
  auto stmt = TRY(db.prepare(
      "SELECT id,name,created_at,parent_id,is_favorite FROM projects WHERE id=?1"));
  stmt.bind(1, id);
  if (!TRY(stmt.step())) return core::fail(std::string(kNoRows));
  return read_project(stmt);
}

Status delete_project(Database& db, std::string_view id) {
  auto tx = TRY(Transaction::begin(db));
  // Runs while the project's row still exists, because the subquery reads the parent from it. With
  // A > B > C, deleting B puts C under A; deleting a top-level project gives its children NULL, so
  // they become top-level too.
  TRY(db.execute(
      "UPDATE projects SET parent_id=(SELECT parent_id FROM projects WHERE id=?1) "
      "WHERE parent_id=?1",
      id));
  // Meetings are not lifted like the child projects: they end up in no project.
  TRY(db.execute("UPDATE meetings SET project_id=NULL WHERE project_id=?1", id));
  TRY(db.execute("DELETE FROM projects WHERE id=?1", id));
  return tx.commit();
}

Status set_project_parent(Database& db, std::string_view id,
                          std::optional<std::string_view> parent_id) {
  if (parent_id) {
    auto lookup = TRY(db.prepare("SELECT parent_id FROM projects WHERE id=?1"));
    std::optional<std::string> current = std::string(*parent_id);
    // Starts at the new parent itself, so a project cannot become its own parent either. With A >
    // B > C, moving A under C compares C, then B, then A, and refuses. The limit ends the walk
    // even if the stored links already form a loop.
    for (int step = 0; step < kAncestorWalkLimit && current; ++step) {
      if (*current == id) return core::fail("Cannot move a folder into its own subfolder");
      // SQLite does not accept new bindings on a statement that has been stepped and not reset.
      lookup.reset();
      lookup.bind(1, *current);
      auto row = lookup.step();
      // A missing ancestor or a failed read ends the walk: nothing above it
      // can be checked.
      if (!row || !*row) break;
      // A top-level project has a NULL parent, which empties `current` and ends the loop.
      current = lookup.optional_text(0);
    }
  }
  // Without a parent, NULL is bound and the project moves to the top level.
  TRY(db.execute("UPDATE projects SET parent_id=?2 WHERE id=?1", id,
                 parent_id ? std::optional<std::string>(std::string(*parent_id)) : std::nullopt));
  return {};
}

Status set_project_favorite(Database& db, std::string_view id, bool favorite) {
  TRY(db.execute("UPDATE projects SET is_favorite=?2 WHERE id=?1", id, favorite ? 1 : 0));
  return {};
}

// A failed query and a missing project give the same message. The name passes through sanitize
// before it becomes a folder name.
Result<std::filesystem::path> project_brief_path(Database& db, std::string_view project_id,
                                                 const std::filesystem::path& save_root) {
  auto stmt = db.prepare("SELECT name FROM projects WHERE id=?1");
  if (!stmt) return core::fail("project not found");
  stmt->bind(1, project_id);
  auto row = stmt->step();
  if (!row || !*row) return core::fail("project not found");
  return save_root / sanitize(stmt->text(0)) / "brief.md";
}

Result<std::string> read_project_brief(Database& db, std::string_view project_id,
                                       const std::filesystem::path& save_root) {
  auto path = TRY(project_brief_path(db, project_id, save_root));
  // An unknown project is an error, but a brief that is missing or unreadable is an empty text.
  return rec::read_text_file(path).value_or("");
}

Status write_project_brief(Database& db, std::string_view project_id, std::string_view content,
                           const std::filesystem::path& save_root) {
  auto path = TRY(project_brief_path(db, project_id, save_root));
  // The project's folder may not exist before the first brief is written.
  TRY_VOID(core::create_private_folders(path.parent_path()));
  return core::write_file_whole(path, content);
}

namespace {

Status write_side_file(const std::filesystem::path& save_root, const char* name,
                       std::string_view content) {
  TRY_VOID(core::create_private_folders(save_root));
  return core::write_file_whole(save_root / name, content);
}

}  // namespace

// Returns plain text, so a caller cannot tell a missing or non-UTF-8 file from an empty one.
std::string read_workspace_md(const std::filesystem::path& save_root) {
  return rec::read_text_file(save_root / "workspace.md").value_or("");
}

Status write_workspace_md(const std::filesystem::path& save_root, std::string_view content) {
  return write_side_file(save_root, "workspace.md", content);
}

std::string read_dictionary_md(const std::filesystem::path& save_root) {
  return rec::read_text_file(save_root / "dictionary.md").value_or("");
}

Status write_dictionary_md(const std::filesystem::path& save_root, std::string_view content) {
  return write_side_file(save_root, "dictionary.md", content);
}

}  // namespace store
