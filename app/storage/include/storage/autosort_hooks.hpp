// The auto-filing functions that meeting storage calls when a meeting's
// project changes, so that a move made by the user is never overridden.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "storage/database.hpp"

namespace autosort {

// What current_project answers.
struct ProjectBefore {
  bool meeting_exists = false;
  std::optional<std::string> project_id;  // none: unfiled
};

// The meeting's project as stored now.
[[nodiscard]] Result<ProjectBefore> current_project(store::Database& db,
                                                    std::string_view meeting_id);

// With a folder: the meeting's `meeting_sort` row becomes "manual" with that
// folder (other columns kept). Without one: the row is deleted.
[[nodiscard]] Status mark_manual(store::Database& db, std::string_view meeting_id,
                                 const std::optional<std::string>& folder_id);
// The same with the write time given (ms).
[[nodiscard]] Status mark_manual(store::Database& db, std::string_view meeting_id,
                                 const std::optional<std::string>& folder_id, std::int64_t now);

// Records a user's move (before -> after) as a manual filing; nothing when
// the meeting did not exist before or its project did not change.
[[nodiscard]] Status note_user_folder_change(store::Database& db, std::string_view meeting_id,
                                             const ProjectBefore& before,
                                             const std::optional<std::string>& after);

}  // namespace autosort
