// Speaker, dictionary and workspace-card commands through the dispatcher.
#include "commands/speaker_commands.hpp"

#include <fstream>
#include <map>

#include "library_fixture.hpp"
#include "storage/settings.hpp"

namespace commands::testing {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps "\r\n" as two bytes, which the exact dictionary comparison relies on. A file
// that can't be opened gives an empty string, so tests that care whether a file exists ask
// fs::exists as well.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Meetings are made through the commands, while voices and bare speakers go straight into the
// store under the db lock. Each helper drops its lock on return, because the commands that run
// next lock the same db.
class SpeakerCommands : public LibraryCommands {
 protected:
  // A meeting whose transcript has two diarization labels.
  std::string two_voice_meeting() {
    // One segment per label, in time order, so speaker_labels gives "Speaker 1" at index 0 and
    // "Speaker 2" at index 1 until a test renames them.
    Json segments = Json::array({{{"t0_ms", 0}, {"t1_ms", 900}, {"text", "hi"}, {"speaker", "Speaker 1"}},
                                 {{"t0_ms", 1000}, {"t1_ms", 1900}, {"text", "hello"}, {"speaker", "Speaker 2"}}});
    return save_meeting("Voices", segments)["id"];
  }
  // Stores a voice that belongs to nobody yet: no speaker id and confidence 0, the same values
  // voice matching gives an unmatched voice. ASSERT_TRUE needs a void function and leaves only
  // this helper, so the calling test runs on after a failure here.
  void observe(const std::string& meeting, const std::string& label, std::vector<float> embedding) {
    auto db = state->db.lock();
    ASSERT_TRUE(store::record_observations(**db, meeting, {{label, std::move(embedding), std::nullopt, 0.0f}}));
  }
  // Creates the speaker on first use and returns the existing id afterwards, so later tests also
  // use it to look up an id by name. It takes the db lock itself and must not be called while the
  // caller holds it.
  std::string speaker_named(const std::string& name) {
    auto db = state->db.lock();
    return store::get_or_create_speaker(**db, name).value();
  }
  // One entry per segment in transcript order, with repeats kept, so comparing the array also
  // checks the number of lines.
  Json speaker_labels(const Json& meeting) {
    Json labels = Json::array();
    for (const auto& s : meeting["segments"]) labels.push_back(s["speaker"]);
    return labels;
  }
};

TEST_F(SpeakerCommands, ChangesAnswerTheWholeList) {
  std::string ana = speaker_named("Ana");
  std::string bo = speaker_named("Bo");
  // A change answers the directory as it stands afterwards, which is why the result is compared
  // with a fresh list_speakers below.
  Json renamed = ok("rename_speaker", {{"id", ana}, {"name", "Ana Lopez"}});
  ASSERT_EQ(renamed.size(), 2u);
  EXPECT_EQ(renamed[0]["name"], "Ana Lopez");
  // The old name isn't lost on a rename: it becomes an alias.
  EXPECT_EQ(renamed[0]["aliases"], Json::array({"Ana"}));
  EXPECT_EQ(ok("list_speakers"), renamed);

  // Naming one id on both sides is refused before anything is removed; the real merge that follows
  // still finds Ana.
  EXPECT_EQ(error("merge_speakers", {{"keepId", ana}, {"mergedId", ana}}), "cannot merge a speaker into itself");
  Json merged = ok("merge_speakers", {{"keepId", ana}, {"mergedId", bo}});
  ASSERT_EQ(merged.size(), 1u);
  // The merged speaker's name joins the aliases already there: "Ana" from the rename, then "Bo"
  // from the merge.
  EXPECT_EQ(merged[0]["aliases"], Json::array({"Ana", "Bo"}));
  EXPECT_EQ(ok("delete_speaker", {{"id", ana}}), Json::array());

  std::string cy = speaker_named("Cy");
  // A missing name and a null one both fail while the arguments are read. A blank string is a
  // valid argument, so it gets past that step and is refused with the command's own text.
  for (const Json& args : {Json{{"id", cy}}, Json{{"id", cy}, {"name", nullptr}}})
    EXPECT_TRUE(error("rename_speaker", args).starts_with("invalid args `name` for command `rename_speaker`"));
  EXPECT_EQ(error("rename_speaker", {{"id", cy}, {"name", "  "}}), "speaker name is empty");
  // None of the three refused renames touched the stored name.
  EXPECT_EQ(ok("list_speakers")[0]["name"], "Cy");
}

TEST_F(SpeakerCommands, LabelTakesTheKnownSpeakersOwnName) {
  std::string ana = speaker_named("Ana");
  // After this "Ana" is only an alias, so the label below has to be found through the aliases and
  // not through the current name.
  ok("rename_speaker", {{"id", ana}, {"name", "Ana Lopez"}});
  std::string meeting = two_voice_meeting();
  // The voice is stored under the id the meeting has now; the rekey that follows must not cut it
  // off from the meeting.
  observe(meeting, "Speaker 1", {0.6f, 0.8f});
  ok("rekey_meeting", {{"oldId", meeting}, {"newId", "mtg-current"}});

  // Two things are resolved here: the old meeting id leads to "mtg-current", and " aNA ", trimmed
  // and compared without case, leads to the alias "Ana". The lines then get the speaker's own
  // name, "Ana Lopez", instead of the typed text.
  Json labelled = ok("label_meeting_speaker", {{"meetingId", meeting}, {"fromLabel", "Speaker 1"}, {"name", " aNA "}});
  EXPECT_EQ(labelled["id"], "mtg-current");
  EXPECT_EQ(speaker_labels(labelled), Json::array({"Ana Lopez", "Speaker 2"}));
  Json speakers = ok("list_speakers");
  ASSERT_EQ(speakers.size(), 1u);
  EXPECT_TRUE(speakers[0]["has_voiceprint"].get<bool>());
  // The observation gets both the speaker id and the new label, so its cluster_label keeps
  // matching the lines in the transcript.
  EXPECT_EQ(count("SELECT COUNT(*) FROM speaker_observations WHERE speaker_id='" + ana +
                  "' AND cluster_label='Ana Lopez'"),
            1);
  // The name must reach the file on disk too, not just the segments in the answer.
  std::string transcript = read_file(fs::path(labelled["dir_path"].get<std::string>()) / "transcript.md");
  EXPECT_NE(transcript.find("Ana Lopez"), std::string::npos) << transcript;
}

TEST_F(SpeakerCommands, LabelWithoutAVoiceStillRelabels) {
  std::string meeting = two_voice_meeting();
  // No voice was observed for this meeting, so the command can only rewrite the line and add Bo to
  // the directory without a voiceprint.
  Json labelled = ok("label_meeting_speaker", {{"meetingId", meeting}, {"fromLabel", "Speaker 2"}, {"name", "Bo"}});
  EXPECT_EQ(speaker_labels(labelled), Json::array({"Speaker 1", "Bo"}));
  Json speakers = ok("list_speakers");
  ASSERT_EQ(speakers.size(), 1u);
  EXPECT_EQ(speakers[0]["name"], "Bo");
  EXPECT_FALSE(speakers[0]["has_voiceprint"].get<bool>());
}

TEST_F(SpeakerCommands, FailedLabelChangesNothing) {
  std::string meeting = two_voice_meeting();
  observe(meeting, "Speaker 1", {1.0f, 0.0f});
  // Known starts without a voiceprint, so any voiceprint found later would have come from a failed
  // label.
  std::string known = speaker_named("Known");
  EXPECT_EQ(error("label_meeting_speaker", {{"meetingId", meeting}, {"fromLabel", "Speaker 1"}, {"name", " "}}),
            "speaker name is empty");

  // The transcript file cannot be rewritten: neither a new speaker nor an
  // enrolled voice may stay behind.
  fs::path folder = ok("get_meeting", {{"id", meeting}})["dir_path"].get<std::string>();
  fs::remove(folder / "transcript.md");
  // A directory in the file's place makes writing it fail whatever rights the user running the
  // tests has.
  fs::create_directory(folder / "transcript.md");
  // The two names take different paths: "Newcomer" would add a speaker row, "Known" would add a
  // voiceprint to an existing one. Both have to be undone.
  for (const std::string name : {"Newcomer", "Known"}) {
    SCOPED_TRACE(name);
    error("label_meeting_speaker", {{"meetingId", meeting}, {"fromLabel", "Speaker 1"}, {"name", name}});
    // The one row is Known; a second would be a Newcomer left behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM speakers"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM speakers WHERE voiceprint IS NOT NULL"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM speaker_observations WHERE speaker_id IS NOT NULL"), 0);
    // The voice keeps its old label, in step with the unchanged lines checked next.
    EXPECT_EQ(count("SELECT COUNT(*) FROM speaker_observations WHERE cluster_label='Speaker 1'"), 1);
    EXPECT_EQ(speaker_labels(ok("get_meeting", {{"id", meeting}})), Json::array({"Speaker 1", "Speaker 2"}));
  }
  EXPECT_EQ(ok("list_speakers")[0]["id"], known);
}

// The directory's counts follow the transcripts: lines under a person's
// name or alias make a meeting theirs even without voiceprints, and deleted
// meetings no longer count.
TEST_F(SpeakerCommands, MeetingCountsFollowTheLabelledLines) {
  // Asks the directory anew on each call. An unknown name gives null, which equals no number, so a
  // missing speaker shows up as a failed comparison.
  auto count_of = [&](const std::string& name) -> Json {
    for (const auto& s : ok("list_speakers"))
      if (s["name"] == name) return s["meeting_count"];
    return nullptr;
  };
  std::vector<std::string> meetings;
  for (int i = 0; i < 3; ++i) {
    // No voice is observed in these three meetings, so the count of 3 can come only from the
    // labelled lines.
    meetings.push_back(two_voice_meeting());
    ok("label_meeting_speaker", {{"meetingId", meetings.back()}, {"fromLabel", "Speaker 2"}, {"name", "Ann"}});
  }
  EXPECT_EQ(count_of("Ann"), 3);
  // Renamed in the directory: the old lines keep "Ann", now an alias.
  ok("rename_speaker", {{"id", speaker_named("Ann")}, {"name", "Anna"}});
  EXPECT_EQ(count_of("Anna"), 3);
  // A voice observed in a meeting that has no line of hers still counts it.
  std::string other = save_meeting("Call", Json::array())["id"];
  // Fetched before the block below, since speaker_named takes the db lock that the block holds.
  std::string anna = speaker_named("Anna");
  {
    auto db = state->db.lock();
    // Unlike observe(), this voice is already matched to Anna, and the meeting has no segments at
    // all.
    ASSERT_TRUE(store::record_observations(**db, other, {{"Speaker 1", {1.0f}, anna, 0.9f}}));
  }
  // Three meetings by their lines and one by its voice: 3 + 1 = 4.
  EXPECT_EQ(count_of("Anna"), 4);
  ok("delete_meeting", {{"id", other}});
  ok("delete_meeting", {{"id", meetings[0]}});
  // One meeting of each kind is gone, so 4 - 2 = 2.
  EXPECT_EQ(count_of("Anna"), 2);
  // The observation row outlives its deleted meeting, so the count has to leave such meetings out
  // itself and can't rely on the rows being gone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM speaker_observations"), 1);
}

// Correcting a name just given leaves no trace of the first one, with or
// without a recorded voice; a name still used elsewhere stays.
TEST_F(SpeakerCommands, ANameReplacedInTheTranscriptLeavesTheDirectory) {
  struct Case {
    bool voice;
    std::string first, corrected;
  } cases[] = {{false, "Tom Berg", "Tom Bergstr\u00f6m"}, {true, "Li Wei", "Li Weiwen"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.corrected);
    std::string meeting = two_voice_meeting();
    if (c.voice) observe(meeting, "Speaker 2", {0.6f, 0.8f});
    ok("label_meeting_speaker", {{"meetingId", meeting}, {"fromLabel", "Speaker 2"}, {"name", c.first}});
    // The lines carry the first name by now, so that name is the label to replace.
    Json fixed = ok("label_meeting_speaker", {{"meetingId", meeting}, {"fromLabel", c.first}, {"name", c.corrected}});
    EXPECT_EQ(speaker_labels(fixed), Json::array({"Speaker 1", c.corrected}));
    std::map<std::string, Json> by_name;
    for (const auto& s : ok("list_speakers")) by_name[s["name"]] = s;
    // The map is keyed by the whole name, so "Tom Bergström" can't pass for "Tom Berg".
    EXPECT_FALSE(by_name.contains(c.first));
    ASSERT_TRUE(by_name.contains(c.corrected));
    EXPECT_EQ(by_name[c.corrected]["meeting_count"], 1);
    // The corrected person takes over the voice where there was one and gets none otherwise.
    EXPECT_EQ(by_name[c.corrected]["has_voiceprint"], c.voice);
  }
  // One row per case: the replaced names have left the table itself, not just the list.
  EXPECT_EQ(count("SELECT COUNT(*) FROM speakers"), 2);
  // Empties the directory so that the exact size checked below counts only Ida and Eva.
  ok("delete_speaker", {{"id", speaker_named("Tom Bergstr\u00f6m")}});
  ok("delete_speaker", {{"id", speaker_named("Li Weiwen")}});

  std::string first = two_voice_meeting();
  std::string second = two_voice_meeting();
  for (const auto& m : {first, second})
    ok("label_meeting_speaker", {{"meetingId", m}, {"fromLabel", "Speaker 1"}, {"name", "Ida"}});
  // Ida is replaced in the second meeting only. The first still uses her name, so she stays, with
  // a count of 1.
  ok("label_meeting_speaker", {{"meetingId", second}, {"fromLabel", "Ida"}, {"name", "Eva"}});
  Json speakers = ok("list_speakers");
  ASSERT_EQ(speakers.size(), 2u) << speakers.dump();
  EXPECT_EQ(speakers[0]["name"], "Eva");
  EXPECT_EQ(speakers[1]["name"], "Ida");
  EXPECT_EQ(speakers[1]["meeting_count"], 1);
}

TEST_F(SpeakerCommands, AttendeeListNamesTheKnownSpeakersOfEachMeeting) {
  std::string named = two_voice_meeting();
  std::string unnamed = two_voice_meeting();
  ok("label_meeting_speaker", {{"meetingId", named}, {"fromLabel", "Speaker 1"}, {"name", "Ana"}});
  ok("label_meeting_speaker", {{"meetingId", named}, {"fromLabel", "Speaker 2"}, {"name", "Bo"}});
  std::map<std::string, Json> by_id;
  for (const auto& row : ok("list_meeting_attendees")) by_id[row["id"]] = row;
  // A meeting absent from the answer would read as null here, which differs from an empty array,
  // so the unnamed meeting must have a row too.
  EXPECT_EQ(by_id[named]["speakers"], Json::array({"Ana", "Bo"}));
  EXPECT_EQ(by_id[named]["attendees"], Json::array());
  // Bare labels such as "Speaker 1" belong to nobody in the directory and are not listed.
  EXPECT_EQ(by_id[unnamed]["speakers"], Json::array());
}

TEST_F(SpeakerCommands, DictionaryCountsMatchAndTheFileIsExact) {
  EXPECT_EQ(ok("get_dictionary"), "");
  // Reading a dictionary that isn't there answers an empty text and creates no file.
  EXPECT_FALSE(fs::exists(save_root() / "dictionary.md"));
  // Counts as 2 terms: the heading, the plain line and the lone "-" are none, and the repeated
  // bullet counts once. The mixed line ends and the missing last newline show whether the file is
  // stored byte for byte.
  const std::string text = "# Terms\r\n- Kubernetes | 2 | cooper netties\n\n* Sonvel\n- Kubernetes\nplain line\n-";
  struct Case {
    std::string content;
    std::uint64_t terms;
  } cases[] = {{"", 0}, {text, 2}, {"- a\n- b\n\n", 2}, {"-  \n*\t|3", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(ok("preview_dictionary", {{"content", c.content}}), c.terms);
    EXPECT_EQ(ok("set_dictionary", {{"content", c.content}}), c.terms);
    EXPECT_EQ(read_file(save_root() / "dictionary.md"), c.content);
    EXPECT_EQ(ok("get_dictionary"), c.content);
  }
  // The loop ended on other content, so the text is stored again before checking that a preview
  // leaves the file alone.
  ok("set_dictionary", {{"content", text}});
  EXPECT_EQ(ok("preview_dictionary", {{"content", "- other"}}), 1);
  EXPECT_EQ(read_file(save_root() / "dictionary.md"), text);
}

TEST_F(SpeakerCommands, WorkspaceCardFollowsTheSaveFolder) {
  EXPECT_EQ(ok("get_workspace_card"), "");
  EXPECT_EQ(ok("set_workspace_card", {{"content", "## People\n- Ana\n"}}), nullptr);
  EXPECT_EQ(ok("get_workspace_card"), "## People\n- Ana\n");
  TestDir elsewhere;
  {
    // The block releases the lock before the next command, which needs it to read the setting.
    auto db = state->db.lock();
    ASSERT_TRUE(store::set_setting(**db, "save_folder", elsewhere.path().string()));
  }
  // The folder is looked up on each call, so the new one, which has no card yet, answers an empty
  // text at once.
  EXPECT_EQ(ok("get_workspace_card"), "");
  ok("set_workspace_card", {{"content", "other"}});
  EXPECT_EQ(read_file(elsewhere.path() / "workspace.md"), "other");
  // Changing the folder neither moves nor overwrites the card in the old one.
  EXPECT_EQ(read_file(save_root() / "workspace.md"), "## People\n- Ana\n");
}

TEST_F(SpeakerCommands, PoisonedLockTexts) {
  poison_db();
  // The arguments are complete, so reading them succeeds and the lock is what fails. The ids exist
  // nowhere, yet the lock error comes first.
  std::vector<Failing> cases = {
      {"list_speakers", {}, "state poisoned"},
      {"rename_speaker", {{"id", "s"}, {"name", "n"}}, "state poisoned"},
      {"merge_speakers", {{"keepId", "a"}, {"mergedId", "b"}}, "state poisoned"},
      {"delete_speaker", {{"id", "s"}}, "state poisoned"},
      {"label_meeting_speaker", {{"meetingId", "m"}, {"fromLabel", "l"}, {"name", "n"}}, "state poisoned"},
      {"get_dictionary", {}, "state poisoned"},
      {"set_dictionary", {{"content", ""}}, "state poisoned"},
      {"get_workspace_card", {}, "state poisoned"},
      {"set_workspace_card", {{"content", ""}}, "state poisoned"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.text) << c.command;
  // The preview holds no lock.
  EXPECT_EQ(ok("preview_dictionary", {{"content", "- a"}}), 1);
}

}  // namespace
}  // namespace commands::testing
