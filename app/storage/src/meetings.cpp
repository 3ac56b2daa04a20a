// The `meetings` table: load, insert (with capture moves), upsert from other
// devices, edits that rewrite the folder, moves, favourites, delete, lists.
#include "storage/speakers.hpp"
#include "storage/meetings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <set>

#include "core/fs_path.hpp"
#include "core/log.hpp"
#include "storage/autosort_hooks.hpp"
#include "storage/capture_files.hpp"
#include "storage/ids.hpp"
#include "storage/meeting_folders.hpp"
#include "storage/schema.hpp"
#include "storage/search.hpp"
#include "storage/settings.hpp"
#include "meeting_files.hpp"
#include "meta_rows.hpp"
#include "text.hpp"

namespace store {
namespace fs = std::filesystem;

namespace {

// Stores meetings as database rows together with a folder of files on disk, and keeps the two in
// step. Edits to the text, images or project read the meeting as last written, update the row and
// go through rewrite, which writes the folder from the row, records its path and loads the result.
// New meetings work the other way round: images are moved and files written first, and InsertUndo
// puts the disk back if the row is not committed. check_save_root decides which folder may hold
// meetings, and save_root falls back to a default when the chosen one is refused.
std::string compact(const Json& json) { return json.dump(); }

template <class T>
std::string list_json(const std::vector<T>& items) {
  return compact(to_json_array(items));
}

// A JSON list column; unparseable text reads as none.
template <class T>
std::optional<std::vector<T>> parse_list(const std::string& column_text) {
  auto json = core::json::parse(column_text);
  if (!json) return std::nullopt;
  auto list = core::json::decode<std::vector<T>>(*json);
  // Text that parses but does not fit T counts as broken too. get_meeting flags this for the
  // transcript and uses an empty list for images.
  if (!list) return std::nullopt;
  return std::move(*list);
}

// The meeting as its files were last written, read before a change.
std::optional<FullMeeting> as_written(Database& db, std::string_view id) {
  // Must be called before the UPDATE, otherwise it returns the new values. A load that fails gives
  // none instead of an error, so the edit goes on without a previous state.
  auto meeting = get_meeting(db, id);
  return meeting ? std::optional<FullMeeting>(std::move(*meeting)) : std::nullopt;
}

// Load, move or carry and write the folder, record it, load again.
Result<FullMeeting> rewrite(Database& db, std::string_view id, const fs::path& save_root,
                            const std::optional<FullMeeting>& previous) {
  // Loads after the caller's UPDATE, so meeting holds the new values while previous holds the old;
  // relocate_and_write gets both.
  auto meeting = TRY(get_meeting(db, id));
  auto dir = TRY(detail::relocate_and_write(db, meeting, save_root, previous));
  TRY(db.execute("UPDATE meetings SET dir_path=?2 WHERE id=?1", id, detail::path_text(dir)));
  // The first load still carries the old dir_path; this one returns the path just recorded.
  return get_meeting(db, id);
}

// Source files must come from the application's own captures folder.
Status check_capture_source(const std::string& source, const fs::path& captures_dir) {
  auto refuse = [&] { return fail("image source is outside the captures folder: " + source); };
  if (captures_dir.empty() || source.empty()) return refuse();
  std::error_code ec;
  // Both paths are resolved first, so that .. parts and symbolic links are followed before the
  // comparison.
  fs::path base = fs::weakly_canonical(captures_dir, ec);
  if (ec) return refuse();
  fs::path full = fs::weakly_canonical(fs::path(source), ec);
  if (ec || full == base) return refuse();
  auto b = base.begin();
  auto f = full.begin();
  // Compares whole path components, not text: with base /data/cap, /data/cap/a.png passes, while
  // /data/cap2/a.png fails at cap2 although the text begins alike.
  for (; b != base.end(); ++b, ++f) {
    if (b->empty()) continue;
    if (f == full.end() || *f != *b) return refuse();
  }
  return {};
}

// What an insert created on disk, undone when the insert fails.
struct InsertUndo {
  std::vector<std::pair<fs::path, fs::path>> moved;  // source, destination
  std::vector<fs::path> created_dirs;                // outermost first
  fs::path dir;
  bool committed = false;

