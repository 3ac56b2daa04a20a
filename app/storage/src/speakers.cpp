// The speaker library (`speakers`) and voice observations
// (`speaker_observations`): finding, renaming, merging and enrolling people,
// and relabelling a speaker in one meeting's transcript and files.
#include "storage/speakers.hpp"

#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "core/text.hpp"
#include "record_util.hpp"
#include "storage/ids.hpp"
#include "storage/meeting_folders.hpp"
#include "storage/meetings.hpp"
#include "storage/voiceprint.hpp"

namespace store {
namespace {

// A value that is not a JSON array of texts reads as no aliases.
std::vector<std::string> parse_aliases(std::string_view text) {
  auto parsed = core::json::parse(text);
  if (!parsed) return {};
  auto aliases = core::json::decode<std::vector<std::string>>(*parsed);
  return aliases ? std::move(*aliases) : std::vector<std::string>{};
}

std::string aliases_json(const std::vector<std::string>& aliases) {
  return Json(aliases).dump();
}

// Names are compared without regard to ASCII case, so "ANNA" matches "Anna".
bool matches_any(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names)
    if (core::text::ascii_fold_equal(n, name)) return true;
  return false;
}

// Other functions here hold pointers to these rows or their positions in the vector, so the vector
// must stay unchanged while those are in use.
struct NameRow {
  std::string id;
  std::string name;
  std::vector<std::string> aliases;
};

// Every speaker's id, name and aliases in table order; unreadable rows are
// passed over.
Result<std::vector<NameRow>> read_names(Database& db) {
  auto stmt = TRY(db.prepare("SELECT id, name, aliases_json FROM speakers"));
  std::vector<NameRow> rows;
  while (true) {
    auto row = stmt.step();
    if (!row || !*row) break;
    if (stmt.is_null(0) || stmt.is_null(1)) continue;
    rows.push_back({stmt.text(0), stmt.text(1), parse_aliases(stmt.text(2))});
  }
  return rows;
}

// The first row in table order wins, and a name and an alias count the same: an alias in an early
// row beats an equal name in a later one. The pointer leads into rows, and is null when no one
// matches.
const NameRow* find_by_name(const std::vector<NameRow>& rows, std::string_view name) {
  for (const auto& row : rows)
    if (core::text::ascii_fold_equal(row.name, name) || matches_any(row.aliases, name)) return &row;
  return nullptr;
}

struct SpeakerCore {
  std::string name;
  std::vector<std::string> aliases;
  std::optional<std::vector<std::uint8_t>> voiceprint;  // NULL column: none
};

// An unknown id is an error, which lets merge_speakers stop before it has written anything.
Result<SpeakerCore> read_core(Database& db, std::string_view id) {
  auto stmt = TRY(db.prepare("SELECT name, aliases_json, voiceprint FROM speakers WHERE id=?1"));
  stmt.bind(1, id);
  if (!TRY(stmt.step())) return core::fail(std::string(kNoRows));
  SpeakerCore core{stmt.text(0), parse_aliases(stmt.text(1)), std::nullopt};
  if (!stmt.is_null(2)) core.voiceprint = stmt.blob(2);
  return core;
}

// Every (meeting, speaker row) pair where a line of the meeting's transcript
// carries the speaker's name or one of its aliases. Transcripts that are not
// a JSON array, and lines without a text label, count for no one.
Result<std::set<std::pair<std::string, std::size_t>>> labelled_pairs(Database& db,
                                                                     const std::vector<NameRow>& rows) {
  // Kept by triggers on meetings (see the schema), so no transcript is read.
  auto stmt = TRY(db.prepare("SELECT meeting_id, label FROM meeting_speaker_labels"));
  // Remembers the answer for each label, including null for an unknown one, so a label used in
  // many meetings is looked up in the rows only once.
  std::unordered_map<std::string, const NameRow*> by_label;
  std::set<std::pair<std::string, std::size_t>> pairs;
  while (TRY(stmt.step())) {
    auto label = stmt.text(1);
    auto known = by_label.find(label);
    if (known == by_label.end()) known = by_label.emplace(label, find_by_name(rows, label)).first;
    // The distance from the start of the vector is the row's index, 2 for the third row. Since
    // pairs is a set, a meeting that uses both a person's name and an alias gives one pair.
    if (known->second) pairs.emplace(stmt.text(0), static_cast<std::size_t>(known->second - rows.data()));
  }
  return pairs;
}

}  // namespace

// Gives the current names, not the labels as written in the transcript. Within a meeting they
// follow table order, and a meeting without a known speaker has no entry.
Result<std::map<std::string, std::vector<std::string>>> speakers_by_meeting(Database& db) {
  auto rows = TRY(read_names(db));
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [meeting_id, row] : TRY(labelled_pairs(db, rows))) out[meeting_id].push_back(rows[row].name);
  return out;
}

