// The meeting library commands: list, search, save, import, edit, move,
// favour, delete and re-key meetings, place and remove image files, and the
// transcript search. Each holds AppState's database lock for its work
// ("db poisoned"; "state poisoned" for the transcript search) and answers the
// store's result or its error text unchanged. Ids marked "resolved" go
// through store::resolve_meeting_id first.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_state.hpp"
#include "commands/registry.hpp"
#include "storage/meeting_records.hpp"

namespace commands {

using MeetingList = std::vector<store::MeetingMeta>;

[[nodiscard]] Result<MeetingList> list_meetings(const std::optional<std::string>& project_id, AppState& state);
[[nodiscard]] Result<MeetingList> list_meetings_in(const std::vector<std::string>& project_ids, AppState& state);
// The query is trimmed of Unicode white space; nothing left lists every meeting.
[[nodiscard]] Result<MeetingList> search_meetings(const std::string& query, AppState& state);
[[nodiscard]] Result<store::FullMeeting> save_meeting(AppContext& app, const store::SaveMeetingInput& input,
                                                      AppState& state);
// Stored under the id it carries.
[[nodiscard]] Status import_meeting(const store::FullMeeting& meeting, AppState& state);
[[nodiscard]] Result<store::FullMeeting> update_meeting(const std::string& id, const std::string& title,
                                          const std::string& notes, const std::string& summary,
                                          const std::optional<std::string>& project_id, AppState& state);
[[nodiscard]] Result<store::FullMeeting> update_enhanced_notes(const std::string& id, const std::string& text,
                                                 AppState& state);
[[nodiscard]] Result<store::FullMeeting> move_meeting_to_project(const std::string& meeting_id,
                                                   const std::optional<std::string>& project_id,
                                                   AppState& state);
[[nodiscard]] Status set_meeting_favorite(const std::string& id, bool favorite, AppState& state);
// Rows only; the meeting folder stays on disk.
[[nodiscard]] Status delete_meeting(const std::string& id, AppState& state);
[[nodiscard]] Result<store::FullMeeting> rekey_meeting(const std::string& old_id, const std::string& new_id,
                                         AppState& state);
// Writes `data` to rel_path, an image name inside the meeting's "images/"
// folder ("meeting has no folder yet", "invalid image path..." as
// store::write_image says). The image list is not changed.
[[nodiscard]] Status save_meeting_image(const std::string& meeting_id, const std::string& rel_path,
                          const Bytes& data, AppState& state);
[[nodiscard]] Result<store::FullMeeting> remove_meeting_image(const std::string& meeting_id,
                                                const std::string& image_id, AppState& state);
[[nodiscard]] Result<store::FullMeeting> get_meeting(const std::string& id, AppState& state);
[[nodiscard]] Result<std::vector<store::MeetingAttendees>> list_meeting_attendees(AppState& state);
[[nodiscard]] Result<std::vector<std::string>> list_meeting_id_aliases(AppState& state);

// `limit` none means 6; the store holds it to 1..20.
[[nodiscard]] Result<std::vector<store::TranscriptHit>> search_transcripts(const std::string& query,
                                                             const std::optional<std::string>& project_id,
                                                             std::optional<std::uint64_t> limit,
                                                             AppState& state);
[[nodiscard]] Result<std::vector<store::TranscriptHit>> search_transcripts_in(const std::string& query,
                                                                const std::vector<std::string>& project_ids,
                                                                std::optional<std::uint64_t> limit,
                                                                AppState& state);

// Note entries of a meeting (the meeting's notes are derived from them).
[[nodiscard]] Result<std::vector<store::NoteEntry>> list_note_entries(const std::string& meeting_id, AppState& state);
[[nodiscard]] Result<std::vector<store::NoteEntry>> add_note_entry(const std::string& meeting_id,
                                                     const std::optional<std::string>& author_id,
                                                     const std::string& author_name,
                                                     const std::string& text, AppState& state);
[[nodiscard]] Result<std::vector<store::NoteEntry>> update_note_entry(const std::string& id, const std::string& text,
                                                        AppState& state);
[[nodiscard]] Result<std::vector<store::NoteEntry>> delete_note_entry(const std::string& id, AppState& state);
[[nodiscard]] Status claim_note_entries(const std::string& meeting_id, const std::string& author_id,
                          const std::string& author_name, AppState& state);
[[nodiscard]] Status upsert_note_entries(const std::vector<store::NoteEntry>& entries, AppState& state);

// Both groups: meetings with transcript search, and note entries.
void register_meeting_commands(CommandTable& table);

// True when rel_path may name a file inside a meeting folder: relative, not
// empty, and without ".." anywhere.
bool is_safe_relative_path(std::string_view rel_path);

}  // namespace commands
