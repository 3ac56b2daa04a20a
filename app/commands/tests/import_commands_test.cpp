// The import commands through the dispatcher on a data folder per test:
// audio and video imports with a fake engine, fake separation and a fake
// sonvel-frames; transcript and document saves; the folder scan.
#include "commands/import_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "import_fixtures.hpp"
#include "recording_sink.hpp"
#include "run_process.hpp"
#include "shell/app_commands.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup.hpp"
#include "test_dir.hpp"

namespace fs = std::filesystem;
using commands::Answer;
using import_fixtures::run;

namespace {

// Answers one segment per span ("span at N ms"), with optional extras.
struct EngineScript {
  std::vector<store::Segment> extra_per_call;  // appended after the span's own segment, first call only
  // Returned when the import finishes the engine, for text that an engine holds back until the
  // end.
  std::vector<store::Segment> at_finish;
  // When set, each call fails with this text, though its offset is still recorded.
  std::optional<std::string> fail_with;
  // Runs inside the call, before the result is made, which lets a test act in the middle of a
  // transcription.
  std::function<void()> on_call;
  // One entry for each call, so its size is also the number of spans that reached the engine.
  std::vector<std::int64_t> offsets;
};

class FakeEngine final : public asr::AsrEngine {
 public:
  // The script is shared with the test, which can still read the offsets after the import has
  // destroyed the engine.
  explicit FakeEngine(std::shared_ptr<EngineScript> script) : script_(std::move(script)) {}
  std::string id() const override { return "fake"; }
  Result<asr::Segments> transcribe(std::span<const float> samples, int64_t offset_ms, const std::string& speaker,
                                   const asr::EngineBias&) override {
    // Recorded before the hook and the failure, so that a cancelled or failed call is counted as
    // well.
    script_->offsets.push_back(offset_ms);
    if (script_->on_call) script_->on_call();
    if (script_->fail_with) return core::fail(*script_->fail_with);
    // At 16 kHz a millisecond is 16 samples. With 16000 samples at offset 30000, the segment runs
    // from 30000 to 31000.
    asr::Segments out{{offset_ms, offset_ms + static_cast<std::int64_t>(samples.size() / 16),
                       "span at " + std::to_string(offset_ms), speaker}};
    // The offset was added above, so a size of 1 means this is the first call.
    if (script_->offsets.size() == 1) out.insert(out.end(), script_->extra_per_call.begin(), script_->extra_per_call.end());
    return out;
  }
  Result<asr::Segments> finish() override { return script_->at_finish; }

 private:
  std::shared_ptr<EngineScript> script_;
};

// Two speakers (first and second half) or one.
class FakeDiarizer final : public diarize::Diarizer {
 public:
  explicit FakeDiarizer(int speakers) : speakers_(speakers) {}
  Result<std::vector<diarize::Turn>> compute(std::span<const float> samples) override {
    // The samples arrive at 16 kHz, whatever the rate of the imported file.
    const float seconds = static_cast<float>(samples.size()) / 16000.0f;
    if (speakers_ == 1) return std::vector<diarize::Turn>{{0.0f, seconds, 0}};
    // For 65 s of sound, speaker 0 has the time up to 32.5 s and speaker 1 the rest.
    return std::vector<diarize::Turn>{{0.0f, seconds / 2, 0}, {seconds / 2, seconds, 1}};
  }

