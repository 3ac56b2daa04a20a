// The recording commands through the dispatcher, on a data folder made per
// test, with a recorder built on a fake microphone and a fake speech engine
// but our real speaker separation fed with espeak-ng voices.
#include "commands/recording_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "audio/voice_separation.hpp"
#include "audio/wav.hpp"
#include "fake_audio.hpp"
#include "file_size_limit.hpp"
#include "recording_sink.hpp"
#include "shell/app_commands.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup.hpp"
#include "storage/speakers.hpp"
#include "storage/voiceprint.hpp"
#include "synthetic_speech.hpp"
#include "test_dir.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using commands::Answer;

namespace {

// Throws while the guard is alive, so the guard is destroyed during unwinding and leaves the lock
// poisoned for later callers. The guard needs a name: an unnamed result would be released before
// the throw. The catch keeps the exception from the test, which goes on with the damaged lock.
template <class Guarded>
void poison(Guarded& guarded) {
  try {
    auto held = guarded.lock();
    throw std::runtime_error("poison");
  } catch (const std::runtime_error&) {
  }
}

// Two voices taking turns, 8 lines.
const test_support::Spoken& conversation() {
  // Synthesized once, on the first call, and shared by the tests of the process because making
  // speech is slow. If that fails, the failure is recorded in the test that called first and the
  // result stays empty, so later users fail on their own speaker checks.
  static const test_support::Spoken spoken = [] {
    const auto& s = test_support::sample_sentences();
    std::vector<test_support::Line> lines;
    // Even lines go to the low voice and odd ones to the high voice, four each, so the low voice
    // speaks first. The expected order of the labels depends on that: the low voice is the first
    // cluster and the high voice "Speaker 2".
    for (std::size_t i = 0; i < 8; ++i)
      lines.push_back({i % 2 == 0 ? &test_support::kLowVoice : &test_support::kHighVoice, s[i]});
    auto made = test_support::converse(lines, 0.5);
    EXPECT_TRUE(made) << made.error();
    return made ? *made : test_support::Spoken{};
  }();
  return spoken;
}

// Runs real commands against a fresh app per test. Tests that need another start of the app on the
// same folder reset the dispatcher and the app and call SetUp again; the folder, the fakes and the
// counters live in the fixture and survive that.
class RecordingCommands : public ::testing::Test {
 protected:
  // The order matters: the data folder variable and the managed RecordingSetup have to be in place
  // before shell::setup, which builds the app on them. The state pointer and the dispatcher are
  // taken from the app only after it is set up.
  void SetUp() override {
    ::setenv("SONVEL_DATA_DIR", dir.path().c_str(), 1);
    app = std::make_unique<commands::AppContext>();
    commands::RecordingSetup setup;
    // Reads the fixture's fields when it is run, not when SetUp runs. That is why a test can
    // replace host or set spill_root after SetUp and still have the next recorder use the new
    // value.
    setup.services = [this](commands::AppContext&) {
      recording::Services s;
      s.emit = [this](std::string_view name, const Json& payload) { sink.emit(name, payload); };
      s.input_host = host;
      // The log and the delay are copied into the engine factory, so changing engine_delay later
      // affects only services made afterwards. The log is a shared pointer, so the engines still
      // write to the fixture's one log.
      s.create_engine = [log = log, delay = engine_delay](const std::string&,
                                                          const recording::ProgressFn&) -> Result<recording::CreatedEngine> {
        auto engine = std::make_unique<test_support::FakeEngine>(log);
        // A slow machine: every chunk takes its time.
        if (delay.count() > 0)
          engine->before_call = [delay](int) -> Status {
            std::this_thread::sleep_for(delay);
            return {};
          };
        return recording::CreatedEngine{std::move(engine), std::nullopt};
      };
      s.timing = timing;
      s.separation = separation;
      s.spill_root = spill_root;
      return s;
    };
    // The four hooks only count their runs, which lets a test tell a refused command from one that
    // got as far as its side effects.
    setup.cancel_dictation = [this](commands::AppContext&) { ++dictation_cancels; };
    setup.refresh_tray = [this](commands::AppContext&) { ++tray_refreshes; };
    setup.on_recording_started = [this](commands::AppContext&) { ++copilot_starts; };
    setup.end_screenshare_stream = [this](commands::AppContext&) { ++stream_ends; };
    // The context gets its own copy of the setup. To change a value such as save_grace later, a
    // test has to go through app->state<commands::RecordingSetup>().
    app->manage(std::make_shared<commands::RecordingSetup>(setup));
    ASSERT_TRUE(shell::setup(*app));
    state = app->state<commands::AppState>();
    dispatcher = std::make_unique<shell::Dispatcher>(*app);
    shell::register_own_commands(*dispatcher);
  }
  // The dispatcher refers to the app and therefore goes first. Resetting an empty pointer does
  // nothing, so a test may call this itself, or reset both by hand, before gtest calls it again.
  void TearDown() override {
    dispatcher.reset();
    app.reset();
    ::unsetenv("SONVEL_DATA_DIR");
  }

