// The crash-safe copy of a recording and its recovery into a meeting: the
// writer, recovery cases, the WAV conversion, and a recording process killed
// with SIGKILL whose segments all come back once.
#include "audio/recording/spill.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "core/process.hpp"
#include "storage/meetings.hpp"
#include "storage/schema.hpp"
#include "test_dir.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// One test's own disk and database. dir is declared first because the other members are built from
// its path, and it is destroyed last, after db. The folder names matter too: the "already saved"
// case rebuilds the Meetings and captures paths from a spill folder's grandparent.
struct Library {
  TestDir dir;
  store::Database db = std::move(store::open(dir.path() / "sonvel.db").value());
  fs::path root = dir.path() / "unsaved-recordings";
  fs::path save_root = dir.path() / "Meetings";
  fs::path captures = dir.path() / "captures";
  fs::path recordings = dir.path() / "cloud";

  // Plays one start of the application. Failures and recovered recordings are returned together in
  // the order recovery reports them, while skipped folders go to the member below. An empty return
  // therefore means nothing was stored and nothing failed, not that nothing was skipped.
  std::vector<Result<recording::RecoveredRecording>> recover(const recording::RecoveryOptions& options = {}) {
    std::vector<Result<recording::RecoveredRecording>> stored;
    for (auto& outcome : recording::recover_spills(root, db, save_root, captures, recordings, options)) {
      // The error is wrapped again because the returned Result holds a different value type. The
      // last branch uses std::get, which throws if the outcome is ever given a third alternative.
      if (!outcome) stored.push_back(core::fail(outcome.error()));
      else if (auto* r = std::get_if<recording::RecoveredRecording>(&*outcome)) stored.push_back(std::move(*r));
      else skipped.push_back(std::get<recording::SkippedSpill>(*outcome));
    }
    return stored;
  }
  // Grows over repeated recover() calls and is not cleared between them, so a test that counts it
  // should do so before recovering again.
  std::vector<recording::SkippedSpill> skipped;
};

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, which the caller's size check then catches.
std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Spill, LeftBehindFolderBecomesARecoveredMeetingOnce) {
  Library lib;
  // The same number must come back in the name of the WAV, rec-1700000000000.wav.
  const int64_t started = 1'700'000'000'000;
  {
    auto spill = recording::Spill::create(lib.root, {.started_at_ms = started});
    ASSERT_TRUE(spill) << spill.error();
    // The later line is written first on purpose: the meeting must list its segments by time, not
    // in the order they were appended.
    ASSERT_TRUE((*spill)->append_segment({9000, 11000, "later words", "Others"}));
    ASSERT_TRUE((*spill)->append_segment({0, 2000, "first words", "Me"}));
    ASSERT_TRUE((*spill)->append_audio(std::vector<float>(16000, 0.25f)));
    ASSERT_TRUE((*spill)->append_audio(std::vector<float>(8000, -0.5f)));
  }  // the process "dies": nothing removes the folder

  auto results = lib.recover();
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0]) << results[0].error();
  const auto& r = *results[0];
  EXPECT_EQ(r.segments, 2u);
  EXPECT_EQ(r.title, recording::recovered_title({.started_at_ms = started}));
  auto meeting = store::get_meeting(lib.db, r.meeting_id);
  ASSERT_TRUE(meeting) << meeting.error();
  ASSERT_EQ(meeting->segments.size(), 2u);
  // The line starting at 0 ms comes before the one at 9000 ms, although it was appended second.
  EXPECT_EQ(meeting->segments[0].text, "first words");
  EXPECT_EQ(meeting->segments[1].speaker, "Others");
  ASSERT_TRUE(r.wav);
  EXPECT_EQ(r.wav->filename(), "rec-1700000000000.wav");
  // A 44-byte header, then 16000 + 8000 samples from the two appends at two bytes each: 48044
  // bytes.
  EXPECT_EQ(fs::file_size(*r.wav), 44u + 2 * 24000);
  // The 24000 samples last 1.5 s, less than the end of either line, so no untranscribed rest keeps
  // the folder. The root itself has to remain, as is_empty throws on a missing path.
  EXPECT_TRUE(fs::is_empty(lib.root));

  // A second start finds nothing, and the count below proves it added no second meeting.
  EXPECT_TRUE(lib.recover().empty());
  auto all = store::list_meetings(lib.db, std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 1u);
}

