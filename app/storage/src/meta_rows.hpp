// The columns and row reading shared by the meeting lists and the list
// search: only the stored heads of the long columns are read.
#pragma once
#include <string_view>
#include <vector>

#include "storage/database.hpp"
#include "storage/meeting_records.hpp"

namespace store::detail {

// The snippet and summary flag come from meeting_list_heads (kept by
// triggers); the other
// columns from the covering index, so a list never reads a meeting row.
inline constexpr std::string_view kMetaSelect =
    "SELECT meetings.id, meetings.title, meetings.project_id, meetings.created_at, "
    "h.has_summary, h.snippet, meetings.is_favorite FROM meetings "
    "JOIN meeting_list_heads h ON h.meeting_id = meetings.id";

[[nodiscard]] Result<std::vector<MeetingMeta>> read_meta_rows(Statement& stmt);

}  // namespace store::detail