  Answer call(const std::string& name, Json args = Json::object()) { return dispatcher->call(name, args); }
  // By default records the microphone alone with live transcription and without voiceprints; tests
  // about matching have to ask for voiceprints themselves.
  Answer start(Json args = Json{{"systemAudio", false}, {"localTranscribe", true}}) {
    return call("start_recording", std::move(args));
  }

  // Creates the speaker if needed, then writes the voiceprint straight into the row, with no
  // recording involved. The database lock is held until the return, so call this before commands
  // that need the database, never with that lock already held.
  std::string store_voiceprint(const std::string& name, const std::vector<float>& embedding) {
    auto db = state->db.lock();
    auto id = store::get_or_create_speaker(**db, name);
    EXPECT_TRUE(id);
    auto stmt = (*db)->prepare("UPDATE speakers SET voiceprint=?1 WHERE id=?2");
    const auto blob = speakers::embedding_to_blob(embedding);
    stmt->bind_blob(1, blob).bind(2, *id);
    EXPECT_TRUE(stmt->step());
    return *id;
  }

  // count(*) yields one row even when nothing matches, so a meeting without observations gives 0
  // and not a failed step.
  std::int64_t observations_of(const std::string& meeting_id) {
    auto db = state->db.lock();
    auto stmt = (*db)->prepare("SELECT count(*) FROM speaker_observations WHERE meeting_id=?1");
    stmt->bind(1, meeting_id);
    EXPECT_TRUE(stmt->step());
    return stmt->integer(0);
  }

  std::string save() { return save_segments(Json::array()); }

  // Plays the part of the page that saves a meeting; only the segments vary. The returned id may
  // belong to a meeting the backend has already stored. A refused save is recorded as a failure
  // and gives an empty id, so the caller goes on to its own checks.
  std::string save_segments(const Json& segments) {
    auto saved = call("save_meeting", Json{{"input", Json{{"title", "Weekly"},
                                                             {"project_id", nullptr},
                                                             {"segments", segments},
                                                             {"notes", ""},
                                                             {"summary", ""},
                                                             {"images", Json::array()},
                                                             {"attendees", Json::array()}}}});
    EXPECT_TRUE(saved.ok) << saved.value.dump();
    return saved.ok ? saved.value.at("id").get<std::string>() : "";
  }

  // A failed listing gives an empty vector besides the recorded failure, so the loops that poll
  // this keep going until their deadline.
  std::vector<std::string> meeting_ids() {
    std::vector<std::string> ids;
    auto listed = call("list_meetings");
    EXPECT_TRUE(listed.ok) << listed.value.dump();
    if (listed.ok)
      for (const auto& m : listed.value) ids.push_back(m.at("id").get<std::string>());
    return ids;
  }

  // Counts the direct entries of spill_root, one for each recording that is kept. A folder that
  // does not exist, or an empty spill_root, counts as 0.
  std::size_t spills() {
    std::error_code ec;
    if (!fs::is_directory(spill_root, ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(spill_root), {}));
  }