TEST(Spill, RecoveryCases) {
  struct Case {
    const char* name;
    // Works directly on the files, so it must run when the spill object is gone and no longer
    // writes to them.
    std::function<void(const fs::path& folder)> damage;  // after the spill is closed
    // Selects the expected title prefix: "Voice memo · " when set, "Meeting · " otherwise.
    bool mic_only;
    bool stored;
    std::size_t segments;
  };
  // A half-written last line is dropped and the complete one before it kept, so one segment
  // remains. With the meta file gone the recording still comes back, titled as a meeting.
  const Case cases[] = {
      {"torn last line", [](const fs::path& f) { std::ofstream(f / "segments.jsonl", std::ios::app) << "{\"t0_ms\":1"; },
       false, true, 1},
      {"meta lost", [](const fs::path& f) { fs::remove(f / "meta.json"); }, false, true, 1},
      {"memo", [](const fs::path&) {}, true, true, 1},
      {"nothing heard", [](const fs::path& f) {
         // With both files cut to zero bytes there is neither text nor sound. No meeting is made,
         // yet the folder must still disappear.
         fs::resize_file(f / "segments.jsonl", 0);
         fs::resize_file(f / "audio.f32", 0);
       }, false, false, 0},
  };
  for (const auto& c : cases) {
    Library lib;
    fs::path folder;
    {
      auto spill = recording::Spill::create(lib.root, {.started_at_ms = 1'700'000'000'000, .mic_only = c.mic_only});
      ASSERT_TRUE(spill);
      // Copied out here because the spill ends with this block, and the path is needed afterwards
      // to damage the folder and check that it is gone.
      folder = (*spill)->folder();
      ASSERT_TRUE((*spill)->append_segment({0, 1000, "hello", "Me"}));
      // 160 samples are 10 ms, well inside the one-second line, so no tail is left that would keep
      // the folder.
      ASSERT_TRUE((*spill)->append_audio(std::vector<float>(160, 0.1f)));
    }
    c.damage(folder);
    auto results = lib.recover();
    ASSERT_EQ(results.size(), c.stored ? 1u : 0u) << c.name;
    EXPECT_FALSE(fs::exists(folder)) << c.name;
    // results is empty in this case, so the checks below would index past its end.
    if (!c.stored) continue;
    ASSERT_TRUE(results[0]) << c.name << ": " << results[0].error();
    EXPECT_EQ(results[0]->segments, c.segments) << c.name;
    const std::string kind = c.mic_only ? "Voice memo · " : "Meeting · ";
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(results[0]->title.rfind(kind, 0), 0u) << c.name << ": " << results[0]->title;
    EXPECT_TRUE(results[0]->title.ends_with(" (recovered)")) << c.name;
  }
}

TEST(Spill, ARunningRecordingIsNotRecoveredAndAStoppedOneStaysUntilSaved) {
  Library lib;
  auto spill = recording::Spill::create(lib.root, {.started_at_ms = 5});
  ASSERT_TRUE(spill);
  ASSERT_TRUE((*spill)->append_segment({0, 1000, "still talking", "Me"}));
  // The spill is still held by this test, so recovery in the same process must leave its folder
  // alone.
  EXPECT_TRUE(lib.recover().empty());
  const auto folder = (*spill)->folder();
  EXPECT_TRUE(fs::exists(folder));
  {
    // Wraps the spill as a stop does. Going out of scope without saved_as() must not delete
    // anything.
    recording::SpillFolder stopped(*spill);
    EXPECT_EQ(stopped.folder(), folder);
  }
  EXPECT_TRUE(fs::exists(folder)) << "a stop never saved is left for the next start";
  // A second wrapper around the same spill. This time saved_as() reports the meeting, and that is
  // what removes the folder.
  recording::SpillFolder(*spill).saved_as("m-1");
  EXPECT_FALSE(fs::exists(folder));
}

