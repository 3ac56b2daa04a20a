/*
 * Exercises the speaker records: finding or creating one by name, renaming, merging, deleting,
 * linking to what was heard in a meeting, and changing a label inside a stored transcript.
 * speaker() supplies a row and observe() a label heard in a meeting, while set_voiceprint() and
 * voiceprint() write and read the stored vector. Aliases are planted as JSON with exec. Outcomes
 * are checked both through the store calls and by SQL on speakers and speaker_observations, since
 * one operation often has to change both tables.
 */
#include "storage/speakers.hpp"

#include <cmath>
#include <fstream>

#include "record_fixture.hpp"
#include "storage/meeting_folders.hpp"
#include "storage/meetings.hpp"
#include "storage/voiceprint.hpp"

using store_test::column;
using store_test::scalar;

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string and so shows up as a failed comparison.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Speakers : public store_test::RecordTest {
 protected:
  std::string speaker(const std::string& name) {
    auto id = store::get_or_create_speaker(db(), name);
    // ASSERT_TRUE would not compile in a function that returns a value, so a failure is only
    // recorded here and an empty id is handed back.
    EXPECT_TRUE(id) << id.error();
    return id ? *id : "";
  }
  std::string aliases(const std::string& id) {
    return scalar(db(), "SELECT aliases_json FROM speakers WHERE id='" + id + "'");
  }
  // Writes the column directly, in the blob form made by embedding_to_blob, so a test can have a
  // voiceprint without enrolling someone from a meeting.
  void set_voiceprint(const std::string& id, const std::vector<float>& values) {
    auto stmt = db().prepare("UPDATE speakers SET voiceprint=?2 WHERE id=?1");
    ASSERT_TRUE(stmt);
    stmt->bind(1, id).bind_blob(2, speakers::embedding_to_blob(values));
    ASSERT_TRUE(stmt->run());
  }
  // An empty result can mean an unknown id, a speaker without a voiceprint or a stored voiceprint
  // of no values.
  std::vector<float> voiceprint(const std::string& id) {
    auto prints = store::speakers_with_voiceprints(db());
    EXPECT_TRUE(prints);
    if (prints)
      for (auto& s : *prints)
        if (s.id == id) return s.voiceprint;
    return {};
  }
  // With the defaults this records a label that has no embedding and is tied to no speaker.
  void observe(const std::string& meeting, const std::string& label,
               std::vector<float> embedding = {}, std::optional<std::string> speaker_id = {}) {
    ASSERT_TRUE(store::record_observations(db(), meeting,
                                           {{label, std::move(embedding), speaker_id, 0.5f}}));
  }
};

TEST_F(Speakers, GetOrCreateMatchesNamesAndAliasesByAsciiCase) {
  auto ann = speaker("Ann");
  exec("UPDATE speakers SET aliases_json='[\"Annie\"]'");
  EXPECT_EQ(speaker("ANN"), ann);
  EXPECT_EQ(speaker("  ann\t"), ann);
  EXPECT_EQ(speaker("annie"), ann);
  EXPECT_NE(speaker("Anne"), ann);
  EXPECT_NE(speaker("\u00c9lise"), speaker("\u00e9lise"));  // only ASCII letters fold
  auto empty = store::get_or_create_speaker(db(), "   ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "speaker name is empty");
  EXPECT_EQ(scalar(db(), "SELECT source FROM speakers WHERE id='" + ann + "'"), "manual");
}

TEST_F(Speakers, RenameKeepsTheOldNameAsAlias) {
  auto id = speaker("Ann");
  ASSERT_TRUE(store::rename_speaker(db(), id, " Anna "));
  EXPECT_EQ(aliases(id), R"(["Ann"])");
  ASSERT_TRUE(store::rename_speaker(db(), id, "Ann"));
  // Taking back an old name removes it from the aliases, while the name just given up goes in.
  EXPECT_EQ(aliases(id), R"(["Anna"])");
  ASSERT_TRUE(store::rename_speaker(db(), id, "ANN"));
  // Ann and ANN differ only in case, so the old spelling is not kept as an alias, though the name
  // itself does change.
  EXPECT_EQ(aliases(id), R"(["Anna"])");
  EXPECT_EQ(scalar(db(), "SELECT name FROM speakers"), "ANN");

  auto empty = store::rename_speaker(db(), id, " ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "speaker name is empty");
  auto unknown = store::rename_speaker(db(), "spk-none", "X");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Query returned no rows");
}

TEST_F(Speakers, MergeFoldsAliasesObservationsAndDeletesTheOther) {
  auto rob = speaker("Rob");
  auto bob = speaker("Bob");
  exec("UPDATE speakers SET aliases_json='[\"Robert\"]' WHERE id='" + rob + "';"
       "UPDATE speakers SET aliases_json='[\"Robert\",\"bob\"]' WHERE id='" + bob + "'");
  observe("m1", "Speaker 1", {}, bob);

  auto self = store::merge_speakers(db(), rob, rob);
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error(), "cannot merge a speaker into itself");

  ASSERT_TRUE(store::merge_speakers(db(), rob, bob));
  // Bob's aliases come first: Robert is already there and bob is new. His name Bob then matches
  // bob apart from case and adds nothing.
  EXPECT_EQ(aliases(rob), R"(["Robert","bob"])");
  EXPECT_EQ(column(db(), "SELECT id FROM speakers"), std::vector<std::string>{rob});
  EXPECT_EQ(scalar(db(), "SELECT speaker_id FROM speaker_observations"), rob);

  auto unknown = store::merge_speakers(db(), rob, "spk-none");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Query returned no rows");
}

TEST_F(Speakers, MergeBlendsOrTakesVoiceprints) {
  auto k = speaker("K");
  auto m = speaker("M");
  set_voiceprint(m, {1.0f, 2.0f});
  ASSERT_TRUE(store::merge_speakers(db(), k, m));
  // K had no voiceprint, so it takes over M's values unscaled; their length is about 2.24, not 1.
  EXPECT_EQ(voiceprint(k), (std::vector<float>{1.0f, 2.0f}));

  auto m2 = speaker("M2");
  set_voiceprint(m2, {0.0f, 5.0f});
  ASSERT_TRUE(store::merge_speakers(db(), k, m2));
  auto blended = voiceprint(k);
  ASSERT_EQ(blended.size(), 2u);
  // When both sides have a voiceprint, the result is scaled to length 1, which hypot measures for
  // two values. The direction of the blend is left open here.
  EXPECT_NEAR(std::hypot(blended[0], blended[1]), 1.0, 1e-5);
}

TEST_F(Speakers, MergeThatFailsLateChangesNothing) {
  auto k = speaker("K");
  auto m = speaker("M");
  observe("m1", "S1", {}, m);
  // RAISE(ABORT) undoes only the DELETE that set off the trigger, not what the merge wrote
  // earlier. The unchanged aliases and the observation still tied to M therefore show that the
  // merge rolls back as one unit.
  exec("CREATE TRIGGER no_delete BEFORE DELETE ON speakers BEGIN SELECT RAISE(ABORT,'boom'); END");
  auto merged = store::merge_speakers(db(), k, m);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error(), "boom");
  EXPECT_EQ(aliases(k), "[]");
  EXPECT_EQ(scalar(db(), "SELECT speaker_id FROM speaker_observations"), m);
}