  // With the error code the iterator of a missing "cloud" folder is simply at its end, so no
  // folder and an empty folder both give an empty list instead of an exception.
  std::vector<fs::path> cloud_files() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir.path() / "cloud", ec)) out.push_back(e.path());
    return out;
  }

  // Declared first and so destroyed last: the folder outlasts the app and everything else in the
  // fixture that may still have files open in it.
  TestDir dir;
  std::shared_ptr<test_support::FakeInputHost> host = std::make_shared<test_support::FakeInputHost>();
  std::shared_ptr<test_support::EngineLog> log = std::make_shared<test_support::EngineLog>();
  test_support::RecordingSink sink;
  diarize::Factories separation = diarize::own_factories();
  fs::path spill_root;  // empty: no crash-safe copy
  recording::Timing timing = test_support::quick_timing();
  // At zero the engine gets no before_call hook at all; a positive value makes each engine call
  // sleep that long.
  std::chrono::milliseconds engine_delay{0};
  int dictation_cancels = 0, tray_refreshes = 0, copilot_starts = 0, stream_ends = 0;
  std::unique_ptr<commands::AppContext> app;
  // Borrowed from the app. It dangles after app.reset() until SetUp fetches it again from the new
  // app.
  commands::AppState* state = nullptr;
  std::unique_ptr<shell::Dispatcher> dispatcher;
};

// A set, so the tests check which labels occur but not how often or in which order.
std::set<std::string> speakers_in(const Json& segments) {
  std::set<std::string> out;
  for (const auto& s : segments) out.insert(s.at("speaker").get<std::string>());
  return out;
}

}  // namespace

// The stored print makes the low voice come back as "Alice", while the unknown high voice keeps
// its numbered label. Both clusters wait as observations, the unknown one without a speaker id.
// The first save takes both, and a second save right after finds none left.
TEST_F(RecordingCommands, TwoVoicesAreMatchedAndTheirObservationsStoredByTheNextSave) {
  // A voiceprint of the low voice from another recording.
  auto other = test_support::monologue(test_support::kLowVoice, 12.0, 3);
  ASSERT_TRUE(other);
  auto embedder = diarize::VoiceEmbedder::create();
  // One turn from 0 to 12 seconds with cluster 0 spans the length asked of the monologue, so
  // embed_clusters has a single cluster to describe and returns one print.
  const std::vector<diarize::Turn> whole{{0.0f, 12.0f, 0}};
  const auto print = (*embedder)->embed_clusters(*other, whole);
  ASSERT_EQ(print.size(), 1u);
  const std::string alice = store_voiceprint("Alice", print[0].embedding);

  ASSERT_TRUE(start(Json{{"systemAudio", false}, {"localTranscribe", true}, {"voiceprints", true}}).ok);
  EXPECT_EQ(call("is_recording").value, true);
  EXPECT_TRUE(state->recording_active->load());
  host->mic->deliver(conversation().samples);
  auto stopped = call("stop_recording");
  ASSERT_TRUE(stopped.ok) << stopped.value.dump();
  EXPECT_EQ(call("is_recording").value, false);
  EXPECT_FALSE(state->recording_active->load());
  EXPECT_EQ(speakers_in(stopped.value), (std::set<std::string>{"Alice", "Speaker 2"}));

  {
    // The lock is confined to this block so that it is released before save(), which takes the
    // observations out of the same list.
    auto pending = state->pending_observations.lock();
    ASSERT_EQ((*pending)->size(), 2u);
    EXPECT_EQ((**pending)[0].cluster_label, "Alice");
    EXPECT_EQ((**pending)[0].speaker_id, alice);
    EXPECT_GE((**pending)[0].confidence, 0.5f);
    EXPECT_EQ((**pending)[1].cluster_label, "Speaker 2");
    EXPECT_EQ((**pending)[1].speaker_id, std::nullopt);
  }
  const std::string first = save();
  EXPECT_EQ(observations_of(first), 2);
  EXPECT_EQ(observations_of(save()), 0);
}