TEST(Wav, SamplesAreClampedScaledAndTruncated) {
  TestDir dir;
  // Two values lie outside [-1, 1] to show clamping, and two fall between whole steps to tell
  // truncation from rounding.
  const std::vector<float> samples = {1.5f, -1.0f, 0.00002f, 0.5f, -2.0f};
  ASSERT_TRUE(recording::write_wav_16k(dir.path() / "a.wav", samples));
  auto bytes = read_bytes(dir.path() / "a.wav");
  // Five samples at two bytes each after the 44-byte header.
  ASSERT_EQ(bytes.size(), 44u + 10);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // Bytes 4 to 7 hold the RIFF size, so the next readable tags start at 8.
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  auto sample = [&](int i) {
    int16_t v;
    // Copying avoids a misaligned read. It takes the bytes in the machine's own order, which
    // matches WAV on a little-endian machine.
    std::memcpy(&v, bytes.data() + 44 + 2 * i, 2);
    return v;
  };
  // 1.5 is clamped to 1 and scaled by 32767. The negative side uses the same scale, so -2 becomes
  // -32767 and not -32768.
  EXPECT_EQ(sample(0), 32767);
  EXPECT_EQ(sample(1), -32767);
  // 0.00002 * 32767 is about 0.66, which rounding would turn into 1.
  EXPECT_EQ(sample(2), 0);
  // 0.5 * 32767 is 16383.5, and the fraction is cut off.
  EXPECT_EQ(sample(3), 16383);
  EXPECT_EQ(sample(4), -32767);
  // No partial file may be left beside the finished one.
  EXPECT_FALSE(fs::exists(dir.path() / "a.wav.part"));
}

// Nothing heard is lost: a recording process killed mid-recording leaves a
// folder from which every segment it showed comes back, once.
TEST(Spill, EverySegmentShownBeforeASigkillIsRecoveredOnce) {
  Library lib;
  // The child records into this library's root and prints a line of JSON for each segment it
  // shows. The pipe carries those lines here, while its error output goes straight to the test
  // log.
  auto child = core::process::Child::spawn({.program = CRASH_CHILD,
                                            .args = {lib.root.string()},
                                            .stdin_route = core::process::Route::Discard,
                                            .stdout_route = core::process::Route::Pipe,
                                            .stderr_route = core::process::Route::Inherit});
  ASSERT_TRUE(child) << child.error();
  std::vector<std::string> shown;
  std::string line;
  while (shown.size() < 6) {
    // The deadline is computed anew on each pass, so the 20 seconds apply to one line and not to
    // all six.
    auto got = child->read_line(line, {.deadline = std::chrono::steady_clock::now() + 20s, .stop = {}});
    ASSERT_TRUE(got && *got == core::process::ReadEnd::Line);
    shown.push_back(line);
  }
  // SIGKILL cannot be caught, so the child gets no chance to flush, close or tidy up.
  child->signal(SIGKILL);
  // Waits until the process has really ended. Recovery leaves a running recording alone, so
  // starting earlier could find the folder still in use.
  child->wait();

  auto results = lib.recover();
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0]) << results[0].error();
  auto meeting = store::get_meeting(lib.db, results[0]->meeting_id);
  ASSERT_TRUE(meeting);
  std::map<std::string, int> stored;
  // Counts equal segments by their JSON text, so one stored twice shows up as 2.
  for (const auto& s : meeting->segments) ++stored[s.to_json().dump()];
  // Parsing and dumping gives the printed line the same formatting as the keys. A missing segment
  // is inserted by operator[] with count 0 and fails here.
  for (const auto& s : shown) EXPECT_EQ(stored[Json::parse(s).dump()], 1) << s;
  // The child may have stored more than the six lines read before it died. Those are allowed, but
  // must not be duplicated either.
  for (const auto& [text, count] : stored) EXPECT_EQ(count, 1) << text;
  ASSERT_TRUE(results[0]->wav);
  // How much sound was written depends on the moment of the kill, so the test asks only for more
  // than a bare header.
  EXPECT_GT(fs::file_size(*results[0]->wav), 44u);
}

}  // namespace

