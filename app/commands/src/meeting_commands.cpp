// Meeting library, transcript search and note entry commands: lock, resolve,
// save root, store call, answer.
#include "commands/meeting_commands.hpp"

#include <limits>
#include <system_error>

#include "audio/recording/spill.hpp"
#include "commands/recording_commands.hpp"
#include "storage/meeting_folders.hpp"
#include "storage/meeting_identity.hpp"
#include "storage/meetings.hpp"
#include "storage/note_entries.hpp"
#include "storage/search.hpp"
#include "storage/speakers.hpp"
#include "core/fs_path.hpp"
#include "core/text.hpp"

namespace commands {
namespace fs = std::filesystem;

namespace {

using core::is_within;

// Turns the optional limit of the two transcript searches into the 32-bit count the store takes:
// an absent limit gives 6. Larger values are clamped before the cast, because a plain cast would
// wrap and 4294967296 would become 0; here it becomes 4294967295.
std::uint32_t search_limit(std::optional<std::uint64_t> limit) {
  if (!limit) return 6;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*limit, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

// Tests the text of the path alone and touches no disk. Two dots in a row are refused anywhere, so
// "a/../b" fails, but so does a file named "a..b.png". The empty check has to come before front(),
// which is undefined on an empty view.
bool is_safe_relative_path(std::string_view rel_path) {
  return !rel_path.empty() && rel_path.find("..") == std::string_view::npos && rel_path.front() != '/';
}

// If the database can't be locked, TRY returns that error before the store is called. The guard is
// a local, so it is still held while the return expression runs.
Result<MeetingList> list_meetings(const std::optional<std::string>& project_id, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::list_meetings(*db, project_id);
}

Result<MeetingList> list_meetings_in(const std::vector<std::string>& project_ids, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::list_meetings_in(*db, project_ids);
}

// The query is trimmed before it is judged, so "   " counts as no query and gives the meeting list
// without a project filter, while " plan " searches for "plan".
Result<MeetingList> search_meetings(const std::string& query, AppState& state) {
  auto db = TRY(state.lock_db());
  std::string trimmed(core::text::trim(query));
  if (trimmed.empty()) return store::list_meetings(*db, std::nullopt);
  return store::search_meetings(*db, trimmed);
}

// Runs under the database lock from start to end and takes the slot locks of the state one after
// another inside it. A new step that needs both kinds of lock has to keep that order, database
// first, or two threads could end up waiting for each other. The steps are: reuse a meeting that
// is already stored, take over the spill, insert, attach pending observations, then continue an
// unfinished transcription.
Result<store::FullMeeting> save_meeting(AppContext& app, const store::SaveMeetingInput& input, AppState& state) {
  auto db = TRY(state.lock_db());
  // A page that saves a recording the backend already stored for it (the
  // page came back late) gets that meeting, not a second one.
  if (!input.segments.empty()) {
    // The match is on equal segments. Input without segments skips this block, since two empty
    // lists compare equal and unrelated meetings would be taken for the same one. The slot may
    // also hold nothing, which the middle test covers before the value is read.
    if (auto last = state.stored_by_backend.lock(); last && **last && (**last)->segments == input.segments) {
      // The id is copied out because the reset on the next line destroys the object that holds it.
      // The reset also makes the match work once: a second save with the same segments goes on to
      // insert.
      auto id = (**last)->meeting_id;
      (*last)->reset();
      // A failed lookup, for instance because the meeting is gone by now, is not returned as an
      // error. Control falls through and the input is inserted as a new meeting.
      if (auto stored = store::get_meeting(*db, id)) return stored;
    }
  }
  // The stopped recording's copy is ours from here: the backend's own store
  // (which takes the same locks in the same order) finds the slot empty.
  std::shared_ptr<recording::SpillFolder> spill;
  // Moving from the shared pointer leaves the slot null. If the slot's lock can't be had, spill
  // stays null and the save goes on without it.
  if (auto kept = state.unsaved_recording.lock()) spill = std::move(**kept);
  auto meeting = store::insert_meeting(*db, input, state.save_root(*db), state.captures_dir());
  if (!meeting) {
    // A failed insert hands the spill back so that a later save can still use it. It goes back
    // only into an empty slot; otherwise the copy of a newer recording would be overwritten.
    if (auto kept = state.unsaved_recording.lock(); kept && !**kept) **kept = std::move(spill);
    return core::fail(meeting.error());
  }
  // Observations of the last recording belong to the first meeting saved
  // after it; a failed write drops them rather than failing the save.
  if (auto pending = state.pending_observations.lock()) {
    // The list is cleared whether or not the write succeeded, so a later meeting can't inherit
    // these observations. This step comes after the insert because the records need the id of the
    // new meeting.
    if (!(*pending)->empty()) {
      (void)store::record_observations(*db, meeting->id, **pending);
      (*pending)->clear();
    }
  }
  // A stop that gave up on its transcription: the rest follows from the copy.
  if (spill && spill->saved_as(meeting->id)) transcribe_unfinished(app, spill, meeting->id);
  // Reached only after a successful insert. What happened to the observations or the spill does
  // not change this answer.
  return meeting;
}

// The meeting goes to the store with the id it came with; unlike the edits below, nothing is
// resolved here.
Status import_meeting(const store::FullMeeting& meeting, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::upsert_meeting(*db, meeting, state.save_root(*db));
}

Result<store::FullMeeting> update_meeting(const std::string& id, const std::string& title,
                                          const std::string& notes, const std::string& summary,
                                          const std::optional<std::string>& project_id, AppState& state) {
  // The lock comes first because both the save root and the id lookup read through it. It is kept
  // until the update returns, so another command that takes the same lock can't change the id
  // between the lookup and the write.
  auto db = TRY(state.lock_db());
  auto root = state.save_root(*db);
  auto current = store::resolve_meeting_id(*db, id);
  return store::update_meeting(*db, current, title, notes, summary, project_id, root);
}

Result<store::FullMeeting> update_enhanced_notes(const std::string& id, const std::string& text,
                                                 AppState& state) {
  auto db = TRY(state.lock_db());
  auto root = state.save_root(*db);
  return store::update_enhanced_notes(*db, store::resolve_meeting_id(*db, id), text, root);
}

// The destination is optional, and an absent project id is passed on to the store as it is. The
// meeting id is resolved under the same lock as the move.
Result<store::FullMeeting> move_meeting_to_project(const std::string& meeting_id,
                                                   const std::optional<std::string>& project_id,
                                                   AppState& state) {
  auto db = TRY(state.lock_db());
  auto root = state.save_root(*db);
  return store::move_meeting_by_user(*db, store::resolve_meeting_id(*db, meeting_id), project_id, root);
}

Status set_meeting_favorite(const std::string& id, bool favorite, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::set_meeting_favorite(*db, store::resolve_meeting_id(*db, id), favorite);
}

Status delete_meeting(const std::string& id, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::delete_meeting(*db, store::resolve_meeting_id(*db, id));
}

// Both ids go to the store exactly as given. The old id is not run through resolve_meeting_id as
// in the neighbouring commands.
Result<store::FullMeeting> rekey_meeting(const std::string& old_id, const std::string& new_id,
                                         AppState& state) {
  auto db = TRY(state.lock_db());
  return store::rekey_meeting(*db, old_id, new_id);
}

// Works in two phases: the database part copies the folder and the save root into locals, then the
// file is written from those copies. Both are declared outside the block so that they outlive the
// guard.
Status save_meeting_image(const std::string& meeting_id, const std::string& rel_path,
                          const Bytes& data, AppState& state) {
  std::optional<std::string> folder;
  fs::path root;
  {
    // An unknown meeting ends the command here through TRY, before any file work. The save root is
    // fetched in this block too, because save_root needs the locked database.
    auto db = TRY(state.lock_db());
    auto meeting = TRY(store::get_meeting(*db, store::resolve_meeting_id(*db, meeting_id)));
    folder = meeting.dir_path;
    root = state.save_root(*db);
  }
  // The file work runs without the database lock.
  if (!folder) return core::fail("meeting has no folder yet");
  // The bytes are viewed in place, not copied, so data has to stay alive during the call. The
  // explicit size keeps zero bytes inside an image from ending the view early.
  return store::write_image(root, *folder, rel_path,
                            std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// Rebuilds the image list without the given id and deletes at most one file. With images a, b, b
// and the id b, both b entries leave the list and the file of the first one is removed. Trouble
// with the file never stops the list from being updated, so a file can stay behind without an
// entry.
Result<store::FullMeeting> remove_meeting_image(const std::string& meeting_id,
                                                const std::string& image_id, AppState& state) {
  auto db = TRY(state.lock_db());
  auto id = store::resolve_meeting_id(*db, meeting_id);
  auto meeting = TRY(store::get_meeting(*db, id));
  std::vector<store::MeetingImage> kept;
  bool deleted = false;
  for (const auto& image : meeting.images) {
    if (image.id != image_id) {
      kept.push_back(image);
      continue;
    }
    // Only the first match's file, and only when its stored path stays in the folder.
    if (deleted || !meeting.dir_path) continue;
    // Set before the path checks, so a first match whose path is refused still uses up the one
    // deletion. A later duplicate does not get a try in its place.
    deleted = true;
    // This has to come before the join below: appending an absolute path with the / operator would
    // replace the base altogether.
    if (!is_safe_relative_path(image.rel_path)) continue;
    std::error_code error;
    // canonical resolves symbolic links and fails when the folder doesn't exist. In that case
    // there is nothing to delete, and the entry is dropped all the same.
    fs::path base = fs::canonical(*meeting.dir_path, error);
    if (error) continue;
    fs::path file = base / image.rel_path;
    // The parent is resolved rather than the file, so a linked subfolder that leads out of the
    // meeting folder is noticed. A link in the last position is left unresolved, and remove takes
    // away the link itself, not its target.
    fs::path parent = fs::weakly_canonical(file.parent_path(), error);
    if (!error && is_within(parent, base)) fs::remove(file, error);
  }
  // Called even if no image matched. The list is then written back unchanged, and an unknown image
  // id is not an error at this level.
  return store::update_images(*db, id, kept, state.save_root(*db));
}

Result<store::FullMeeting> get_meeting(const std::string& id, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::get_meeting(*db, store::resolve_meeting_id(*db, id));
}

Result<std::vector<store::MeetingAttendees>> list_meeting_attendees(AppState& state) {
  auto db = TRY(state.lock_db());
  return store::list_meeting_attendees(*db);
}

Result<std::vector<std::string>> list_meeting_id_aliases(AppState& state) {
  auto db = TRY(state.lock_db());
  return store::list_meeting_id_aliases(*db);
}

// Passes kStatePoisoned to lock_db, as its sibling below does, while the other commands here call
// it without an argument. The query is handed on untrimmed, unlike in search_meetings.
Result<std::vector<store::TranscriptHit>> search_transcripts(const std::string& query,
                                                             const std::optional<std::string>& project_id,
                                                             std::optional<std::uint64_t> limit,
                                                             AppState& state) {
  auto db = TRY(state.lock_db(kStatePoisoned));
  return store::search_transcripts(*db, query, project_id, search_limit(limit));
}

Result<std::vector<store::TranscriptHit>> search_transcripts_in(const std::string& query,
                                                                const std::vector<std::string>& project_ids,
                                                                std::optional<std::uint64_t> limit,
                                                                AppState& state) {
  auto db = TRY(state.lock_db(kStatePoisoned));
  return store::search_transcripts_in(*db, query, project_ids, search_limit(limit));
}

Result<std::vector<store::NoteEntry>> list_note_entries(const std::string& meeting_id, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::list_note_entries(*db, store::resolve_meeting_id(*db, meeting_id));
}

// The author id may be absent, but the name may not. The entry is stored under the resolved
// meeting id, and the save root is passed along with it.
Result<std::vector<store::NoteEntry>> add_note_entry(const std::string& meeting_id,
                                                     const std::optional<std::string>& author_id,
                                                     const std::string& author_name,
                                                     const std::string& text, AppState& state) {
  auto db = TRY(state.lock_db());
  auto id = store::resolve_meeting_id(*db, meeting_id);
  return store::add_note_entry(*db, id, author_id, author_name, text, state.save_root(*db));
}

// The id is that of the note entry, not of a meeting, so it does not go through
// resolve_meeting_id. The same holds for delete_note_entry.
Result<std::vector<store::NoteEntry>> update_note_entry(const std::string& id, const std::string& text,
                                                        AppState& state) {
  auto db = TRY(state.lock_db());
  return store::update_note_entry(*db, id, text, state.save_root(*db));
}

Result<std::vector<store::NoteEntry>> delete_note_entry(const std::string& id, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::delete_note_entry(*db, id, state.save_root(*db));
}

// Changes entries of one resolved meeting; unlike the other note writes, it passes no save root.
Status claim_note_entries(const std::string& meeting_id, const std::string& author_id,
                          const std::string& author_name, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::claim_note_entries(*db, store::resolve_meeting_id(*db, meeting_id), author_id, author_name);
}

// Takes entries of possibly several meetings in one call and under one lock. The meeting ids
// inside them are not resolved here.
Status upsert_note_entries(const std::vector<store::NoteEntry>& entries, AppState& state) {
  auto db = TRY(state.lock_db());
  return store::upsert_note_entries(*db, entries, state.save_root(*db));
}

// Binds command names to the functions above. The descriptors after the function stand in the
// order of its parameters, so changing a signature means changing its line here. The quoted
// argument names are what callers send; renaming one breaks them even though the C++ still
// compiles.
void register_meeting_commands(CommandTable& t) {
  using Text = std::string;
  using OptText = std::optional<std::string>;
  using Texts = std::vector<std::string>;
  // A small factory, so that each registration gets a state descriptor of its own.
  auto st = [] { return state<AppState>(); };

  t.add("list_meetings", list_meetings, arg<OptText>("projectId"), st());
  t.add("list_meetings_in", list_meetings_in, arg<Texts>("projectIds"), st());
  t.add("search_meetings", search_meetings, arg<Text>("query"), st());
  t.add("save_meeting", save_meeting, app(), arg<store::SaveMeetingInput>("input"), st());
  t.add("import_meeting", import_meeting, arg<store::FullMeeting>("meeting"), st());
  t.add("update_meeting", update_meeting, arg<Text>("id"), arg<Text>("title"), arg<Text>("notes"),
        arg<Text>("summary"), arg<OptText>("projectId"), st());
  t.add("update_enhanced_notes", update_enhanced_notes, arg<Text>("id"), arg<Text>("text"), st());
  t.add("move_meeting_to_project", move_meeting_to_project, arg<Text>("meetingId"),
        arg<OptText>("projectId"), st());
  // The caller's key is "fav", although the parameter is called favorite.
  t.add("set_meeting_favorite", set_meeting_favorite, arg<Text>("id"), arg<bool>("fav"), st());
  t.add("delete_meeting", delete_meeting, arg<Text>("id"), st());
  t.add("rekey_meeting", rekey_meeting, arg<Text>("oldId"), arg<Text>("newId"), st());
  t.add("save_meeting_image", save_meeting_image, arg<Text>("meetingId"), arg<Text>("relPath"),
        arg<Bytes>("data"), st());
  t.add("remove_meeting_image", remove_meeting_image, arg<Text>("meetingId"), arg<Text>("imageId"), st());
  t.add("get_meeting", get_meeting, arg<Text>("id"), st());
  t.add("list_meeting_attendees", list_meeting_attendees, st());
  t.add("list_meeting_id_aliases", list_meeting_id_aliases, st());

  t.add("list_note_entries", list_note_entries, arg<Text>("meetingId"), st());
  t.add("add_note_entry", add_note_entry, arg<Text>("meetingId"), arg<OptText>("authorId"),
        arg<Text>("authorName"), arg<Text>("text"), st());
  t.add("update_note_entry", update_note_entry, arg<Text>("id"), arg<Text>("text"), st());
  t.add("delete_note_entry", delete_note_entry, arg<Text>("id"), st());
  t.add("claim_note_entries", claim_note_entries, arg<Text>("meetingId"), arg<Text>("authorId"),
        arg<Text>("authorName"), st());
  t.add("upsert_note_entries", upsert_note_entries, arg<std::vector<store::NoteEntry>>("entries"), st());

  t.add("search_transcripts", search_transcripts, arg<Text>("query"), arg<OptText>("projectId"),
        arg<std::optional<std::uint64_t>>("limit"), st());
  t.add("search_transcripts_in", search_transcripts_in, arg<Text>("query"), arg<Texts>("projectIds"),
        arg<std::optional<std::uint64_t>>("limit"), st());
}

}  // namespace commands