Json Speaker::to_json() const {
  return Json{{"id", id},
              {"name", name},
              {"aliases", aliases},
              {"role", rec::or_null(role)},
              {"has_voiceprint", has_voiceprint},
              {"meeting_count", meeting_count},
              {"created_at", created_at},
              {"updated_at", updated_at}};
}

// A person's meetings are the existing meetings that have lines under their
// name or an alias, or a voice observation linked to them. Observations of
// deleted meetings stay as voice material but are no meeting any more, and
// without voiceprints there are no observations at all.
Result<std::vector<Speaker>> list_speakers(Database& db) {
  auto rows = TRY(read_names(db));
  // Sets of meeting ids keep the count right: a meeting with both a labelled line and a linked
  // observation counts once.
  std::map<std::string, std::set<std::string>> meetings;  // speaker id -> meeting ids
  for (const auto& [meeting_id, row] : TRY(labelled_pairs(db, rows))) meetings[rows[row].id].insert(meeting_id);
  {
    auto observed = TRY(db.prepare(
        "SELECT DISTINCT o.speaker_id, o.meeting_id FROM speaker_observations o "
        "JOIN meetings m ON m.id = o.meeting_id WHERE o.speaker_id IS NOT NULL"));
    while (TRY(observed.step())) meetings[observed.text(0)].insert(observed.text(1));
  }
  auto stmt = TRY(db.prepare(
      "SELECT s.id, s.name, s.aliases_json, s.role, "
      "s.voiceprint IS NOT NULL AND length(s.voiceprint) > 0, "
      "s.created_at, s.updated_at FROM speakers s ORDER BY s.name COLLATE NOCASE"));
  std::vector<Speaker> speakers;
  while (TRY(stmt.step())) {
    auto id = stmt.text(0);
    auto found = meetings.find(id);
    // The count is taken before id is moved into the new entry below.
    const auto count = static_cast<std::int64_t>(found == meetings.end() ? 0 : found->second.size());
    speakers.push_back({std::move(id), stmt.text(1), parse_aliases(stmt.text(2)), stmt.optional_text(3),
                        stmt.integer(4) != 0, count, stmt.integer(5), stmt.integer(6)});
  }
  return speakers;
}

// Deletes the speaker behind a label that was replaced, but only if nothing refers to them any
// more: no linked observation and no transcript line under their name or an alias. It returns true
// only when a row was deleted. Call it after the relabelling is stored, since a remaining line
// with the old label keeps the speaker.
Result<bool> forget_replaced_speaker(Database& db, std::string_view replaced_label, std::string_view kept_id) {
  auto rows = TRY(read_names(db));
  const NameRow* replaced = find_by_name(rows, replaced_label);
  // An alias or another spelling of the kept person leads to the same row, which must not be
  // deleted.
  if (!replaced || replaced->id == kept_id) return false;
  {
    // There is no join with meetings here, so an observation from a deleted meeting also keeps the
    // speaker, as it is still voice material.
    auto observed = TRY(db.prepare("SELECT 1 FROM speaker_observations WHERE speaker_id=?1 LIMIT 1"));
    observed.bind(1, replaced->id);
    if (TRY(observed.step())) return false;
  }
  const auto index = static_cast<std::size_t>(replaced - rows.data());
  for (const auto& [meeting_id, row] : TRY(labelled_pairs(db, rows)))
    if (row == index) return false;
  TRY(db.execute("DELETE FROM speakers WHERE id=?1", replaced->id));
  return true;
}

// Looks through names and aliases before inserting, so " anna " returns the id of an existing
// "Anna" and no second row is made. Only a name that is empty after trimming is refused.
Result<std::string> get_or_create_speaker(Database& db, std::string_view name) {
  auto wanted = core::text::trim(name);
  if (wanted.empty()) return core::fail("speaker name is empty");
  auto rows = TRY(read_names(db));
  if (const auto* found = find_by_name(rows, wanted)) return found->id;
  auto id = gen_id("spk");
  const auto now = now_millis();
  TRY(db.execute(
      "INSERT INTO speakers(id, name, aliases_json, source, created_at, updated_at) "
      "VALUES(?1, ?2, '[]', 'manual', ?3, ?3)",
      id, wanted, now));
  return id;
}

