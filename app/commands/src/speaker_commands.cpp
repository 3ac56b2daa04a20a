// Speaker, dictionary and workspace-card commands.
#include "commands/speaker_commands.hpp"

#include "audio/asr/biasing.hpp"
#include "storage/meeting_identity.hpp"
#include "storage/projects.hpp"

namespace commands {
namespace {

Result<AppState::DbLock> lock(AppState& state) { return state.lock_db(kStatePoisoned); }

// The speaker's own spelling: a match by alias or in another case answers
// the stored name, not the typed one.
Result<std::string> stored_speaker_name(store::Database& db, const std::string& speaker_id) {
  auto stmt = TRY(db.prepare("SELECT name FROM speakers WHERE id=?1"));
  stmt.bind(1, speaker_id);
  if (!TRY(stmt.step())) return core::fail(std::string(store::kNoRows));
  return stmt.text(0);
}

}  // namespace

Result<std::vector<store::Speaker>> list_speakers(AppState& state) {
  auto db = TRY(lock(state));
  return store::list_speakers(*db);
}

Result<std::vector<store::Speaker>> rename_speaker(const std::string& id, const std::string& name, AppState& state) {
  auto db = TRY(lock(state));
  TRY_VOID(store::rename_speaker(*db, id, name));
  return store::list_speakers(*db);
}

Result<std::vector<store::Speaker>> merge_speakers(const std::string& keep_id, const std::string& merged_id,
                                                   AppState& state) {
  auto db = TRY(lock(state));
  TRY_VOID(store::merge_speakers(*db, keep_id, merged_id));
  return store::list_speakers(*db);
}

Result<std::vector<store::Speaker>> delete_speaker(const std::string& id, AppState& state) {
  auto db = TRY(lock(state));
  TRY_VOID(store::delete_speaker(*db, id));
  return store::list_speakers(*db);
}

Result<store::FullMeeting> label_meeting_speaker(const std::string& meeting_id, const std::string& from_label,
                                                 const std::string& name, AppState& state) {
  auto db = TRY(lock(state));
  auto id = store::resolve_meeting_id(*db, meeting_id);
  auto root = state.save_root(*db);
  // One transaction: a relabel that fails must not leave a new speaker or an
  // enrolled voice behind, or a retry would fold the same voice in twice.
  auto tx = TRY(store::Transaction::begin(*db));
  auto speaker_id = TRY(store::get_or_create_speaker(*db, name));
  auto canonical = TRY(stored_speaker_name(*db, speaker_id));
  // A label without a voice observation enrols nothing; that is no failure.
  TRY(store::enroll_speaker_from_meeting(*db, id, from_label, speaker_id));
  auto meeting = TRY(store::relabel_meeting_speaker(*db, id, from_label, canonical, root));
  // Correcting a name just given ("Tom Berg" to "Tom Bergström") leaves the
  // first one naming nothing; it goes, with the voice it was given here.
  TRY(store::forget_replaced_speaker(*db, from_label, speaker_id));
  TRY_VOID(tx.commit());
  return meeting;
}

Result<std::string> get_dictionary(AppState& state) {
  auto db = TRY(lock(state));
  return store::read_dictionary_md(state.save_root(*db));
}

Result<std::uint64_t> set_dictionary(const std::string& content, AppState& state) {
  auto db = TRY(lock(state));
  TRY_VOID(store::write_dictionary_md(state.save_root(*db), content));
  return preview_dictionary(content);
}

std::uint64_t preview_dictionary(const std::string& content) {
  return asr::biasing::parse_dictionary(content).size();
}

Result<std::string> get_workspace_card(AppState& state) {
  auto db = TRY(lock(state));
  return store::read_workspace_md(state.save_root(*db));
}

Status set_workspace_card(const std::string& content, AppState& state) {
  auto db = TRY(lock(state));
  return store::write_workspace_md(state.save_root(*db), content);
}

void register_speaker_commands(CommandTable& t) {
  using Text = std::string;
  auto st = [] { return state<AppState>(); };

  t.add("list_speakers", list_speakers, st());
  t.add("rename_speaker", rename_speaker, arg<Text>("id"), arg<Text>("name"), st());
  t.add("merge_speakers", merge_speakers, arg<Text>("keepId"), arg<Text>("mergedId"), st());
  t.add("delete_speaker", delete_speaker, arg<Text>("id"), st());
  t.add("label_meeting_speaker", label_meeting_speaker, arg<Text>("meetingId"), arg<Text>("fromLabel"),
        arg<Text>("name"), st());
  t.add("get_dictionary", get_dictionary, st());
  t.add("set_dictionary", set_dictionary, arg<Text>("content"), st());
  t.add("preview_dictionary", preview_dictionary, arg<Text>("content"));
  t.add("get_workspace_card", get_workspace_card, st());
  t.add("set_workspace_card", set_workspace_card, arg<Text>("content"), st());
}

}  // namespace commands