 private:
  int speakers_;
};

// Always answers two clusters, 0 and 1, without looking at the turns. Their vectors are eight ones
// and eight twos.
class FakeEmbedder final : public diarize::SpeakerEmbedder {
 public:
  std::vector<diarize::ClusterEmbedding> embed_clusters(std::span<const float>,
                                                        std::span<const diarize::Turn> turns) override {
    std::vector<diarize::ClusterEmbedding> out;
    for (int c = 0; c < 2; ++c) out.push_back({c, std::vector<float>(8, static_cast<float>(c + 1))});
    return out;
  }
};

// Runs the real import commands on media made by ffmpeg, with the engine and the speaker
// separation replaced by the fakes above.
class ImportCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SONVEL_DATA_DIR", (dir / "data").c_str(), 1);
    app = std::make_unique<commands::AppContext>();
    commands::ImportSetup setup;
    // The script and the note are read when an import asks for its engine, so a test can change
    // them after SetUp. The ids asked for are kept for checking.
    setup.create_engine = [this](commands::AppContext&, const std::string& id) -> Result<asr::CreatedEngine> {
      engines_asked.push_back(id);
      return asr::CreatedEngine{std::make_unique<FakeEngine>(script), note};
    };
    // The number of speakers is likewise read only when an import asks for the separation.
    setup.separation.diarizer = [this]() -> Result<std::unique_ptr<diarize::Diarizer>> {
      return std::unique_ptr<diarize::Diarizer>(std::make_unique<FakeDiarizer>(speakers));
    };
    setup.separation.embedder = []() -> Result<std::unique_ptr<diarize::SpeakerEmbedder>> {
      return std::unique_ptr<diarize::SpeakerEmbedder>(std::make_unique<FakeEmbedder>());
    };
    setup.frames_helper = fs::path();  // none unless a test writes one
    setup.parser = import::isolated::Parser{.program = PARSE_HELPER};
    // The app gets its own copy, handed over before shell::setup runs. Later changes must go
    // through app->state, because editing the local setup would have no effect.
    app->manage(std::make_shared<commands::ImportSetup>(setup));
    ASSERT_TRUE(shell::setup(*app));
    app->set_events(sink);
    // A plain pointer into the app, valid only until TearDown resets it.
    state = app->state<commands::AppState>();
    dispatcher = std::make_unique<shell::Dispatcher>(*app);
    shell::register_own_commands(*dispatcher);
  }
  // The dispatcher refers to the app, so it has to be destroyed before it.
  void TearDown() override {
    dispatcher.reset();
    app.reset();
    ::unsetenv("SONVEL_DATA_DIR");
  }

  void use_frames_helper(const fs::path& helper) {
    app->state<commands::ImportSetup>()->frames_helper = helper;
  }

  Answer call(const std::string& name, Json args = Json::object()) { return dispatcher->call(name, args); }

  // A sine (speech for the fake engine) or silence, as WAV.
  fs::path media(const std::string& name, double seconds, bool silent = false, int rate = 44100) {
    // The extension of the name decides which kind of file is made.
    const fs::path path = dir / name;
    const std::string source = silent ? "anullsrc=r=" + std::to_string(rate) + ":cl=mono:d=" + std::to_string(seconds)
                                      : "sine=frequency=300:sample_rate=" + std::to_string(rate) +
                                            ":duration=" + std::to_string(seconds);
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", source};
    if (silent) argv.insert(argv.end(), {"-t", std::to_string(seconds)});
    std::string ext = path.extension().string();
    if (ext == ".MP3" || ext == ".mp3") argv.insert(argv.end(), {"-f", "mp3"});
    // The arguments are replaced as a whole, as a video needs two inputs: a plain blue picture and
    // the sound, mapped as one stream each.
    if (ext == ".mkv") {
      argv = {"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "color=c=blue:s=64x48:d=" + std::to_string(seconds),
              "-f", "lavfi", "-i", source, "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "flac"};
    }
    // ffmpeg takes the output path last, after the options that apply to it.
    argv.push_back(path.string());
    EXPECT_TRUE(run(argv)) << name;
    return path;
  }

  // The path is added to the extra arguments, so a test names only what it wants to vary.
  Json import(const fs::path& path, Json extra = Json::object()) {
    extra["path"] = path.string();
    auto answer = call("import_audio_file", extra);
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    return answer.value;
  }
  // Returns an empty string if the import unexpectedly succeeds, so that the comparison in the
  // test fails as well.
  std::string import_error(const fs::path& path, Json extra = Json::object()) {
    extra["path"] = path.string();
    auto answer = call("import_audio_file", extra);
    EXPECT_FALSE(answer.ok);
    return answer.ok ? std::string() : answer.value.get<std::string>();
  }

  // The table name is pasted into the SQL, so it must be a fixed name from the test. The database
  // lock is held until the function returns.
  std::int64_t count(const std::string& table) {
    auto db = state->db.lock();
    auto stmt = (*db)->prepare("SELECT count(*) FROM " + table);
    EXPECT_TRUE(stmt->step());
    return stmt->integer(0);
  }
  // Meeting folders under the save root.
  std::size_t meeting_folders() {
    // Each transcript.md counts as one meeting. With the error code, a save root that does not
    // exist yet gives 0 and does not throw.
    auto db = state->db.lock();
    const fs::path root = state->save_root(**db);
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
      if (it->is_regular_file() && it->path().filename() == "transcript.md") ++n;
    return n;
  }
  // Counts the files left anywhere below the captures folder. Empty folders do not count, and a
  // missing one gives 0.
  std::size_t live_captures() {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(state->captures_dir(), ec);
         it != fs::recursive_directory_iterator(); ++it)
      if (it->is_regular_file()) ++n;
    return n;
  }
  // Status events get their state added to the name, so one list shows both which events came and
  // in which order.
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const auto& e : sink->events()) {
      if (e.name == "import://status") out.push_back("status:" + e.payload["state"].get<std::string>());
      else out.push_back(e.name);
    }
    return out;
  }

  TestDir dir;
  // A test may swap in a new sink to start with no events, but it must then call set_events again.
  std::shared_ptr<test_support::RecordingSink> sink = std::make_shared<test_support::RecordingSink>();
  std::shared_ptr<EngineScript> script = std::make_shared<EngineScript>();
  std::optional<std::string> note;
  std::vector<std::string> engines_asked;
  int speakers = 2;
  std::unique_ptr<commands::AppContext> app;
  commands::AppState* state = nullptr;
  std::unique_ptr<shell::Dispatcher> dispatcher;
};