  // Runs on every way out once the object exists. Unless committed is set, moved images go back in
  // reverse order, then the text files and new folders go. Errors are ignored, as a destructor
  // cannot return them.
  ~InsertUndo() {
    if (committed) return;
    std::error_code ec;
    for (auto it = moved.rbegin(); it != moved.rend(); ++it)
      (void)move_file(it->second, it->first);
    // dir is set just before write_files, so a failure earlier than that leaves text files alone.
    if (!dir.empty())
      for (const char* name : {"transcript.md", "summary.md", "notes.md"}) fs::remove(dir / name, ec);
    // Only folders this insert made, and only when empty again.
    for (auto it = created_dirs.rbegin(); it != created_dirs.rend(); ++it) fs::remove(*it, ec);
  }
};

// Collects the folders that do not exist yet, outermost first. If only /save exists, /save/a/m
// gives /save/a and /save/a/m. The caller must ask before creating them.
std::vector<fs::path> missing_ancestors(const fs::path& dir) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.insert(missing.begin(), p);
    // The root is its own parent, so without this the loop would not end if the root did not
    // exist.
    if (p == p.parent_path()) break;
  }
  return missing;
}

std::string nanos_text() {
  auto id = gen_id("cap");
  return id.substr(4);
}

}  // namespace

// The tests work on the resolved path, so a link to a refused folder is refused too.
// weakly_canonical accepts a folder that does not exist yet, which allows choosing a new one.
Status check_save_root(const fs::path& folder, const fs::path& data_dir) {
  std::error_code ec;
  auto real = fs::weakly_canonical(folder, ec);
  if (ec || !real.is_absolute()) return fail("this folder cannot hold meetings: " + folder.string());
  auto refuse = [&](std::string why) { return fail("this folder cannot hold meetings: " + why); };
  if (real == real.root_path()) return refuse("it is the root folder");
  // The system's own folders: their files are served to the pages once this
  // is the save folder.
  for (const char* system : {"/proc", "/sys", "/dev", "/etc", "/usr", "/boot", "/run"}) {
    if (core::is_within(real, system)) return refuse("it is a system folder (" + std::string(system) + ")");
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    auto real_home = fs::weakly_canonical(home, ec);
    if (!ec && real == real_home) return refuse("it is the home folder itself");
    // Hidden folders of the home folder hold keys and settings (~/.ssh, ~/.config).
    if (!ec && core::is_within(real, real_home) && real != real_home) {
      // The first component below home decides: /home/u/.config/x gives .config and is refused,
      // /home/u/Docs/.x gives Docs and passes this test.
      auto inside = real.lexically_relative(real_home);
      if (!inside.empty() && inside.begin()->string().starts_with('.'))
        return refuse("it is a hidden folder of the home folder");
    }
  }
  auto real_data = fs::weakly_canonical(data_dir, ec);
  if (!ec && core::is_within(real_data, real)) return refuse("it holds the app's data folder");
  // Inside the data folder only the meetings folders a moved data folder
  // holds by default (its own, or the one adopted from the sibling app).
  if (!ec && core::is_within(real, real_data) && real != real_data / "Sonvel Meetings" &&
      real != real_data / "Qorm Meetings")
    return refuse("it is inside the app's data folder");
  // Another user's folder (one that does not exist yet will be ours).
  if (struct stat st {}; ::stat(real.c_str(), &st) == 0 && st.st_uid != ::geteuid())
    return refuse("it belongs to another user");
  return {};
}

// Checks the stored folder again at each call, because what a path leads to can change after it
// was saved. An empty or refused setting gives the default below base_dir.
fs::path save_root(Database& db, const fs::path& base_dir, const fs::path& data_dir) {
  auto folder = get_setting(db, "save_folder");
  if (folder && !folder->empty()) {
    auto allowed = check_save_root(*folder, data_dir);
    if (allowed) return fs::path(*folder);
    // Read on every request of a page: said once.
    static std::atomic<bool> said{false};
    // exchange returns the former value, so only the first caller in the process logs, even with
    // several threads.
    if (!said.exchange(true)) core::log::line("store", "save folder " + *folder + " ignored: " + allowed.error());
  }
  return base_dir / "Sonvel Meetings";
}