TEST_F(Speakers, ListCountsMeetingsAndDeleteDetachesObservations) {
  auto ann = speaker("ann");
  auto bo = speaker("Bo");
  set_voiceprint(bo, {1.0f});
  // Only observations of meetings that exist count.
  for (std::string id : {"m1", "m2"}) {
    store::FullMeeting meeting;
    meeting.id = id;
    meeting.title = id;
    ASSERT_TRUE(store::upsert_meeting(db(), meeting, root()));
  }
  // No meeting called "gone" exists, so this one is not counted. Of the other three for ann, two
  // share m1, which makes 2 meetings and not 3 observations.
  observe("gone", "S1", {}, ann);
  observe("m1", "S1", {}, ann);
  observe("m1", "S2", {}, ann);
  observe("m2", "S1", {}, ann);
  observe("m2", "S2", {}, bo);
  auto listed = store::list_speakers(db());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  // Plain byte order would put "Bo" ahead of "ann", since capitals sort first.
  EXPECT_EQ(listed->at(0).name, "ann");
  EXPECT_EQ(listed->at(0).meeting_count, 2);
  EXPECT_FALSE(listed->at(0).has_voiceprint);
  EXPECT_TRUE(listed->at(1).has_voiceprint);
  auto json = listed->at(1).to_json();
  std::vector<std::string> keys;
  for (auto& [key, v] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "aliases", "role", "has_voiceprint",
                                            "meeting_count", "created_at", "updated_at"}));

  ASSERT_TRUE(store::delete_speaker(db(), ann));
  // All four observations of ann stay, including the one for "gone"; they only lose their speaker.
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM speaker_observations WHERE speaker_id IS NULL"),
            "4");
  EXPECT_EQ(store::list_speakers(db())->at(0).meeting_count, 1);
}

TEST_F(Speakers, EnrolmentLinksTheNewestObservationAndFoldsItsEmbedding) {
  auto dana = speaker("Dana");
  // Having nothing to enrol from is not an error: the call succeeds and answers false.
  EXPECT_EQ(store::enroll_speaker_from_meeting(db(), "m1", "Speaker 1", dana), false);

  observe("m1", "Speaker 1", {3.0f, 4.0f});
  EXPECT_EQ(store::enroll_speaker_from_meeting(db(), "m1", "Speaker 1", dana), true);
  EXPECT_EQ(voiceprint(dana), (std::vector<float>{3.0f, 4.0f}));  // stored unscaled

  // Moves the earlier observations back in time, so that the next one is the newest even if both
  // were recorded within the same tick of the clock.
  exec("UPDATE speaker_observations SET created_at=created_at-10");
  observe("m1", "Speaker 1", {4.0f, 3.0f});
  EXPECT_EQ(store::enroll_speaker_from_meeting(db(), "m1", "Speaker 1", dana), true);
  EXPECT_EQ(voiceprint(dana), speakers::merge_voiceprint({3.0f, 4.0f}, {4.0f, 3.0f}));

  exec("UPDATE speaker_observations SET created_at=created_at-10");
  observe("m1", "Speaker 1");
  // False means that no voiceprint was folded in, not that nothing happened. The newest
  // observation has no embedding but is still linked to Dana, which brings the count below to 3.
  EXPECT_EQ(store::enroll_speaker_from_meeting(db(), "m1", "Speaker 1", dana), false);
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM speaker_observations WHERE speaker_id='" + dana +
                             "'"),
            "3");
}