// The 29 s file fits in a single span, so the whole list of events is short enough to be checked
// exactly.
TEST_F(ImportCommands, ShortRecordingBecomesAMeetingWithItsProvenance) {
  speakers = 1;
  auto meeting = import(media("Talk.WAV", 29.0));
  EXPECT_EQ(meeting["title"], "Talk");
  ASSERT_EQ(meeting["segments"].size(), 1u);
  EXPECT_EQ(meeting["segments"][0]["speaker"], "Speaker 1");
  // No engine was named in the arguments, so whisper is the one asked for.
  EXPECT_EQ(engines_asked, std::vector<std::string>{"whisper"});
  EXPECT_EQ(event_names(), (std::vector<std::string>{"status:decoding", "status:transcribing", "import://segment",
                                                     "import://progress", "status:diarizing"}));
  auto progress = sink->named("import://progress");
  // Both values are 29.0 s in milliseconds, since the only span is also the last.
  EXPECT_EQ(progress[0].payload.dump(), "{\"processed_ms\":29000,\"total_ms\":29000}");
  EXPECT_EQ(sink->named("import://status")[0].payload.dump(), "{\"state\":\"decoding\",\"message\":\"Decoding audio…\"}");

  auto source = call("get_meeting_import_source", Json{{"meetingId", meeting["id"]}});
  ASSERT_TRUE(source.ok) << source.value.dump();
  EXPECT_EQ(source.value["kind"], "audio");
  // The format is in lower case although the file is called Talk.WAV, while the original name
  // keeps its spelling.
  EXPECT_EQ(source.value["format"], "wav");
  EXPECT_EQ(source.value["original_filename"], "Talk.WAV");
  EXPECT_EQ(source.value["trust_level"], "verified-audio");
  EXPECT_EQ(source.value["media_duration_ms"], 29000);
  // This is the rate of the file itself, not the 16 kHz at which the engine gets the samples.
  EXPECT_EQ(source.value["decoded_sample_rate"], 44100);
  EXPECT_EQ(call("get_meeting_import_source", Json{{"meetingId", "mtg-none"}}).value, nullptr);
}

