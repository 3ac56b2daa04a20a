// Projects (the UI's folders), their briefs and the two side files of the
// save root ("workspace.md", "dictionary.md").
//
// Projects nest through parent_id; set_project_parent refuses a move into the
// project's own subtree. Nesting is not mirrored on disk: a project's folder
// (its meeting folders and "brief.md") lies directly under the save root.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "storage/database.hpp"

namespace store {

struct Project {
  std::string id;
  std::string name;
  std::int64_t created_at = 0;
  std::optional<std::string> parent_id;  // none: top level
  bool is_favorite = false;

  Json to_json() const;
};

// By name without regard to case.
[[nodiscard]] Result<std::vector<Project>> list_projects(Database& db);
[[nodiscard]] Result<Project> create_project(Database& db, std::string_view name,
                                             std::optional<std::string_view> parent_id);
[[nodiscard]] Result<Project> rename_project(Database& db, std::string_view id,
                                             std::string_view name);
// Children move up one level and the project's own meetings become unfiled,
// all or nothing.
[[nodiscard]] Status delete_project(Database& db, std::string_view id);
// "Cannot move a folder into its own subfolder" for a move into its subtree.
[[nodiscard]] Status set_project_parent(Database& db, std::string_view id,
                                        std::optional<std::string_view> parent_id);
[[nodiscard]] Status set_project_favorite(Database& db, std::string_view id, bool favorite);

// save root / project folder / "brief.md"; "project not found" when the
// project's name cannot be read.
[[nodiscard]] Result<std::filesystem::path> project_brief_path(
    Database& db, std::string_view project_id, const std::filesystem::path& save_root);
// An unreadable or missing brief reads as "".
[[nodiscard]] Result<std::string> read_project_brief(Database& db, std::string_view project_id,
                                                     const std::filesystem::path& save_root);
[[nodiscard]] Status write_project_brief(Database& db, std::string_view project_id,
                                         std::string_view content,
                                         const std::filesystem::path& save_root);

// Missing or unreadable files read as "".
std::string read_workspace_md(const std::filesystem::path& save_root);
[[nodiscard]] Status write_workspace_md(const std::filesystem::path& save_root,
                                        std::string_view content);
std::string read_dictionary_md(const std::filesystem::path& save_root);
[[nodiscard]] Status write_dictionary_md(const std::filesystem::path& save_root,
                                         std::string_view content);

}  // namespace store