// The column numbers below follow the order of the SELECT. A new column belongs at its end, or the
// indexes after it shift.
Result<FullMeeting> get_meeting(Database& db, std::string_view id) {
  auto stmt = TRY(db.prepare(
      "SELECT id, title, project_id, created_at, dir_path, transcript_json, notes, summary, "
      "images_json, attendees_json, enhanced_notes FROM meetings WHERE id=?1"));
  stmt.bind(1, id);
  if (!TRY(stmt.step())) return fail(std::string(kNoRows));
  FullMeeting m;
  m.id = stmt.text(0);
  m.title = stmt.text(1);
  m.project_id = stmt.optional_text(2);
  m.created_at = stmt.integer(3);
  m.dir_path = stmt.optional_text(4);
  if (auto segments = parse_list<Segment>(stmt.text(5))) {
    m.segments = std::move(*segments);
  } else {
    // Flagged so that a damaged transcript can be told from a meeting with no segments; both have
    // an empty list.
    m.transcript_unreadable = true;
  }
  m.notes = stmt.text(6);
  m.summary = stmt.text(7);
  m.images = parse_list<MeetingImage>(stmt.text(8)).value_or(std::vector<MeetingImage>{});
  if (!stmt.is_null(9)) m.attendees = parse_list<Attendee>(stmt.text(9));
  m.enhanced_notes = stmt.text(10);
  return m;
}

// An empty list is stored as NULL like a missing one, so attendees saved as [] come back unset.
Result<std::optional<std::string>> attendees_json_of(
    const std::optional<std::vector<Attendee>>& attendees) {
  if (!attendees || attendees->empty()) return std::optional<std::string>{};
  return std::optional<std::string>(list_json(*attendees));
}

Result<FullMeeting> insert_meeting(Database& db, const SaveMeetingInput& input,
                                   const fs::path& save_root, const fs::path& captures_dir) {
  return insert_meeting(db, input, save_root, captures_dir, {});
}

Result<FullMeeting> insert_meeting(Database& db, const SaveMeetingInput& input, const fs::path& save_root,
                                   const fs::path& captures_dir,
                                   const std::function<Status(const FullMeeting&)>& also) {
  // All sources are checked before the first move, so one bad path fails the call with nothing
  // moved.
  for (const auto& image : input.images) TRY_VOID(check_capture_source(image.src_path, captures_dir));

  FullMeeting meeting;
  meeting.id = gen_id("mtg");
  meeting.created_at = now_millis();
  meeting.title = input.title;
  meeting.project_id = input.project_id;
  meeting.segments = input.segments;
  meeting.notes = input.notes;
  meeting.summary = input.summary;
  meeting.attendees = input.attendees;
  std::string transcript_json = list_json(meeting.segments);

  fs::path dir = meeting_dir(db, meeting, save_root);
  InsertUndo undo;
  // Has to run before a move or write can create the folders, or they would not count as missing
  // and the undo would leave them behind.
  undo.created_dirs = missing_ancestors(dir / "images");
  // Declared after undo and therefore destroyed before it: on failure the transaction ends first,
  // then the files go back.
  auto tx = TRY(Transaction::begin(db));

  for (const auto& input_image : input.images) {
    fs::path source(input_image.src_path);
    std::string name = core::text::lossy_utf8(source.filename().native());
    if (name.empty() || name == "." || name == "..") name = "cap-" + nanos_text() + ".png";
    fs::path destination = dir / "images" / name;
    // An image that cannot be moved is left out and the meeting is still saved; only moved ones
    // enter undo and meeting.images.
    if (!move_file(source, destination)) continue;
    undo.moved.emplace_back(source, destination);
    meeting.images.push_back({gen_id("img"), input_image.t_ms, "images/" + name, input_image.caption});
  }
  std::string images_json = list_json(meeting.images);
  auto attendees_json = TRY(attendees_json_of(meeting.attendees));

  undo.dir = dir;
  auto written = TRY(write_files(db, meeting, save_root));
  meeting.dir_path = detail::path_text(written);

  TRY(db.execute(
      "INSERT INTO meetings (id, title, project_id, created_at, dir_path, transcript_json, notes, "
      "summary, images_json, attendees_json, source) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'desktop')",
      meeting.id, meeting.title, meeting.project_id, meeting.created_at, meeting.dir_path,
      transcript_json, meeting.notes, meeting.summary, images_json, attendees_json));
  // Notes with content also become the first note entry, with no author and with ?4 serving as
  // both created_at and updated_at.
  if (!core::text::is_blank(meeting.notes)) {
    TRY(db.execute(
        "INSERT INTO meeting_note_entries (id, meeting_id, author_id, author_name, text, "
        "created_at, updated_at) VALUES (?1, ?2, NULL, '', ?3, ?4, ?4)",
        gen_id("noteentry"), meeting.id, meeting.notes, meeting.created_at));
  }
  // Runs after the row is inserted and before the commit; if it fails, the row is not committed
  // and undo restores the files.
  if (also) TRY_VOID(also(meeting));
  TRY_VOID(tx.commit());
  // Set only after the commit succeeds; any earlier, a failed commit would leave files with no
  // row.
  undo.committed = true;
  return meeting;
}