// Each case removes one condition for observations. Two voices with micOnly stay "Me", as one
// voice does. With voiceprints off the voices are still separated into two labels, but nothing is
// kept for the save.
TEST_F(RecordingCommands, NoObservationsWithoutTwoVoicesOrWhenMicOnlyOrWithoutVoiceprints) {
  auto one_voice = test_support::monologue(test_support::kHighVoice, 20.0);
  ASSERT_TRUE(one_voice);
  struct Case {
    const char* name;
    Json args;
    // Points at samples that outlive the loop, either one_voice in this test or the static
    // conversation, so the table does not copy the audio.
    const std::vector<float>* samples;
    std::set<std::string> speakers;
  };
  const std::vector<Case> cases = {
      {"one voice", {{"systemAudio", false}, {"localTranscribe", true}, {"voiceprints", true}}, &*one_voice, {"Me"}},
      {"micOnly", {{"systemAudio", false}, {"localTranscribe", true}, {"voiceprints", true}, {"micOnly", true}},
       &conversation().samples, {"Me"}},
      {"voiceprints off", {{"systemAudio", false}, {"localTranscribe", true}}, &conversation().samples,
       {"Speaker 1", "Speaker 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(start(c.args).ok);
    host->mic->deliver(*c.samples);
    auto stopped = call("stop_recording");
    ASSERT_TRUE(stopped.ok) << stopped.value.dump();
    EXPECT_EQ(speakers_in(stopped.value), c.speakers);
    // The lock is a temporary that ends with this statement, so the save on the next line can take
    // it again.
    EXPECT_TRUE((*state->pending_observations.lock())->empty());
    EXPECT_EQ(observations_of(save()), 0);
  }
}

// After a stop exactly one of the page and the backend stores the meeting:
// the page when it saves in time, the backend when no page has saved once
// the grace has passed (a page coming back later gets that meeting); a
// quit before either leaves the copy for the next start.
TEST_F(RecordingCommands, AStoppedRecordingIsStoredOnceByThePageOrByTheBackend) {
  spill_root = dir.path() / "unsaved-recordings";
  // The managed copy of the setup, whose save_grace is changed for each case without restarting
  // the app.
  auto* setup = app->state<commands::RecordingSetup>();
  enum class End { PageSaves, NoPage, NoPageThenLatePage, Quit };
  struct Case {
    const char* name;
    End end;
    std::chrono::milliseconds grace;
    std::size_t meetings;  // new ones
    std::size_t spills_left;
  };
  // The grace decides who can act first. 1500 ms leaves the page time to save, 100 ms lets the
  // backend step in almost at once, and 60 s cannot run out before the quit does.
  const Case cases[] = {
      {"page saves in time", End::PageSaves, 1500ms, 1, 0},
      {"no page", End::NoPage, 100ms, 1, 0},
      {"page comes back after the backend stored it", End::NoPageThenLatePage, 100ms, 1, 0},
      {"quit before the grace ends", End::Quit, 60'000ms, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case such as Quit leaves its copy behind on purpose. Clearing the folder makes the spill
    // counts below start from zero whatever ran before.
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path().filename() == "unsaved-recordings") fs::remove_all(entry.path());
    // The cases share one database, so meetings pile up over the loop and the checks compare with
    // what was there before this case.
    const auto earlier = meeting_ids();
    const auto before = earlier.size();
    setup->save_grace = c.grace;
    ASSERT_TRUE(start().ok);
    host->mic->deliver(test_support::tone(16000 * 3, 16000, 0.3f));
    auto stopped = call("stop_recording");
    ASSERT_TRUE(stopped.ok) << stopped.value.dump();
    ASSERT_FALSE(stopped.value.empty());
    EXPECT_EQ(spills(), 1u) << "the copy stays after the stop";
    std::string page_id;
    switch (c.end) {
      case End::PageSaves:
        page_id = save_segments(stopped.value);
        // Waits 2 s in all, 500 ms past the grace, so that a backend that wrongly stored the
        // meeting again would show up in the count below.
        std::this_thread::sleep_for(c.grace + 500ms);
        break;
      case End::NoPage:
      case End::NoPageThenLatePage: {
        // Polls up to a deadline instead of sleeping for a fixed time. If nothing is stored in 10
        // s the loop just ends and the count below reports it.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (meeting_ids().size() == before && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(50ms);
        if (c.end == End::NoPageThenLatePage) {
          // The late save has to answer with the id of a stored meeting. Together with the count
          // below, still only one more than before, that shows it got the backend's meeting and
          // did not add another.
          page_id = save_segments(stopped.value);
          auto ids = meeting_ids();
          EXPECT_NE(std::find(ids.begin(), ids.end(), page_id), ids.end());
        }
        break;
      }
      case End::Quit:
        // Ends the recording side well inside the 60 s grace, so no meeting is added and the copy
        // stays for a later start.
        commands::shutdown_recording(*app);
        break;
    }
    EXPECT_EQ(meeting_ids().size(), before + c.meetings);
    EXPECT_EQ(spills(), c.spills_left);
    // Finds the new meeting as the id that was not there before, which needs no assumption about
    // the order of the list. Its lines have to equal those the stop returned.
    if (c.end == End::NoPage) {
      std::string added;
      for (const auto& id : meeting_ids())
        if (std::find(earlier.begin(), earlier.end(), id) == earlier.end()) added = id;
      auto meeting = call("get_meeting", Json{{"id", added}});
      ASSERT_TRUE(meeting.ok) << meeting.value.dump();
      EXPECT_EQ(meeting.value.at("segments"), stopped.value);
    }
  }
}

// A start stores what the last run left: the end of the audio that no line
// covers yet is transcribed in the background with the same engine and added
// to the meeting, and the WAV goes once every word is stored; a recording
// made for cloud transcription keeps its WAV and is not transcribed here.
TEST_F(RecordingCommands, ARecoveredRecordingGetsItsUntranscribedEndAndDropsItsWav) {
  // The app that SetUp made has to end first: the copies must already lie in the folder when the
  // next start looks for them.
  dispatcher.reset();
  app.reset();
  const fs::path root = dir.path() / "unsaved-recordings";
  // 20 s of audio, of which the one stored line covers 0 to 4000 ms. That leaves 16 s to
  // transcribe for the local recording.
  std::vector<float> speech = test_support::tone(16000 * 20, 16000, 0.3f);
  for (bool local : {true, false}) {
    // The start times differ so that the two can be told apart: 1700000100000 belongs to the cloud
    // recording and comes back in the name of its WAV. Each Spill object ends with its iteration,
    // before the app starts.
    auto spill = recording::Spill::create(root, {.started_at_ms = local ? 1'700'000'000'000 : 1'700'000'100'000,
                                                 .local_transcribe = local});
    ASSERT_TRUE(spill) << spill.error();
    ASSERT_TRUE((*spill)->append_segment({0, 4000, "heard live", "Me"}));
    ASSERT_TRUE((*spill)->append_audio(speech));
  }
  // Acts as the app's next start on the same data folder, which is still there because the fixture
  // owns it.
  SetUp();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (sink.named("recovery://done").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(sink.named("recovery://done").size(), 1u);
  EXPECT_FALSE(fs::exists(root) && !fs::is_empty(root));

  auto ids = meeting_ids();
  ASSERT_EQ(ids.size(), 2u);
  std::size_t with_tail = 0, without = 0;
  for (const auto& id : ids) {
    auto meeting = call("get_meeting", Json{{"id", id}});
    ASSERT_TRUE(meeting.ok);
    const auto& segments = meeting.value.at("segments");
    // More than one line means the end was transcribed. The added line may not start before 4000
    // ms, or words already heard live would be stored twice. The cloud recording keeps its single
    // line.
    if (segments.size() > 1) {
      ++with_tail;
      EXPECT_EQ(segments[0].at("text"), "heard live");
      EXPECT_GE(segments[1].at("t0_ms").get<int64_t>(), 4000);
    } else {
      ++without;
    }
  }
  EXPECT_EQ(with_tail, 1u);
  EXPECT_EQ(without, 1u);
  // Only the cloud recording's WAV is left.
  auto wavs = cloud_files();
  ASSERT_EQ(wavs.size(), 1u);
  EXPECT_EQ(wavs[0].filename(), "rec-1700000100000.wav");
  auto progress = sink.named("recovery://progress");
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.back().payload.at("processed_ms"), progress.back().payload.at("total_ms"));
}

TEST_F(RecordingCommands, BadInputAndTheFlagsAndHooks) {
  // Nothing recording.
  state->recording_active->store(true);
  for (const char* name : {"set_paused", "stop_recording", "stop_recording_wav"}) {
    // set_paused gets its required flag, as otherwise the missing argument would be the error and
    // not "not recording".
    auto answer = call(name, std::string(name) == "set_paused" ? Json{{"paused", true}} : Json::object());
    ASSERT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.value, "not recording") << name;
  }
  EXPECT_FALSE(state->recording_active->load());
  // Two for three refused calls: both stop commands run these hooks even with nothing to stop, and
  // they clear the stale recording flag too, while set_paused runs none.
  EXPECT_EQ(tray_refreshes, 2);
  EXPECT_EQ(stream_ends, 2);
  EXPECT_EQ(call("is_recording").value, false);

  // A missing required flag starts nothing and leaves dictation alone.
  auto missing = call("start_recording", Json{{"localTranscribe", true}});
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(dictation_cancels, 0);

  // A recorder that cannot start keeps the earlier observations.
  (*state->pending_observations.lock())->push_back({"Speaker 1", {1.0f}, std::nullopt, 0.0f});
  // Without a device the start fails only after dictation was cancelled, hence the count of 1, but
  // before the flag is set or the earlier observations are dropped.
  host->device.reset();
  auto refused = start();
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "no input (microphone) device found");
  EXPECT_EQ(dictation_cancels, 1);
  EXPECT_FALSE(state->recording_active->load());
  EXPECT_EQ((*state->pending_observations.lock())->size(), 1u);

  // A second start while one runs.
  host->device = audio::InputDevice{"fake-mic", "Fake microphone"};
  ASSERT_TRUE(start().ok);
  EXPECT_EQ(dictation_cancels, 2);
  EXPECT_EQ(copilot_starts, 1);
  EXPECT_TRUE((*state->pending_observations.lock())->empty());
  auto again = start();
  ASSERT_FALSE(again.ok);
  EXPECT_EQ(again.value, "already recording");
  // The refused second start has to leave dictation alone, so the count is still the 2 of the
  // failed and the successful start.
  EXPECT_EQ(dictation_cancels, 2);
  EXPECT_EQ(call("is_recording").value, true);
  EXPECT_TRUE(call("set_paused", Json{{"paused", true}}).ok);
  EXPECT_TRUE(call("stop_recording").ok);
}