// Keeps the old name as an alias, so transcript lines that still carry it lead to the same person.
// Renaming "Bob" with the alias "Robert" to "Robert" leaves "Bob" as the only alias.
Status rename_speaker(Database& db, std::string_view id, std::string_view new_name) {
  auto name = std::string(core::text::trim(new_name));
  if (name.empty()) return core::fail("speaker name is empty");
  auto stmt = TRY(db.prepare("SELECT name, aliases_json FROM speakers WHERE id=?1"));
  stmt.bind(1, id);
  if (!TRY(stmt.step())) return core::fail(std::string(kNoRows));
  auto old_name = stmt.text(0);
  auto aliases = parse_aliases(stmt.text(1));
  // A change of case alone adds no alias, because the old spelling still matches the new name.
  if (!core::text::ascii_fold_equal(old_name, name) && !matches_any(aliases, old_name))
    aliases.push_back(old_name);
  // The new name must not also stand among the aliases, as it may when an old name is taken up
  // again.
  std::erase_if(aliases, [&](const std::string& a) { return core::text::ascii_fold_equal(a, name); });
  TRY(db.execute("UPDATE speakers SET name=?2, aliases_json=?3, updated_at=?4 WHERE id=?1", id,
                 name, aliases_json(aliases), now_millis()));
  return {};
}

// Folds one speaker into another: aliases, voiceprint and observations go to the kept row, then
// the merged row is deleted. All of it runs in one transaction that commits only at the end. The
// kept speaker's name does not change.
Status merge_speakers(Database& db, std::string_view keep_id, std::string_view merge_id) {
  // With equal ids the delete at the end would remove the very row that was to be kept.
  if (keep_id == merge_id) return core::fail("cannot merge a speaker into itself");
  auto tx = TRY(Transaction::begin(db));
  auto keep = TRY(read_core(db, keep_id));
  auto merged = TRY(read_core(db, merge_id));

  auto aliases = keep.aliases;
  auto candidates = merged.aliases;
  // The merged name becomes an alias too, so lines under it now count for the kept speaker.
  // Keeping "Anna" with the alias "A. Lee" and merging "Ann" with the alias "anna" gives "A. Lee"
  // and "Ann"; "anna" already matches the kept name.
  candidates.push_back(merged.name);
  for (const auto& candidate : candidates)
    if (!core::text::ascii_fold_equal(keep.name, candidate) && !matches_any(aliases, candidate))
      aliases.push_back(candidate);

  // An empty BLOB counts as no voiceprint, as in has_voiceprint.
  auto present = [](const auto& blob) { return blob && !blob->empty(); };
  auto voiceprint = keep.voiceprint;
  // Two voiceprints are blended. If only the merged speaker has one, it is taken over as it is;
  // otherwise the kept speaker's value stays.
  if (present(keep.voiceprint) && present(merged.voiceprint)) {
    auto blended = speakers::merge_voiceprint(speakers::blob_to_embedding(*keep.voiceprint),
                                              speakers::blob_to_embedding(*merged.voiceprint));
    voiceprint = speakers::embedding_to_blob(blended);
  } else if (present(merged.voiceprint)) {
    voiceprint = merged.voiceprint;
  }

  auto update = TRY(db.prepare(
      "UPDATE speakers SET aliases_json=?2, voiceprint=?3, updated_at=?4 WHERE id=?1"));
  update.bind(1, keep_id).bind(2, aliases_json(aliases)).bind(4, now_millis());
  if (voiceprint) update.bind_blob(3, *voiceprint);
  else update.bind(3, std::nullopt);
  TRY_VOID(update.run());
  // Observations move before the row is deleted, so none is left with the id of a speaker that is
  // gone.
  TRY(db.execute("UPDATE speaker_observations SET speaker_id=?2 WHERE speaker_id=?1", merge_id,
                 keep_id));
  TRY(db.execute("DELETE FROM speakers WHERE id=?1", merge_id));
  return tx.commit();
}

// Observations are unlinked, not deleted, so they remain as voice material that can be linked
// again. Transcripts are not touched and keep the name as a plain label.
Status delete_speaker(Database& db, std::string_view id) {
  TRY(db.execute("UPDATE speaker_observations SET speaker_id=NULL WHERE speaker_id=?1", id));
  TRY(db.execute("DELETE FROM speakers WHERE id=?1", id));
  return {};
}

