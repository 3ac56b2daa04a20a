// Meetings: loading, inserting, storing records from elsewhere, editing,
// moving between projects, favourites, deleting and listing.
//
// Every function takes the application's single connection; the caller holds
// its lock for the whole call. Ids are used as given: resolving a re-keyed id
// (store::resolve_meeting_id) is the caller's step. Operations that change
// what the Markdown files show rewrite them under `save_root` (see
// meeting_folders.hpp) and record the folder in `dir_path`.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "storage/database.hpp"
#include "storage/meeting_records.hpp"

namespace store {

// The folder that holds the meeting folders: the setting "save_folder" when
// set, not empty and allowed by check_save_root, else "Sonvel Meetings"
// under `base_dir`. Read on every call.
std::filesystem::path save_root(Database& db, const std::filesystem::path& base_dir,
                                const std::filesystem::path& data_dir);

// A save folder is served to the pages and written into, so it may not be a
// folder that holds everything else: "/", the home folder itself, or the
// data folder or one of its ancestors. Checked where it resolves to.
[[nodiscard]] Status check_save_root(const std::filesystem::path& folder, const std::filesystem::path& data_dir);

// "Query returned no rows" for an unknown id. Unparseable JSON columns read
// as empty lists (attendees: null).
[[nodiscard]] Result<FullMeeting> get_meeting(Database& db, std::string_view id);

// Stores a new recording or import under a new "mtg-" id. Image sources are
// moved into the meeting's "images" folder; each must lie inside
// `captures_dir` (the application's own captures folder), else the insert
// fails before anything is written. A source that cannot be moved is left
// out silently. One transaction: on failure nothing stays (moved images are
// put back, written files removed).
[[nodiscard]] Result<FullMeeting> insert_meeting(Database& db, const SaveMeetingInput& input,
                                                 const std::filesystem::path& save_root,
                                                 const std::filesystem::path& captures_dir);
// The same, with `also` run on the new meeting inside that transaction
// before it commits (records that belong with the meeting): its failure
// undoes the whole insert.
[[nodiscard]] Result<FullMeeting> insert_meeting(Database& db, const SaveMeetingInput& input,
                                                 const std::filesystem::path& save_root,
                                                 const std::filesystem::path& captures_dir,
                                                 const std::function<Status(const FullMeeting&)>& also);

// Inserts or replaces a complete record from another device or the web (its
// images are not moved; its dir_path is ignored). An existing row keeps its
// created_at and is_favorite.
[[nodiscard]] Status upsert_meeting(Database& db, const FullMeeting& meeting,
                                    const std::filesystem::path& save_root);

[[nodiscard]] Result<FullMeeting> update_meeting(Database& db, std::string_view id,
                                                 std::string_view title, std::string_view notes,
                                                 std::string_view summary,
                                                 const std::optional<std::string>& project_id,
                                                 const std::filesystem::path& save_root);

[[nodiscard]] Result<FullMeeting> update_enhanced_notes(Database& db, std::string_view id,
                                                        std::string_view text,
                                                        const std::filesystem::path& save_root);

// Stores the list; no image file is moved or deleted here.
[[nodiscard]] Result<FullMeeting> update_images(Database& db, std::string_view id,
                                                const std::vector<MeetingImage>& images,
                                                const std::filesystem::path& save_root);

// Moves the meeting without telling the auto-filing (used by the auto-filing).
[[nodiscard]] Result<FullMeeting> set_meeting_project(Database& db, std::string_view id,
                                                      const std::optional<std::string>& project_id,
                                                      const std::filesystem::path& save_root);

// A move made by the user: recorded as a manual filing, in one transaction.
[[nodiscard]] Result<FullMeeting> move_meeting_by_user(
    Database& db, std::string_view id, const std::optional<std::string>& project_id,
    const std::filesystem::path& save_root);

[[nodiscard]] Status set_meeting_favorite(Database& db, std::string_view id, bool favorite);

// Removes the row and its dependent rows (index, note entries, workflow
// outputs, action items, meeting chats, aliases pointing at it) in one
// transaction. The folder on disk stays.
[[nodiscard]] Status delete_meeting(Database& db, std::string_view id);

// Newest first; all meetings, or those of one project.
[[nodiscard]] Result<std::vector<MeetingMeta>> list_meetings(
    Database& db, const std::optional<std::string>& project_id);

// Newest first; meetings of any of the projects (none: empty list).
[[nodiscard]] Result<std::vector<MeetingMeta>> list_meetings_in(
    Database& db, const std::vector<std::string>& project_ids);

[[nodiscard]] Result<std::vector<MeetingAttendees>> list_meeting_attendees(Database& db);

// Column text for `attendees_json`: none for none or an empty list.
[[nodiscard]] Result<std::optional<std::string>> attendees_json_of(
    const std::optional<std::vector<Attendee>>& attendees);

}  // namespace store