// Three deliveries of one second each at 48 kHz, the middle one while paused. What remains is 2 s,
// which at 16 kHz makes 32000 samples; the tolerance of 10 leaves room for rounding at the edges
// of the resampling.
TEST_F(RecordingCommands, WavHoldsTheMicrophoneAtSixteenKilohertzWithoutThePausedSpan) {
  // Replacing the host after SetUp is enough because the services read it when they are made.
  host = std::make_shared<test_support::FakeInputHost>(audio::InputConfig{48000, 1, audio::SampleFormat::F32});
  ASSERT_TRUE(start(Json{{"systemAudio", false}, {"localTranscribe", false}}).ok);
  host->mic->deliver(test_support::tone(48000, 48000, 0.5f));
  ASSERT_TRUE(call("set_paused", Json{{"paused", true}}).ok);
  host->mic->deliver(test_support::tone(48000, 48000, 0.5f));
  ASSERT_TRUE(call("set_paused", Json{{"paused", false}}).ok);
  host->mic->deliver(test_support::tone(48000, 48000, 0.5f));
  (*state->pending_observations.lock())->push_back({"Speaker 1", {1.0f}, std::nullopt, 0.0f});

  auto answer = call("stop_recording_wav");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  const fs::path path = answer.value.get<std::string>();
  EXPECT_EQ(path.parent_path(), dir.path() / "cloud");
  EXPECT_TRUE(path.filename().string().starts_with("rec-"));
  EXPECT_EQ(path.extension(), ".wav");
  EXPECT_EQ(cloud_files(), std::vector<fs::path>{path});
  auto wav = audio::read_wav(path);
  ASSERT_TRUE(wav) << wav.error();
  EXPECT_EQ(wav->sample_rate, 16000u);
  EXPECT_NEAR(static_cast<double>(wav->samples.size()), 32000.0, 10.0);
  EXPECT_FALSE(state->recording_active->load());
  // The observation was added after the start, since a successful start empties the list. Stopping
  // to a WAV must leave it there.
  EXPECT_EQ((*state->pending_observations.lock())->size(), 1u);
}