Status record_observations(Database& db, std::string_view meeting_id,
                           const std::vector<PendingObservation>& observations) {
  // Taken once, so all observations of one call share the same created_at.
  const auto now = now_millis();
  auto insert = TRY(db.prepare(
      "INSERT INTO speaker_observations(id, speaker_id, meeting_id, cluster_label, embedding, "
      "confidence, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  for (const auto& observation : observations) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // must come before the binds of each round.
    insert.reset();
    auto blob = speakers::embedding_to_blob(observation.embedding);
    insert.bind_all(gen_id("obs"), observation.speaker_id, meeting_id, observation.cluster_label);
    insert.bind_blob(5, blob);
    insert.bind(6, static_cast<double>(observation.confidence)).bind(7, now);
    TRY_VOID(insert.run());
  }
  return {};
}

// Links the newest observation of a label in a meeting to the speaker and works its embedding into
// the speaker's voiceprint. It returns true only when the voiceprint was updated; false means
// there was no observation to use or its embedding was empty.
Result<bool> enroll_speaker_from_meeting(Database& db, std::string_view meeting_id,
                                         std::string_view cluster_label,
                                         std::string_view speaker_id) {
  std::string observation_id;
  std::vector<std::uint8_t> embedding;
  {
    auto stmt = db.prepare(
        "SELECT id, embedding FROM speaker_observations WHERE meeting_id=?1 AND cluster_label=?2 "
        "ORDER BY created_at DESC LIMIT 1");
    if (!stmt) return false;
    stmt->bind(1, meeting_id).bind(2, cluster_label);
    auto row = stmt->step();
    if (!row || !*row) return false;
    observation_id = stmt->text(0);
    embedding = stmt->blob(1);
  }
  TRY(db.execute("UPDATE speaker_observations SET speaker_id=?2 WHERE id=?1", observation_id,
                 speaker_id));
  auto new_print = speakers::blob_to_embedding(embedding);
  // The link made above stays even when there is no embedding to learn from.
  if (new_print.empty()) return false;

  auto stmt = TRY(db.prepare("SELECT voiceprint FROM speakers WHERE id=?1"));
  stmt.bind(1, speaker_id);
  if (!TRY(stmt.step())) return core::fail(std::string(kNoRows));
  auto stored = stmt.blob(0);
  std::vector<float> voiceprint =
      stored.empty() ? new_print
                     : speakers::merge_voiceprint(speakers::blob_to_embedding(stored), new_print);
  auto update = TRY(db.prepare("UPDATE speakers SET voiceprint=?2, updated_at=?3 WHERE id=?1"));
  update.bind(1, speaker_id).bind_blob(2, speakers::embedding_to_blob(voiceprint));
  update.bind(3, now_millis());
  TRY_VOID(update.run());
  return true;
}

// Changes the label in the transcript and in the observations alike, so that
// enroll_speaker_from_meeting can still find the voice under the label the transcript shows. The
// old label must match exactly, including case.
Result<FullMeeting> relabel_meeting_speaker(Database& db, std::string_view meeting_id,
                                            std::string_view old_label,
                                            std::string_view new_label,
                                            const std::filesystem::path& save_root) {
  auto meeting = TRY(get_meeting(db, meeting_id));
  // A transcript that did not parse reads as empty; writing that back would
  // lose it, so it is left as stored.
  if (!meeting.transcript_unreadable) {
    for (auto& segment : meeting.segments)
      if (segment.speaker == old_label) segment.speaker = new_label;
    TRY(db.execute("UPDATE meetings SET transcript_json=?2 WHERE id=?1", meeting_id,
                   to_json_array(meeting.segments).dump()));
  }
  TRY(db.execute(
      "UPDATE speaker_observations SET cluster_label=?3 WHERE meeting_id=?1 AND cluster_label=?2",
      meeting_id, old_label, new_label));
  // The files are written from a fresh read, so they show what was stored and not the copy edited
  // above.
  auto reloaded = TRY(get_meeting(db, meeting_id));
  TRY(write_files(db, reloaded, save_root));
  return get_meeting(db, meeting_id);
}

// Turns an alias or another spelling into the stored name, so "anna" becomes "Anna". An unknown
// name, or a failed read, returns the input unchanged.
std::string canonicalize_speaker_name(Database& db, std::string_view name) {
  auto rows = read_names(db);
  if (!rows) return std::string(name);
  if (const auto* found = find_by_name(*rows, name)) return found->name;
  return std::string(name);
}

Result<std::vector<SpeakerVoiceprint>> speakers_with_voiceprints(Database& db) {
  auto stmt = TRY(db.prepare("SELECT id, name, voiceprint FROM speakers WHERE voiceprint IS NOT NULL"));
  std::vector<SpeakerVoiceprint> out;
  // An error in any step is returned in place of the list, so callers never get a shortened one.
  while (TRY(stmt.step()))
    out.push_back({stmt.text(0), stmt.text(1), speakers::blob_to_embedding(stmt.blob(2))});
  return out;
}

// Lists each name followed by its aliases. A failed read gives an empty list, so callers go on
// without names.
std::vector<std::string> speaker_bias_names(Database& db) {
  auto rows = read_names(db);
  std::vector<std::string> names;
  if (!rows) return names;
  for (auto& row : *rows) {
    names.push_back(std::move(row.name));
    for (auto& alias : row.aliases) names.push_back(std::move(alias));
  }
  return names;
}

}  // namespace store