TEST_F(ImportCommands, LongRecordingSpansProgressAndSpeakers) {
  // The two extra segments are given in the wrong order, 100 before 50, so the check below proves
  // that the import sorts them.
  script->extra_per_call = {{100, 200, "early", "Speaker 1"}, {50, 60, "earliest", "Speaker 1"}};
  // It lies in the second half of the 65 s, yet is labelled "Speaker 1" by the engine, so only the
  // separation can turn it into "Speaker 2".
  script->at_finish = {{64000, 64500, "held back", "Speaker 1"}};
  note = "granite is not available; using whisper";
  auto meeting = import(media("long.wav", 65.0), Json{{"engine", "granite"}, {"voiceprints", true}});
  EXPECT_EQ(engines_asked, std::vector<std::string>{"granite"});
  // The note that came with the engine is passed on unchanged as the payload of the event.
  EXPECT_EQ(sink->named("asr://fallback").at(0).payload, *note);
  auto progress = sink->named("import://progress");
  // One progress event follows each span, and the values must rise strictly until they reach the
  // full 65000 ms.
  ASSERT_EQ(progress.size(), script->offsets.size());
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.back().payload["processed_ms"], 65000);
  for (std::size_t i = 1; i < progress.size(); ++i)
    EXPECT_GT(progress[i].payload["processed_ms"], progress[i - 1].payload["processed_ms"]);
  EXPECT_EQ(script->offsets[0], 0);

  // In start order, the finish segment last, and relabelled by the halves.
  std::vector<std::string> texts;
  for (const auto& s : meeting["segments"]) texts.push_back(s["text"]);
  // Each span gives one segment of its own. The other three are the two extras and the one from
  // finish.
  ASSERT_EQ(texts.size(), script->offsets.size() + 3);
  EXPECT_EQ(texts[0], "span at 0");
  EXPECT_EQ(texts[1], "earliest");
  EXPECT_EQ(texts[2], "early");
  EXPECT_EQ(texts.back(), "held back");
  // The halves meet at 32.5 s: the segment at 0 falls to the first speaker and the one at 64000 ms
  // to the second.
  EXPECT_EQ(meeting["segments"][0]["speaker"], "Speaker 1");
  EXPECT_EQ(meeting["segments"].back()["speaker"], "Speaker 2");
  EXPECT_EQ(sink->named("import://segment").size(), texts.size());
  // With voiceprints on, one observation is stored for each of the two clusters from the fake
  // embedder.
  EXPECT_EQ(count("speaker_observations"), 2);
}

// A blank or null title falls back to the file name without its extension. Any other title is kept
// as given, including the spaces around it.
TEST_F(ImportCommands, TitleRule) {
  const fs::path file = media("Board Review.mp3", 2.0);
  const std::pair<Json, std::string> cases[] = {
      {Json{{"title", "   "}}, "Board Review"},
      {Json{{"title", " Weekly "}}, " Weekly "},
      {Json{{"title", nullptr}}, "Board Review"},
  };
  // The same file is imported again for each title, so an earlier import does not block a later
  // one.
  for (const auto& [extra, title] : cases) EXPECT_EQ(import(file, extra)["title"], title) << extra.dump();
  auto source = call("get_meeting_import_source", Json{{"meetingId", import(file)["id"]}});
  EXPECT_EQ(source.value["format"], "mp3");
}