TEST_F(RecordingCommands, WavWithoutAudioOrThatCannotBeWrittenLeavesNoFileAndStopsTheRecorder) {
  ASSERT_TRUE(start().ok);
  auto empty = call("stop_recording_wav");
  ASSERT_FALSE(empty.ok);
  EXPECT_EQ(empty.value, "no audio was captured");
  EXPECT_TRUE(cloud_files().empty());
  EXPECT_FALSE(host->mic->is_open());

  ASSERT_TRUE(start().ok);
  host->mic->deliver(test_support::tone(16000, 16000, 0.5f));
  // The limit holds only inside this lambda and is lifted before the checks run. One second is
  // 16000 samples, which cannot fit into 2000 bytes, so the write fails partway and the unfinished
  // file has to be removed.
  auto failed = [&] {
    test_support::FileSizeLimit limit(2000);
    return call("stop_recording_wav");
  }();
  ASSERT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "could not write audio file: File too large");
  EXPECT_TRUE(cloud_files().empty());
  EXPECT_FALSE(host->mic->is_open());
  EXPECT_EQ(call("is_recording").value, false);
}

TEST_F(RecordingCommands, PoisonedLocksAfterTheDrainStillAnswerTheTranscriptUnmatched) {
  struct Case {
    const char* name;
    std::function<void(commands::AppState&)> poison_now;
  };
  const std::vector<Case> cases = {
      {"db", [](commands::AppState& s) { poison(s.db); }},
      {"pending observations", [](commands::AppState& s) { poison(s.pending_observations); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new app, so the lock poisoned by one case does not carry over into the
    // next.
    TearDown();
    // The poison lands while the recorder separates the speakers: after
    // the drain, before the voices are matched.
    separation.diarizer = [this, &c]() -> Result<std::unique_ptr<diarize::Diarizer>> {
      // state is read when the recorder asks for a diarizer, so it is the state of the app that
      // SetUp makes below. The real diarizer still follows, so the voices are separated and only
      // the matching is hit.
      c.poison_now(*state);
      return diarize::VoiceDiarizer::create();
    };
    SetUp();
    ASSERT_TRUE(start(Json{{"systemAudio", false}, {"localTranscribe", true}, {"voiceprints", true}}).ok);
    host->mic->deliver(conversation().samples);
    auto stopped = call("stop_recording");
    ASSERT_TRUE(stopped.ok) << stopped.value.dump();
    // The matching cannot finish, so the numbered labels stay, and the stop still succeeds with
    // its transcript.
    EXPECT_EQ(speakers_in(stopped.value), (std::set<std::string>{"Speaker 1", "Speaker 2"}));
    // In the second case this lock itself is poisoned and cannot be taken, so the list is checked
    // only where the lock still works.
    if (auto pending = state->pending_observations.lock()) { EXPECT_TRUE((*pending)->empty()); }
  }
}

namespace {

// Whether the lines cover [0, end_ms) with no two lines at the same start.
::testing::AssertionResult covers_once(const Json& segments, int64_t end_ms) {
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const auto& s : segments) spans.emplace_back(s.at("t0_ms").get<int64_t>(), s.at("t1_ms").get<int64_t>());
  // Sorted by start, so one pass is enough: each line only has to begin no later than the furthest
  // end so far. Lines may overlap but leave no gap. With 0-4000, 3500-9000 and 9500-12000 the pass
  // reaches 9000 and fails at the third line. No lines at all reach 0 and fail for a positive
  // end_ms.
  std::sort(spans.begin(), spans.end());
  int64_t reached = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i > 0 && spans[i].first == spans[i - 1].first)
      return ::testing::AssertionFailure() << "two lines start at " << spans[i].first << ": " << segments.dump();
    if (spans[i].first > reached) return ::testing::AssertionFailure() << "nothing covers " << reached << " ms";
    reached = std::max(reached, spans[i].second);
  }
  if (reached < end_ms) return ::testing::AssertionFailure() << "lines end at " << reached << " ms";
  return ::testing::AssertionSuccess();
}

}  // namespace