namespace {

// Two clusters by time: the first half speaker 0, the second speaker 1.
struct HalvesDiarizer final : diarize::Diarizer {
  Result<std::vector<diarize::Turn>> compute(std::span<const float> samples) override {
    // Dividing by 32000 gives half the length in seconds at 16 kHz: 8 s is 128000 samples, so the
    // turns are 0 to 4 s and 4 to 8 s.
    const float half = static_cast<float>(samples.size()) / 32000.0f;
    return std::vector<diarize::Turn>{{0.0f, half, 0}, {half, half * 2, 1}};
  }
};

// Sets just the diarizer factory; the other members keep their defaults.
diarize::Factories halves() {
  diarize::Factories f;
  f.diarizer = []() -> Result<std::unique_ptr<diarize::Diarizer>> { return std::make_unique<HalvesDiarizer>(); };
  return f;
}

// A square wave that changes sign every 20 samples, 400 Hz at 16 kHz. Its level of 0.3 lets the
// untranscribed rest count as speech, where silence would not be handed back.
std::vector<float> loud(std::size_t samples) {
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i) out[i] = (i / 20) % 2 ? 0.3f : -0.3f;
  return out;
}

// A recording's copy with one line, "hello"; null when it cannot be made.
std::shared_ptr<recording::Spill> hello_spill(Library& lib) {
  auto spill = recording::Spill::create(lib.root, {.started_at_ms = 1'700'000'000'000});
  if (!spill || !(*spill)->append_segment({0, 1000, "hello", "Me"})) return nullptr;
  return *spill;
}

}  // namespace