// Each case fails at a different point: after the whole file was read, on opening it, and on its
// type.
TEST_F(ImportCommands, FailuresStoreNothing) {
  struct Case {
    std::string name;
    fs::path file;
    std::string error;
  };
  const fs::path silent = media("silent.wav", 40.0, true);
  const std::vector<Case> cases = {
      {"silence", silent, "no speech was detected in this recording"},
      {"missing", dir / "missing.wav", "could not open file: No such file or directory"},
      {"unsupported", dir / "talk.wma", "unsupported audio type \".wma\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own sink, so no events are carried over.
    sink = std::make_shared<test_support::RecordingSink>();
    app->set_events(sink);
    // Only the start is compared, as a message may go on after it. The .wma file does not exist
    // either, yet the error is about its type, so the type is checked before the file is opened.
    EXPECT_TRUE(import_error(c.file).starts_with(c.error));
  }
  EXPECT_TRUE(script->offsets.empty());  // silent spans never reach the engine
  EXPECT_EQ(count("meetings"), 0);
  EXPECT_EQ(meeting_folders(), 0u);

  // Here the file does contain sound, and the failure comes from the engine, whose message is
  // passed on unchanged.
  script->fail_with = "engine broke";
  EXPECT_EQ(import_error(media("speech.wav", 2.0)), "engine broke");
  EXPECT_EQ(count("meetings"), 0);
}

// As a user reaches it: sonvel-ipc on its own data folder, which starts the
// real sonvel-parse. Each file was once followed to what it names.
TEST_F(ImportCommands, MediaNamingOtherFilesOrAddressesImportsNothingThroughSonvelIpc) {
  import_fixtures::Listener listener;
  const auto media = import_fixtures::write_media_naming_others(dir / "media", listener.port());
  // The watch starts after the media files are written, so that writing them is not noticed as an
  // access.
  import_fixtures::OpenWatch watch;
  watch.add(media.secret);
  watch.add(media.beside);
  const std::string tool = std::string(std::getenv("SONVEL_TEST_BUILD_DIR")) + "/app/shell/sonvel-ipc";
  const std::vector<std::string> env = {"SONVEL_DATA_DIR=" + (dir / "ipc-data").string()};
  // The three files name an address, another file, and a list of files. All must end in the same
  // message.
  for (const auto& file : {media.playlist_of_address, media.playlist_of_file, media.concat_list}) {
    auto result = run_process({tool, "import_audio_file", Json{{"path", file.string()}}.dump()}, env);
    EXPECT_EQ(result.status, 1) << file;
    EXPECT_EQ(result.err,
              "could not read \"mp3\" audio: the file is a playlist of other files or addresses; Sonvel opens only "
              "the file itself\n")
        << file;
  }
  // Asked on the same data folder as the imports, so an empty list means that none of them stored
  // a meeting.
  EXPECT_EQ(run_process({tool, "list_meetings", "{}"}, env).out, "[]\n");
  // The error message alone would not prove this: the address must not have been contacted and
  // neither file opened.
  EXPECT_EQ(listener.connections(), 0);
  EXPECT_FALSE(watch.any_opened());
}

// Forty seconds of silence give two progress events and so two spans, but no segment. With no
// speech found, the separation never starts.
TEST_F(ImportCommands, SilentFileEventsStopBeforeSeparation) {
  EXPECT_EQ(import_error(media("quiet.wav", 40.0, true)), "no speech was detected in this recording");
  EXPECT_EQ(event_names(), (std::vector<std::string>{"status:decoding", "status:transcribing", "import://progress",
                                                     "import://progress"}));
}

TEST_F(ImportCommands, CancelDuringTranscriptionStoresNothing) {
  // The cancel is sent from inside the engine's first call, while the import is waiting for that
  // call.
  script->on_call = [this] { ASSERT_TRUE(call("cancel_audio_import").ok); };
  EXPECT_EQ(import_error(media("long.wav", 65.0)), "import cancelled");
  // The 65 s file has further spans, but none reaches the engine after the cancel.
  EXPECT_EQ(script->offsets.size(), 1u);
  EXPECT_EQ(count("meetings"), 0);
  // A cancel before the start is forgotten.
  script->on_call = nullptr;
  // Nothing is being imported at this point, and the import that follows must still succeed.
  ASSERT_TRUE(call("cancel_audio_import").ok);
  import(media("short.wav", 2.0));
}

// The meeting and the record of its source are stored together or not at all. Dropping the table
// makes the second of these fail.
TEST_F(ImportCommands, AllOrNothingWhenTheProvenanceCannotBeWritten) {
  {
    // The block releases the database lock before the commands below run, since they need the
    // database themselves.
    auto db = state->db.lock();
    ASSERT_TRUE((*db)->execute_batch("DROP TABLE import_sources"));
  }
  EXPECT_FALSE(import_error(media("talk.wav", 2.0)).empty());
  // Saving a transcript must hold to the same rule as importing audio.
  auto saved = call("save_imported_meeting",
                    Json{{"title", "Notes"},
                         {"preview", import::preview_text("hello", "txt", "n").to_json()},
                         {"originalFilename", "n.txt"}});
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(count("meetings"), 0);
  // Neither the rows nor a folder on disk may remain from the two attempts.
  EXPECT_EQ(meeting_folders(), 0u);
}

// The preview decides how an import is stored: with segments as a transcript, without them as a
// document whose text goes into the notes.
TEST_F(ImportCommands, TranscriptAndDocumentSaves) {
  const std::string lines = "alice: hi\nBob: hello\nalice: how are you\nBob: fine\n";
  {
    auto db = state->db.lock();
    // Stored in advance, so that the "alice" in the text is matched to this spelling.
    ASSERT_TRUE(store::get_or_create_speaker(**db, "Alice"));
  }
  struct Case {
    std::string name;
    Json preview;
    std::string kind, trust;
    std::size_t segments;
    std::string notes;
  };
  // The kind is set by hand to contradict the content. With no segments to show, it must be saved
  // as a document after all.
  auto document_marked_transcript = import::preview_text("just prose", "txt", "p");
  document_marked_transcript.kind = "transcript";
  // The first two cases have the same four lines and differ in trust level, because one comes as a
  // file preview and the other as pasted text.
  const std::vector<Case> cases = {
      {"file transcript", import::preview_text(lines, "md", "call").to_json(), "transcript", "external-unverified", 4, ""},
      {"pasted and structured", call("parse_import_text", Json{{"text", lines}, {"format", "txt"}, {"title", "t"}}).value,
       "transcript", "external-ai-structured", 4, ""},
      {"document", call("parse_import_text", Json{{"text", "plain notes"}, {"format", "txt"}, {"title", "t"}}).value,
       "document", "external-unverified", 0, "plain notes"},
      {"a transcript without segments", document_marked_transcript.to_json(), "document", "external-unverified", 0,
       "just prose"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = call("save_imported_meeting", Json{{"title", "Given title"},
                                                    {"projectId", nullptr},
                                                    {"preview", c.preview},
                                                    {"originalFilename", "orig.md"}});
    ASSERT_TRUE(saved.ok) << saved.value.dump();
    EXPECT_EQ(saved.value["title"], "Given title");
    EXPECT_EQ(saved.value["segments"].size(), c.segments);
    EXPECT_EQ(saved.value["notes"], c.notes);
    if (c.segments) { EXPECT_EQ(saved.value["segments"][0]["speaker"], "Alice"); }  // known speaker's spelling
    auto source = call("get_meeting_import_source", Json{{"meetingId", saved.value["id"]}});
    EXPECT_EQ(source.value["kind"], c.kind);
    EXPECT_EQ(source.value["trust_level"], c.trust);
    EXPECT_EQ(source.value["original_filename"], "orig.md");
    EXPECT_EQ(source.value["media_duration_ms"], nullptr);
  }
  Json missing = import::preview_text("x", "txt", "x").to_json();
  // A preview with a field taken out is refused with the name of that field.
  missing.erase("text");
  auto refused = call("save_imported_meeting",
                      Json{{"title", "t"}, {"preview", missing}, {"originalFilename", "x"}});
  ASSERT_FALSE(refused.ok);
  EXPECT_NE(refused.value.get<std::string>().find("missing field `text`"), std::string::npos);
}

TEST_F(ImportCommands, PreviewAndScanThroughTheDispatcher) {
  fs::create_directories(dir / "in");
  std::ofstream(dir / "in" / "Standup.txt") << "Alice: hi\nBob: hello\nAlice: how are you\nBob: fine\n";
  std::ofstream(dir / "in" / "call.m4a") << "x";
  auto preview = call("import_preview", Json{{"path", (dir / "in" / "Standup.txt").string()}});
  ASSERT_TRUE(preview.ok) << preview.value.dump();
  EXPECT_EQ(preview.value["detected"], "speaker-lines");
  // The scan below recognises the file as imported because of this save.
  auto saved = call("save_imported_meeting",
                    Json{{"title", "Standup"}, {"preview", preview.value}, {"originalFilename", "Standup.txt"}});
  ASSERT_TRUE(saved.ok);

  auto scan = call("scan_import_folder", Json{{"path", (dir / "in").string()}});
  ASSERT_TRUE(scan.ok) << scan.value.dump();
  ASSERT_EQ(scan.value.size(), 2u);
  // "call" comes before "Standup" although a capital S sorts before a small c by byte value, so
  // the order does not depend on case.
  EXPECT_EQ(scan.value[0]["filename"], "call.m4a");
  EXPECT_EQ(scan.value[0]["already_imported"], false);
  EXPECT_EQ(scan.value[1]["filename"], "Standup.txt");
  EXPECT_EQ(scan.value[1]["already_imported"], true);
  // A folder that does not exist gives an empty list and no error.
  EXPECT_EQ(call("scan_import_folder", Json{{"path", (dir / "nowhere").string()}}).value, Json::array());

  // The file was never written, so the refusal rests on the extension alone.
  auto refused = call("import_preview", Json{{"path", (dir / "in" / "notes.rtf").string()}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "unsupported file type \".rtf\" — import DOCX, PDF, TXT, MD or VTT");
}

TEST_F(ImportCommands, HostileFilesAnswerClearErrorsWhileTheAppKeepsAnswering) {
  // Cuts the time allowed for a preview to 3 s, so that the slow PDF runs into the limit within
  // the test.
  app->state<commands::ImportSetup>()->parser->preview.wall = std::chrono::seconds(3);
  import_fixtures::write_repeated_text_pdf(dir / "slow.pdf", 100000);
  import_fixtures::write_deep_docx(dir / "deep.docx", 100000);
  import_fixtures::write_wav(dir / "one-hertz.wav", 1, 1, 10000);
  // The name ends in .txt, a type that is accepted, but the link leads into /proc, and the target
  // is what counts.
  fs::create_symlink("/proc/self/environ", dir / "env.txt");

  // The promise must outlive the callback that refers to it, so the answer is awaited further
  // down.
  std::promise<Answer> slow;
  auto slow_answer = slow.get_future();
  ASSERT_TRUE(dispatcher->dispatch("import_preview", Json{{"path", (dir / "slow.pdf").string()}},
                                   [&slow](Answer a) { slow.set_value(std::move(a)); }));
  // While the helper grinds on the PDF, other commands answer at once.
  const auto asked = std::chrono::steady_clock::now();
  auto other = call("parse_import_text", Json{{"text", "Alice: hi"}, {"format", "txt"}, {"title", "t"}});
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
  EXPECT_TRUE(other.ok) << other.value.dump();
  // The PDF is still unanswered, which proves that the other command really ran alongside it.
  EXPECT_EQ(slow_answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_TRUE(call("list_meetings").ok);

  // Allows 30 s for a limit of 3 s, so that a loaded machine does not fail the test.
  ASSERT_EQ(slow_answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(slow_answer.get().value, import::kTookTooLong);

  const std::pair<std::string, std::string> previews[] = {
      {"deep.docx", std::string(import::kTooComplex)},
      {"env.txt", "could not read file: files under /proc, /sys and /dev cannot be imported"},
  };
  for (const auto& [name, error] : previews) {
    auto answer = call("import_preview", Json{{"path", (dir / name).string()}});
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.value, error) << name;
  }
  // The header's rate is refused with a message that gives the accepted range, before any meeting
  // is stored.
  EXPECT_EQ(import_error(dir / "one-hertz.wav"),
            "unsupported audio: the sample rate of 1 Hz is outside 8 kHz to 384 kHz");
  EXPECT_EQ(count("meetings"), 0);
}

// A fake sonvel-frames: "extract" copies two prepared frames (a slide shown
// at 0 s and another at 5 s) after `delay` seconds, "ocr" names each path.
fs::path write_frames_helper(const fs::path& dir, int delay = 0) {
  // The frames are made beforehand, so the helper only copies them. Each name holds its time in
  // milliseconds, so frame-5000.jpg stands for 5 s.
  const fs::path frames = dir / "prepared-frames";
  fs::create_directories(frames);
  EXPECT_TRUE(run({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "color=c=gray:s=160x120",
                   "-frames:v", "1", (frames / "frame-0.jpg").string()}));
  // A test pattern in place of plain gray makes the second frame clearly different from the first.
  EXPECT_TRUE(run({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=160x120",
                   "-frames:v", "1", (frames / "frame-5000.jpg").string()}));
  const fs::path script = dir / "sonvel-frames";
  std::ofstream s(script);
  // For "extract" the third argument is the folder to copy into. Otherwise the command name is
  // shifted away, and each remaining argument gives one line of JSON with its path and text.
  s << "#!/bin/sh\n"
       "if [ \"$1\" = extract ]; then sleep " << delay << "; cp '" << frames.string() << "'/* \"$3\"/; exit 0; fi\n"
       "shift\n"
       "for p in \"$@\"; do printf '{\"path\":\"%s\",\"text\":\"text of %s\"}\\n' \"$p\" \"$(basename \"$p\")\"; done\n";
  // The script must be written out and closed before anything can run it, and it gets its execute
  // permission only on the next line.
  s.close();
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

TEST_F(ImportCommands, VideoSlidesBecomeMeetingImages) {
  use_frames_helper(write_frames_helper(dir.path()));
  const fs::path video = media("demo.mkv", 3.0);
  auto meeting = import(video);
  ASSERT_EQ(meeting["images"].size(), 2u) << meeting.dump();
  EXPECT_EQ(meeting["images"][0]["t_ms"], 0);
  // The caption is the text the helper read from the frame.
  EXPECT_EQ(meeting["images"][0]["caption"], "text of frame-0.jpg");
  // The time comes from the name of the frame, not from the video, which is only 3 s long.
  EXPECT_EQ(meeting["images"][1]["t_ms"], 5000);
  const fs::path folder = meeting["dir_path"].get<std::string>();
  // The stored path is relative to the meeting's own folder.
  EXPECT_TRUE(fs::exists(folder / meeting["images"][1]["rel_path"].get<std::string>()));
  EXPECT_EQ(live_captures(), 0u);  // moved into the meeting, working folder gone
  auto names = event_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "status:slides"), 2);

  // An audio-only container never reads slides.
  sink = std::make_shared<test_support::RecordingSink>();
  app->set_events(sink);
  import(media("sound.mp3", 2.0));
  names = event_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "status:slides"), 0);
}

// The slides have already been read when storing fails for want of the table, so the working
// copies must be cleared away along with the meeting.
TEST_F(ImportCommands, VideoImportThatStoresNothingLeavesNoSlides) {
  use_frames_helper(write_frames_helper(dir.path()));
  const fs::path video = media("demo.mkv", 3.0);
  {
    auto db = state->db.lock();
    ASSERT_TRUE((*db)->execute_batch("DROP TABLE import_sources"));
  }
  EXPECT_FALSE(import_error(video).empty());
  EXPECT_EQ(count("meetings"), 0);
  EXPECT_EQ(meeting_folders(), 0u);
  EXPECT_EQ(live_captures(), 0u);
}

TEST_F(ImportCommands, CancelWhileSlidesAreReadEndsTheHelper) {
  // The helper sleeps for 30 s, longer than the 20 s allowed below, so the test passes only if the
  // cancel ends it early.
  use_frames_helper(write_frames_helper(dir.path(), 30));
  // The "slides" status marks the moment the frames are read, so the cancel sent from this handler
  // falls in that step.
  sink->on_event = [this](const test_support::RecordingSink::Event& e) {
    if (e.name == "import://status" && e.payload["state"] == "slides") (void)call("cancel_audio_import");
  };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(import_error(media("demo.mkv", 3.0)), "import cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(count("meetings"), 0);
  // Ending the helper halfway must leave no files in the captures folder either.
  EXPECT_EQ(live_captures(), 0u);
}

}  // namespace