// A drain that gives up stores what is done; the rest is transcribed from
// the crash-safe copy in the background and added to the same meeting,
// with progress a page can ask for. A quit during that work (twice) leaves
// it to the next start, which finishes it once.
TEST_F(RecordingCommands, ADrainThatGivesUpKeepsEveryWordThroughQuitsAndRestarts) {
  for (int quits : {0, 2}) {
    SCOPED_TRACE(std::to_string(quits) + " quits");
    // The old app has to be gone before its data folder is wiped, since it may still use the files
    // in it.
    dispatcher.reset();
    app.reset();
    sink.clear();
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    spill_root = dir.path() / "unsaved-recordings";
    // A chunk takes 400 ms, longer than the 300 ms without progress that the drain allows, so the
    // stop returns before the 40 s are transcribed.
    timing.stall_limit = 300ms;
    timing.drain_limit = 2s;
    engine_delay = 400ms;
    SetUp();
    ASSERT_TRUE(start().ok);
    host->mic->deliver(test_support::tone(16000 * 40, 16000, 0.3f));
    std::this_thread::sleep_for(100ms);
    auto stopped = call("stop_recording");
    ASSERT_TRUE(stopped.ok) << stopped.value.dump();
    // Guards the test itself: if the drain had finished, nothing would be left for the background
    // work and the checks below would prove nothing.
    EXPECT_FALSE(covers_once(stopped.value, 40'000)) << "the drain gave up before the end";
    const std::string id = save_segments(stopped.value);
    EXPECT_EQ(spills(), 1u) << "the copy stays until the rest is in";
    auto status = call("recovery_status");
    ASSERT_TRUE(status.ok);
    ASSERT_EQ(status.value.at("running").size(), 1u) << status.value.dump();
    EXPECT_EQ(status.value.at("running")[0].at("meeting_id"), id);

    for (int quit = 0; quit < quits; ++quit) {
      // The quit comes while the rest is being transcribed.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      // Two progress events show that the work is under way, so the quit lands in the middle of
      // it. The sink is cleared after each quit, which makes the next round wait for events of the
      // new app.
      while (sink.named("recovery://progress").size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
      commands::shutdown_recording(*app);
      EXPECT_TRUE(sink.named("recovery://done").empty());
      EXPECT_EQ(spills(), 1u);
      dispatcher.reset();
      app.reset();
      sink.clear();
      SetUp();
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (sink.named("recovery://done").empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    ASSERT_EQ(sink.named("recovery://done").size(), 1u);
    EXPECT_EQ(spills(), 0u);
    EXPECT_EQ(call("recovery_status").value.at("running"), Json::array());
    // Still the one meeting the page saved: the rest was added to it, and none of the restarts
    // made a second one.
    EXPECT_EQ(meeting_ids(), std::vector<std::string>{id});
    auto meeting = call("get_meeting", Json{{"id", id}});
    ASSERT_TRUE(meeting.ok);
    EXPECT_TRUE(covers_once(meeting.value.at("segments"), 40'000));
  }
}

// A second recording stopped before the first was saved: both are kept.
TEST_F(RecordingCommands, ASecondStopBeforeTheFirstIsSavedKeepsBoth) {
  spill_root = dir.path() / "unsaved-recordings";
  // The grace is far longer than the 10 s wait below, so the first meeting can only have been
  // stored because of the second recording, not because its time ran out.
  app->state<commands::RecordingSetup>()->save_grace = 60'000ms;
  Json first;
  for (int n = 0; n < 2; ++n) {
    ASSERT_TRUE(start().ok);
    host->mic->deliver(test_support::tone(16000 * 3, 16000, 0.3f));
    auto stopped = call("stop_recording");
    ASSERT_TRUE(stopped.ok) << stopped.value.dump();
    if (n == 0) first = stopped.value;
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (meeting_ids().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(meeting_ids().size(), 1u) << "the first is stored by the backend";
  save();
  EXPECT_EQ(meeting_ids().size(), 2u);
  // The page that comes back for the first gets the stored one.
  save_segments(first);
  EXPECT_EQ(meeting_ids().size(), 2u);
  EXPECT_EQ(spills(), 0u);
}
