// The crash-safe copy of a recording and its recovery into a meeting: the
// writer, recovery cases, the WAV conversion, and a recording process killed
// with SIGKILL whose segments all come back once.
#include "audio/recording/spill.hpp"

#include <signal.h>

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

struct Library {
  TestDir dir;
  store::Database db = std::move(store::open(dir.path() / "sonvel.db").value());
  fs::path root = dir.path() / "unsaved-recordings";
  fs::path save_root = dir.path() / "Meetings";
  fs::path captures = dir.path() / "captures";
  fs::path recordings = dir.path() / "cloud";

  std::vector<Result<recording::RecoveredRecording>> recover(const recording::RecoveryOptions& options = {}) {
    std::vector<Result<recording::RecoveredRecording>> stored;
    for (auto& outcome : recording::recover_spills(root, db, save_root, captures, recordings, options)) {
      if (!outcome) stored.push_back(core::fail(outcome.error()));
      else if (auto* r = std::get_if<recording::RecoveredRecording>(&*outcome)) stored.push_back(std::move(*r));
      else skipped.push_back(std::get<recording::SkippedSpill>(*outcome));
    }
    return stored;
  }
  std::vector<recording::SkippedSpill> skipped;
};

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Spill, LeftBehindFolderBecomesARecoveredMeetingOnce) {
  Library lib;
  const int64_t started = 1'700'000'000'000;
  {
    auto spill = recording::Spill::create(lib.root, {.started_at_ms = started});
    ASSERT_TRUE(spill) << spill.error();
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
  EXPECT_EQ(meeting->segments[0].text, "first words");
  EXPECT_EQ(meeting->segments[1].speaker, "Others");
  ASSERT_TRUE(r.wav);
  EXPECT_EQ(r.wav->filename(), "rec-1700000000000.wav");
  EXPECT_EQ(fs::file_size(*r.wav), 44u + 2 * 24000);
  EXPECT_TRUE(fs::is_empty(lib.root));

  EXPECT_TRUE(lib.recover().empty());
  auto all = store::list_meetings(lib.db, std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 1u);
}

TEST(Spill, RecoveryCases) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> damage;  // after the spill is closed
    bool mic_only;
    bool stored;
    std::size_t segments;
  };
  const Case cases[] = {
      {"torn last line", [](const fs::path& f) { std::ofstream(f / "segments.jsonl", std::ios::app) << "{\"t0_ms\":1"; },
       false, true, 1},
      {"meta lost", [](const fs::path& f) { fs::remove(f / "meta.json"); }, false, true, 1},
      {"memo", [](const fs::path&) {}, true, true, 1},
      {"nothing heard", [](const fs::path& f) {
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
      folder = (*spill)->folder();
      ASSERT_TRUE((*spill)->append_segment({0, 1000, "hello", "Me"}));
      ASSERT_TRUE((*spill)->append_audio(std::vector<float>(160, 0.1f)));
    }
    c.damage(folder);
    auto results = lib.recover();
    ASSERT_EQ(results.size(), c.stored ? 1u : 0u) << c.name;
    EXPECT_FALSE(fs::exists(folder)) << c.name;
    if (!c.stored) continue;
    ASSERT_TRUE(results[0]) << c.name << ": " << results[0].error();
    EXPECT_EQ(results[0]->segments, c.segments) << c.name;
    const std::string kind = c.mic_only ? "Voice memo · " : "Meeting · ";
    EXPECT_EQ(results[0]->title.rfind(kind, 0), 0u) << c.name << ": " << results[0]->title;
    EXPECT_TRUE(results[0]->title.ends_with(" (recovered)")) << c.name;
  }
}

TEST(Spill, ARunningRecordingIsNotRecoveredAndAStoppedOneStaysUntilSaved) {
  Library lib;
  auto spill = recording::Spill::create(lib.root, {.started_at_ms = 5});
  ASSERT_TRUE(spill);
  ASSERT_TRUE((*spill)->append_segment({0, 1000, "still talking", "Me"}));
  EXPECT_TRUE(lib.recover().empty());
  const auto folder = (*spill)->folder();
  EXPECT_TRUE(fs::exists(folder));
  {
    recording::SpillFolder stopped(*spill);
    EXPECT_EQ(stopped.folder(), folder);
  }
  EXPECT_TRUE(fs::exists(folder)) << "a stop never saved is left for the next start";
  recording::SpillFolder(*spill).saved_as("m-1");
  EXPECT_FALSE(fs::exists(folder));
}

TEST(Wav, SamplesAreClampedScaledAndTruncated) {
  TestDir dir;
  const std::vector<float> samples = {1.5f, -1.0f, 0.00002f, 0.5f, -2.0f};
  ASSERT_TRUE(recording::write_wav_16k(dir.path() / "a.wav", samples));
  auto bytes = read_bytes(dir.path() / "a.wav");
  ASSERT_EQ(bytes.size(), 44u + 10);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  auto sample = [&](int i) {
    int16_t v;
    std::memcpy(&v, bytes.data() + 44 + 2 * i, 2);
    return v;
  };
  EXPECT_EQ(sample(0), 32767);
  EXPECT_EQ(sample(1), -32767);
  EXPECT_EQ(sample(2), 0);
  EXPECT_EQ(sample(3), 16383);
  EXPECT_EQ(sample(4), -32767);
  EXPECT_FALSE(fs::exists(dir.path() / "a.wav.part"));
}

// Nothing heard is lost: a recording process killed mid-recording leaves a
// folder from which every segment it showed comes back, once.
TEST(Spill, EverySegmentShownBeforeASigkillIsRecoveredOnce) {
  Library lib;
  auto child = core::process::Child::spawn({.program = CRASH_CHILD,
                                            .args = {lib.root.string()},
                                            .stdin_route = core::process::Route::Discard,
                                            .stdout_route = core::process::Route::Pipe,
                                            .stderr_route = core::process::Route::Inherit});
  ASSERT_TRUE(child) << child.error();
  std::vector<std::string> shown;
  std::string line;
  while (shown.size() < 6) {
    auto got = child->read_line(line, {.deadline = std::chrono::steady_clock::now() + 20s, .stop = {}});
    ASSERT_TRUE(got && *got == core::process::ReadEnd::Line);
    shown.push_back(line);
  }
  child->signal(SIGKILL);
  child->wait();

  auto results = lib.recover();
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0]) << results[0].error();
  auto meeting = store::get_meeting(lib.db, results[0]->meeting_id);
  ASSERT_TRUE(meeting);
  std::map<std::string, int> stored;
  for (const auto& s : meeting->segments) ++stored[s.to_json().dump()];
  for (const auto& s : shown) EXPECT_EQ(stored[Json::parse(s).dump()], 1) << s;
  for (const auto& [text, count] : stored) EXPECT_EQ(count, 1) << text;
  ASSERT_TRUE(results[0]->wav);
  EXPECT_GT(fs::file_size(*results[0]->wav), 44u);
}

}  // namespace