// Damaged or unusual folders: each is stored once or skipped with a reason;
// never a crash, never a second meeting.
TEST(Spill, DamagedAndUnusualFoldersAreStoredOnceOrSkipped) {
  struct Case {
    const char* name;
    // Also receives the database, because the "already saved" case has to put a meeting there
    // first.
    std::function<void(const fs::path& folder, store::Database& db)> change;
    std::size_t stored;
    std::size_t skipped;
    std::vector<std::string> speakers;  // of the stored meeting
    std::string notes;
  };
  const Case cases[] = {
      {"truncated audio", [](const fs::path& f, store::Database&) {
         // Two bytes are half of a 32-bit float, as when a write was cut short. The whole samples
         // before them must still be used.
         std::ofstream(f / "audio.f32", std::ios::app | std::ios::binary) << "ab";
       }, 1, 0, {"Me", "Me"}, ""},
      {"unreadable meta", [](const fs::path& f, store::Database&) {
         std::ofstream(f / "meta.json", std::ios::trunc) << "\x01{not json";
       }, 1, 0, {"Me", "Me"}, ""},
      {"meta is a folder", [](const fs::path& f, store::Database&) {
         // A path that exists but cannot be read as a file must be treated like lost meta.
         fs::remove(f / "meta.json");
         fs::create_directory(f / "meta.json");
       }, 1, 0, {"Me", "Me"}, ""},
      {"already saved", [](const fs::path& f, store::Database& db) {
         store::SaveMeetingInput input;
         input.title = "Saved by the page";
         // Two levels above the spill folder is the library's directory, so these are the same
         // Meetings and captures folders recovery is given.
         auto saved = store::insert_meeting(db, input, f.parent_path().parent_path() / "Meetings",
                                            f.parent_path().parent_path() / "captures");
         // An ASSERT inside a lambda returns from the lambda only; the loop that called it carries
         // on.
         ASSERT_TRUE(saved);
         // The marker names a meeting that exists, so recovery skips the folder and removes it
         // without storing it again.
         std::ofstream(f / "saved") << saved->id;
       }, 0, 1, {}, ""},
      {"saved marker of a meeting that is not there", [](const fs::path& f, store::Database&) {
         // The marker alone is not believed: with no such meeting in the database, the recording
         // is stored.
         std::ofstream(f / "saved") << "mtg-gone";
       }, 1, 0, {"Me", "Me"}, ""},
      {"finished by a stop", [](const fs::path& f, store::Database&) {
         // The finished lines replace the live ones. The folder also holds "hello" and "there"
         // from "Me", yet only Alice's line is expected.
         std::ofstream(f / "final.jsonl") << R"({"t0_ms":0,"t1_ms":1000,"text":"hello","speaker":"Alice"})" << "\n";
       }, 1, 0, {"Alice"}, ""},
      {"notes draft", [](const fs::path& f, store::Database&) {
         ASSERT_TRUE(recording::keep_notes_draft(f, "- ask about the budget"));
       }, 1, 0, {"Me", "Me"}, "- ask about the budget"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib;
    fs::path folder;
    {
      auto spill = hello_spill(lib);
      ASSERT_TRUE(spill);
      folder = spill->folder();
      // Every second of audio transcribed: nothing is left to add later.
      ASSERT_TRUE(spill->append_chunk({{2000, 3000, "there", "Me"}}, "Me", 4000));
      // Four seconds, matching the 4000 ms the chunk above reports as transcribed.
      ASSERT_TRUE(spill->append_audio(loud(16000 * 4)));
    }
    c.change(folder, lib.db);
    // Taken after the change, since "already saved" has by then added a meeting of its own.
    const auto before = store::list_meetings(lib.db, std::nullopt)->size();
    auto results = lib.recover();
    EXPECT_EQ(results.size(), c.stored);
    EXPECT_EQ(lib.skipped.size(), c.skipped);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(store::list_meetings(lib.db, std::nullopt)->size(), before + c.stored);
    if (c.stored == 0) continue;
    ASSERT_TRUE(results[0]) << results[0].error();
    auto meeting = store::get_meeting(lib.db, results[0]->meeting_id);
    ASSERT_TRUE(meeting);
    std::vector<std::string> speakers;
    for (const auto& s : meeting->segments) speakers.push_back(s.speaker);
    EXPECT_EQ(speakers, c.speakers);
    EXPECT_EQ(meeting->notes, c.notes);
    EXPECT_TRUE(lib.recover().empty()) << "stored once";
  }
}

// Two folders give two meetings; the speakers of a crashed microphone-only
// meeting are separated as a stop would; audio after the last line that
// holds speech is handed back for transcription.
TEST(Spill, TwoFoldersSeparatedSpeakersAndTheUntranscribedTail) {
  Library lib;
  // Two start times 100 seconds apart, standing for two crashed recordings found by the same
  // start.
  for (int64_t started : {1'700'000'000'000, 1'700'000'100'000}) {
    auto spill = recording::Spill::create(lib.root, {.started_at_ms = started});
    ASSERT_TRUE(spill);
    ASSERT_TRUE((*spill)->append_segment({0, 1000, "early", "Me"}));
    ASSERT_TRUE((*spill)->append_segment({5000, 6000, "late", "Me"}));
    // Eight seconds of sound against a last line ending at 6 s. The two seconds after it are the
    // tail checked below: 32000 samples at offset 6000.
    ASSERT_TRUE((*spill)->append_audio(loud(16000 * 8)));
  }
  recording::RecoveryOptions options;
  options.separation = halves();
  auto results = lib.recover(options);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_NE(results[0]->meeting_id, results[1]->meeting_id);
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    auto meeting = store::get_meeting(lib.db, r->meeting_id);
    ASSERT_TRUE(meeting);
    ASSERT_EQ(meeting->segments.size(), 2u);
    // "early" lies in the first half, 0 to 4 s, and "late" at 5 to 6 s in the second. Speaker
    // indexes 0 and 1 are shown counting from 1.
    EXPECT_EQ(meeting->segments[0].speaker, "Speaker 1");
    EXPECT_EQ(meeting->segments[1].speaker, "Speaker 2");
    ASSERT_EQ(r->tails.size(), 1u);
    // The tail keeps the label of its track, not the name that separation gave the last line.
    EXPECT_EQ(r->tails[0].speaker, "Me");
    EXPECT_EQ(r->tails[0].offset_ms, 6000);
    EXPECT_EQ(r->tails[0].samples.size(), 16000u * 2);
    EXPECT_TRUE(fs::exists(r->spill)) << "kept, marked, until the tail is in the meeting";
  }
  // A quit before the tails were transcribed: the next start gives them
  // again for the same meetings, and no new meeting.
  auto again = lib.recover(options);
  ASSERT_EQ(again.size(), 2u);
  for (const auto& r : again) {
    ASSERT_TRUE(r) << r.error();
    // Tells a meeting stored by an earlier start from a new one.
    EXPECT_TRUE(r->resumed);
    ASSERT_EQ(r->tails.size(), 1u);
    EXPECT_EQ(r->tails[0].offset_ms, 6000);
    // Stands in for the application having finished with the tail. Once the folder is gone, the
    // next start has nothing to resume.
    fs::remove_all(r->spill);
  }
  EXPECT_EQ(store::list_meetings(lib.db, std::nullopt)->size(), 2u);
  EXPECT_TRUE(lib.recover().empty());
}

