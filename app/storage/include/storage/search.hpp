// Meeting search: the list search (substring, newest first), the ranked
// full-text transcript search over `meeting_fts`, the upkeep of that index
// and the snippet rule of meeting lists.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "storage/database.hpp"
#include "storage/meeting_records.hpp"

namespace store {

// Meetings whose title, transcript, summary or notes contain `query`
// (ASCII case-insensitive; "%" and "_" are plain characters), newest first.
[[nodiscard]] Result<std::vector<MeetingMeta>> search_meetings(Database& db,
                                                               std::string_view query);

// At most 160 characters (+ "…") from the summary head, or, when the summary
// is blank, from the "text" values of the transcript JSON head.
std::string make_snippet(std::string_view summary, std::string_view transcript_json);

// Removes a meeting's index rows without reading every row's content.
[[nodiscard]] Status delete_fts_rows(Database& db, std::string_view meeting_id);

// Rewrites the meeting's one index row.
[[nodiscard]] Status refresh_meeting_fts(Database& db, const FullMeeting& meeting);

// The indexed text of a meeting.
std::string fts_content(const FullMeeting& meeting);

// The FTS5 match expression of a query: up to 12 quoted letter/digit terms
// joined with " OR "; empty when the query has no usable term.
std::string transcript_match_expression(std::string_view query);

// Best hits first, at most `limit` (held to 1..20); optionally one project.
[[nodiscard]] Result<std::vector<TranscriptHit>> search_transcripts(
    Database& db, std::string_view query, const std::optional<std::string>& project_id,
    std::uint32_t limit);

// Same, limited to any of the projects (none: empty list).
[[nodiscard]] Result<std::vector<TranscriptHit>> search_transcripts_in(
    Database& db, std::string_view query, const std::vector<std::string>& project_ids,
    std::uint32_t limit);

// Writes one index row per meeting when the index is empty (or unreadable).
// Failures are skipped: this never fails the open.
void rebuild_fts_if_empty(Database& db);

}  // namespace store