TEST_F(Speakers, RelabellingRewritesTranscriptObservationsAndFiles) {
  store::FullMeeting meeting;
  meeting.id = "mtg-1";
  meeting.title = "Sync";
  meeting.created_at = 1700000000000;
  // The labels differ only in case, and the match is exact: both "Speaker 2" segments become Dana
  // and "speaker 2" stays. This is stricter than the lookup of speakers by name.
  meeting.segments = {{0, 1000, "Hello", "Speaker 2"},
                      {61500, 62000, "Hi", "speaker 2"},
                      {62000, 63000, "Bye", "Speaker 2"}};
  ASSERT_TRUE(store::upsert_meeting(db(), meeting, root()));
  observe("mtg-1", "Speaker 2");
  observe("mtg-1", "speaker 2");

  auto relabelled = store::relabel_meeting_speaker(db(), "mtg-1", "Speaker 2", "Dana", root());
  ASSERT_TRUE(relabelled) << relabelled.error();
  std::vector<std::string> labels;
  for (auto& s : relabelled->segments) labels.push_back(s.speaker);
  EXPECT_EQ(labels, (std::vector<std::string>{"Dana", "speaker 2", "Dana"}));
  EXPECT_EQ(column(db(), "SELECT cluster_label FROM speaker_observations ORDER BY cluster_label"),
            (std::vector<std::string>{"Dana", "speaker 2"}));
  auto folder = store::meeting_dir(db(), *relabelled, root());
  // The transcript file is written anew along with the row. Times are cut down to whole seconds,
  // so 61500 ms reads 1:01, not 1:02.
  EXPECT_EQ(read_file(folder / "transcript.md"),
            "# Sync\n\n**[0:00] Dana:** Hello\n\n**[1:01] speaker 2:** Hi\n\n"
            "**[1:02] Dana:** Bye\n\n");

  auto missing = store::relabel_meeting_speaker(db(), "mtg-none", "a", "b", root());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Query returned no rows");
}

TEST_F(Speakers, RelabellingNeverWritesOverAnUnreadableTranscript) {
  plant_meeting("mtg-1", "Broken");
  exec("UPDATE meetings SET transcript_json='not json'");
  observe("mtg-1", "Speaker 1");
  // The call succeeds although the transcript cannot be parsed. The observation gets its new
  // label, and the column keeps its old text instead of an empty list of segments.
  ASSERT_TRUE(store::relabel_meeting_speaker(db(), "mtg-1", "Speaker 1", "Dana", root()));
  EXPECT_EQ(scalar(db(), "SELECT transcript_json FROM meetings"), "not json");
  EXPECT_EQ(scalar(db(), "SELECT cluster_label FROM speaker_observations"), "Dana");
}

TEST_F(Speakers, CanonicalNamesBiasNamesAndVoiceprints) {
  auto rob = speaker("Rob");
  // Sets up two awkward rows: an alias that repeats the speaker's own name in another case, and
  // alias text that is not JSON.
  exec("UPDATE speakers SET aliases_json='[\"Robert\",\"rob\"]' WHERE id='" + rob + "';"
       "INSERT INTO speakers(id,name,aliases_json,created_at,updated_at) "
       "VALUES('spk-x','Xi','not json',1,1)");
  // A match on an alias gives the speaker's main name, and a name that matches nobody comes back
  // unchanged.
  EXPECT_EQ(store::canonicalize_speaker_name(db(), "ROBERT"), "Rob");
  EXPECT_EQ(store::canonicalize_speaker_name(db(), "Nobody"), "Nobody");
  // Each name is followed by its aliases. "rob" is kept beside "Rob", so spellings that differ in
  // case are not merged here, and Xi is listed as if it had no aliases.
  EXPECT_EQ(store::speaker_bias_names(db()),
            (std::vector<std::string>{"Rob", "Robert", "rob", "Xi"}));

  // x'' is a blob of no bytes, which is not NULL. Xi therefore counts as having a voiceprint,
  // though an empty one, while Rob's column is NULL and he is left out. Code that compares
  // voiceprints has to allow for a length of zero.
  exec("UPDATE speakers SET voiceprint=x'' WHERE id='spk-x'");
  auto prints = store::speakers_with_voiceprints(db());
  ASSERT_TRUE(prints);
  ASSERT_EQ(prints->size(), 1u);
  EXPECT_EQ(prints->at(0).id, "spk-x");
  EXPECT_TRUE(prints->at(0).voiceprint.empty());
}

}  // namespace