Status upsert_meeting(Database& db, const FullMeeting& record, const fs::path& save_root) {
  std::string transcript_json = list_json(record.segments);
  std::string images_json = list_json(record.images);
  auto attendees_json = TRY(attendees_json_of(record.attendees));
  auto before = TRY(autosort::current_project(db, record.id));

  // The record's own dir_path is another device's; files move from ours.
  FullMeeting local = record;
  local.dir_path.reset();
  std::optional<FullMeeting> previous;
  if (before.meeting_exists) {
    previous = as_written(db, record.id);
    // An existing row keeps its created_at, so its folder name does too.
    auto stmt = TRY(db.prepare("SELECT dir_path, created_at FROM meetings WHERE id=?1"));
    stmt.bind(1, record.id);
    if (TRY(stmt.step())) {
      local.dir_path = stmt.optional_text(0);
      local.created_at = stmt.integer(1);
    }
  }
  // The files come first because the row stores the folder they ended up in.
  auto dir = TRY(detail::relocate_and_write(db, local, save_root, previous));

  // created_at is missing from the update list and is_favorite from the whole statement, so an
  // existing meeting keeps both. If our row says 100 and the record 200, the row and local stay at
  // 100.
  TRY(db.execute(
      "INSERT INTO meetings (id, title, project_id, created_at, dir_path, transcript_json, notes, "
      "summary, images_json, attendees_json, source, enhanced_notes) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
      "ON CONFLICT(id) DO UPDATE SET title=excluded.title, project_id=excluded.project_id, "
      "dir_path=excluded.dir_path, transcript_json=excluded.transcript_json, "
      "notes=excluded.notes, summary=excluded.summary, images_json=excluded.images_json, "
      "attendees_json=excluded.attendees_json, source=excluded.source, "
      "enhanced_notes=excluded.enhanced_notes",
      record.id, record.title, record.project_id, record.created_at, detail::path_text(dir),
      transcript_json, record.notes, record.summary, images_json, attendees_json,
      meeting_source_for_id(record.id), record.enhanced_notes));
  return autosort::note_user_folder_change(db, record.id, before, record.project_id);
}

// Replaces all four fields together, so a caller changing one must pass the current values of the
// others. before and previous are read ahead of the UPDATE, which overwrites what they hold.
Result<FullMeeting> update_meeting(Database& db, std::string_view id, std::string_view title,
                                   std::string_view notes, std::string_view summary,
                                   const std::optional<std::string>& project_id,
                                   const fs::path& save_root) {
  auto before = TRY(autosort::current_project(db, id));
  auto previous = as_written(db, id);
  TRY(db.execute("UPDATE meetings SET title=?2, notes=?3, summary=?4, project_id=?5 WHERE id=?1",
                 id, title, notes, summary, project_id));
  TRY_VOID(autosort::note_user_folder_change(db, id, before, project_id));
  return rewrite(db, id, save_root, previous);
}

Result<FullMeeting> update_enhanced_notes(Database& db, std::string_view id, std::string_view text,
                                          const fs::path& save_root) {
  auto previous = as_written(db, id);
  TRY(db.execute("UPDATE meetings SET enhanced_notes=?2 WHERE id=?1", id, text));
  return rewrite(db, id, save_root, previous);
}

// images is the complete new list and not an addition; what it omits disappears from the row.
Result<FullMeeting> update_images(Database& db, std::string_view id,
                                  const std::vector<MeetingImage>& images,
                                  const fs::path& save_root) {
  auto previous = as_written(db, id);
  TRY(db.execute("UPDATE meetings SET images_json=?2 WHERE id=?1", id, list_json(images)));
  return rewrite(db, id, save_root, previous);
}

// Changes the project and rewrites the folder without a call to autosort; move_meeting_by_user
// adds that.
Result<FullMeeting> set_meeting_project(Database& db, std::string_view id,
                                        const std::optional<std::string>& project_id,
                                        const fs::path& save_root) {
  auto previous = as_written(db, id);
  TRY(db.execute("UPDATE meetings SET project_id=?2 WHERE id=?1", id, project_id));
  return rewrite(db, id, save_root, previous);
}

