// The columns and row reading shared by the meeting lists and the list
// search: only the heads of the long columns are read.
#pragma once
#include <string_view>
#include <vector>

#include "storage/database.hpp"
#include "storage/meeting_records.hpp"

namespace store::detail {

inline constexpr std::string_view kMetaSelect =
    "SELECT id, title, project_id, created_at, substr(summary,1,400), "
    "substr(transcript_json,1,4096), is_favorite FROM meetings";

[[nodiscard]] Result<std::vector<MeetingMeta>> read_meta_rows(Statement& stmt);

}  // namespace store::detail