namespace {

// A folder as a crashed recording leaves it: both tracks with speech, a
// line on each side, and how far each side was transcribed.
fs::path two_track_folder(Library& lib, std::size_t mic_seconds, std::size_t system_seconds) {
  auto spill = recording::Spill::create(lib.root, {.started_at_ms = 1'700'000'000'000});
  if (!spill) return {};
  // A side with zero seconds gets neither line nor sound. Results of the appends are ignored here,
  // as a failed one would show in the caller's checks.
  if (mic_seconds) {
    (void)(*spill)->append_chunk({{500, 1500, "mine", "Me"}}, "Me", 2000);
    (void)(*spill)->append_audio(loud(16000 * mic_seconds));
  }
  if (system_seconds) {
    (void)(*spill)->append_chunk({{700, 1900, "theirs", "Others"}}, "Others", 2000);
    (void)(*spill)->append_audio(loud(16000 * system_seconds), recording::Spill::Track::system);
  }
  // The path is copied before the spill is released on return, so the caller gets a folder that no
  // recording holds.
  return (*spill)->folder();
}

}  // namespace

// The computer's sound is kept beside the microphone: both sides come back
// with their labels, each untranscribed rest as its own side, and the WAV
// holds the microphone as the stop for cloud transcription does. One track
// missing, tracks of different lengths, a torn last sample: each stored
// once.
TEST(Spill, BothTracksComeBackWithTheirSides) {
  struct Case {
    const char* name;
    std::size_t mic_seconds, system_seconds;
    bool torn;
    // Each side is marked as transcribed up to 2 s, so its tail is its length less 2: tracks of 4
    // and 9 seconds leave 2 and 7.
    std::vector<std::pair<std::string, int64_t>> tails;  // speaker, samples / 16000
  };
  const Case cases[] = {
      {"same length", 5, 5, false, {{"Me", 3}, {"Others", 3}}},
      {"different lengths", 4, 9, false, {{"Me", 2}, {"Others", 7}}},
      {"system only", 0, 6, false, {{"Others", 4}}},
      {"microphone only", 6, 0, false, {{"Me", 4}}},
      {"torn last sample", 5, 5, true, {{"Me", 3}, {"Others", 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib;
    const auto folder = two_track_folder(lib, c.mic_seconds, c.system_seconds);
    ASSERT_FALSE(folder.empty());
    if (c.torn)
      for (const char* track : {"audio.f32", "system.f32"})
        std::ofstream(folder / track, std::ios::app | std::ios::binary) << "ab";
    auto results = lib.recover();
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0]) << results[0].error();
    auto meeting = store::get_meeting(lib.db, results[0]->meeting_id);
    ASSERT_TRUE(meeting);
    std::vector<std::string> speakers;
    for (const auto& s : meeting->segments) speakers.push_back(s.speaker);
    std::vector<std::string> expected;
    if (c.mic_seconds) expected.push_back("Me");
    // "mine" starts at 500 ms and "theirs" at 700 ms, so the microphone's line comes first.
    if (c.system_seconds) expected.push_back("Others");
    EXPECT_EQ(speakers, expected);
    std::vector<std::pair<std::string, int64_t>> tails;
    for (const auto& t : results[0]->tails) {
      tails.emplace_back(t.speaker, static_cast<int64_t>(t.samples.size() / 16000));
      // The offset is how far the chunk was transcribed, 2000 ms, not where its line ended, at
      // 1500 or 1900 ms.
      EXPECT_EQ(t.offset_ms, 2000);
    }
    EXPECT_EQ(tails, c.tails);
    if (c.mic_seconds) {
      ASSERT_TRUE(results[0]->wav);
      // The length follows the microphone alone: with 4 s of it and 9 s of system sound, the file
      // is 44 + 128000 bytes.
      EXPECT_EQ(fs::file_size(*results[0]->wav), 44u + 2 * 16000 * c.mic_seconds);
    } else {
      EXPECT_FALSE(results[0]->wav);
    }
    fs::remove_all(results[0]->spill);
    EXPECT_TRUE(lib.recover().empty()) << "stored once";
    EXPECT_EQ(store::list_meetings(lib.db, std::nullopt)->size(), 1u);
  }
}

// Files planted in a folder: a link, a FIFO, a device, a file over its
// bound. A start neither follows, waits nor reads past the bound; the
// folder fails, and after its second failure it is set aside.
TEST(Spill, PlantedFilesNeverHangAStartAndTheFolderIsSetAsideAfterTwoFailures) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> plant;
  };
  const Case cases[] = {
      {"notes linked to another file", [](const fs::path& f) { fs::create_symlink("/etc/passwd", f / "notes.md"); }},
      {"notes as a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo((f / "notes.md").c_str(), 0600), 0); }},
      {"audio as a FIFO", [](const fs::path& f) {
         // The real file must go first, as mkfifo fails on an existing path. A plain open of a
         // FIFO for reading blocks until a writer appears, which would hang the start.
         fs::remove(f / "audio.f32");
         ASSERT_EQ(::mkfifo((f / "audio.f32").c_str(), 0600), 0);
       }},
      {"audio linked to /dev/zero", [](const fs::path& f) {
         // A device that never reaches its end, so reading until end of file would not finish.
         fs::remove(f / "audio.f32");
         fs::create_symlink("/dev/zero", f / "audio.f32");
       }},
      {"lines past their bound", [](const fs::path& f) { fs::resize_file(f / "segments.jsonl", 65 * 1024 * 1024); }},
      {"audio past four hours", [](const fs::path& f) {
         // Four hours of 16 kHz four-byte samples, plus one sample. resize_file fills the added
         // length with zeros.
         fs::resize_file(f / "audio.f32", std::uintmax_t{4} * 3600 * 16000 * 4 + 4);
       }},
      {"lock as a FIFO", [](const fs::path& f) {
         fs::remove(f / "lock");
         ASSERT_EQ(::mkfifo((f / "lock").c_str(), 0600), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib;
    fs::path folder;
    {
      auto spill = hello_spill(lib);
      ASSERT_TRUE(spill);
      folder = spill->folder();
      ASSERT_TRUE(spill->append_audio(loud(16000)));
    }
    c.plant(folder);
    const auto started = std::chrono::steady_clock::now();
    // A lock that is not a plain file is set aside at once.
    const int failing_starts = std::string(c.name) == "lock as a FIFO" ? 1 : 2;
    // Starts up to failing_starts each report one error. Later ones must report nothing, because
    // the folder has been moved out of the way.
    for (int start = 1; start <= 3; ++start) {
      auto results = lib.recover();
      if (start > failing_starts) {
        EXPECT_TRUE(results.empty()) << "start " << start;
        continue;
      }
      ASSERT_EQ(results.size(), 1u) << "start " << start;
      EXPECT_FALSE(results[0]) << "start " << start;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(fs::exists(folder));
    // The damaged folder lies inside the root that recovery scans, so the empty result of the
    // later starts also shows that it is not taken for a recording.
    EXPECT_TRUE(fs::is_directory(lib.root / "damaged" / folder.filename()));
    EXPECT_EQ(store::list_meetings(lib.db, std::nullopt)->size(), 0u);
    EXPECT_TRUE(fs::exists(lib.root / "damaged" / folder.filename() / "segments.jsonl")) << "set aside as it was";
  }
}