// One transaction covers the project, the folder path and the autosort note. The former project is
// read first, because set_meeting_project overwrites it.
Result<FullMeeting> move_meeting_by_user(Database& db, std::string_view id,
                                         const std::optional<std::string>& project_id,
                                         const fs::path& save_root) {
  auto tx = TRY(Transaction::begin(db));
  auto before = TRY(autosort::current_project(db, id));
  auto meeting = TRY(set_meeting_project(db, id, project_id, save_root));
  TRY_VOID(autosort::note_user_folder_change(db, id, before, project_id));
  TRY_VOID(tx.commit());
  return meeting;
}

// Touches the row alone, with no rewrite, as get_meeting does not load the flag. An unknown id
// changes nothing and still succeeds.
Status set_meeting_favorite(Database& db, std::string_view id, bool favorite) {
  TRY(db.execute("UPDATE meetings SET is_favorite=?2 WHERE id=?1", id, favorite ? 1 : 0));
  return {};
}

Status delete_meeting(Database& db, std::string_view id) {
  // Messages go before threads, because their subquery finds them through chat_threads. Aliases
  // leading to the meeting go too, so old ids stop resolving to it. The meeting's folder is not
  // touched here.
  static constexpr std::string_view kDeletes[] = {
      "DELETE FROM meetings WHERE id=?1",
      "",  // the index rows, see below
      "DELETE FROM meeting_note_entries WHERE meeting_id=?1",
      "DELETE FROM meeting_workflow_outputs WHERE meeting_id=?1",
      "DELETE FROM action_items WHERE meeting_id=?1",
      "DELETE FROM chat_messages WHERE thread_id IN "
      "(SELECT id FROM chat_threads WHERE scope='meeting' AND scope_id=?1)",
      "DELETE FROM chat_threads WHERE scope='meeting' AND scope_id=?1",
      "DELETE FROM meeting_id_aliases WHERE new_id=?1",
  };
  auto tx = TRY(Transaction::begin(db));
  for (auto sql : kDeletes) {
    if (sql.empty()) TRY_VOID(delete_fts_rows(db, id));
    else TRY(db.execute(sql, id));
  }
  return tx.commit();
}

// Without project_id the list covers all meetings, not just those outside a project.
Result<std::vector<MeetingMeta>> list_meetings(Database& db,
                                               const std::optional<std::string>& project_id) {
  std::string sql(detail::kMetaSelect);
  if (project_id) sql += " WHERE project_id=?1";
  sql += " ORDER BY created_at DESC";
  auto stmt = TRY(db.prepare(sql));
  if (project_id) stmt.bind(1, *project_id);
  return detail::read_meta_rows(stmt);
}

Result<std::vector<MeetingMeta>> list_meetings_in(Database& db,
                                                  const std::vector<std::string>& project_ids) {
  if (project_ids.empty()) return std::vector<MeetingMeta>{};
  std::string sql(detail::kMetaSelect);
  sql += " WHERE project_id IN (";
  // Three ids give ?,?,? and the values are bound separately, starting at parameter 1.
  for (std::size_t i = 0; i < project_ids.size(); ++i) sql += i == 0 ? "?" : ",?";
  sql += ") ORDER BY created_at DESC";
  auto stmt = TRY(db.prepare(sql));
  for (std::size_t i = 0; i < project_ids.size(); ++i) stmt.bind(static_cast<int>(i) + 1, project_ids[i]);
  return detail::read_meta_rows(stmt);
}

Result<std::vector<MeetingAttendees>> list_meeting_attendees(Database& db) {
  // Loaded once as a map by meeting id, which saves a query per row.
  auto speakers = TRY(speakers_by_meeting(db));
  auto stmt = TRY(db.prepare(
      "SELECT id, title, project_id, created_at, attendees_json FROM meetings "
      "ORDER BY created_at DESC"));
  std::vector<MeetingAttendees> out;
  while (TRY(stmt.step())) {
    MeetingAttendees row;
    row.id = stmt.text(0);
    row.title = stmt.text(1);
    row.project_id = stmt.optional_text(2);
    row.created_at = stmt.integer(3);
    if (!stmt.is_null(4))
      row.attendees = parse_list<Attendee>(stmt.text(4)).value_or(std::vector<Attendee>{});
    // The names can be moved out because meeting ids are unique, so each map entry is needed once
    // at most.
    if (auto named = speakers.find(row.id); named != speakers.end()) row.speakers = std::move(named->second);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace store
