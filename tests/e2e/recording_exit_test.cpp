// Whole-program ends of a recording: `sonvel-ipc start_recording` and
// `sonvel --browser` quit by a signal while the microphone runs. Each exits
// cleanly and leaves the recording for the next start, which stores it once.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <regex>
#include <thread>

#include "core/json.hpp"
#include "browser_host_client.hpp"
#include "core/process.hpp"
#include "pulse_daemon.hpp"
#include "tiny_whisper_model.hpp"
#include "test_dir.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using core::Json;

namespace {

using Host = BrowserHostClient;

struct Running {
  core::process::Child child;
  Host host;
};

// `sonvel --browser` on the data folder set in the environment, once its
// address is printed.
std::optional<Running> start_sonvel() {
  auto sonvel = core::process::Child::spawn({.program = SONVEL_BIN, .args = {"--browser"},
                                             .stdin_route = core::process::Route::Discard,
                                             .stderr_route = core::process::Route::Inherit});
  if (!sonvel) return std::nullopt;
  Host host;
  const std::regex address(R"(Sonvel browser host: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))");
  for (std::string line; host.port == 0;) {
    auto got = sonvel->read_line(line, {.deadline = std::chrono::steady_clock::now() + 60s});
    if (!got || *got != core::process::ReadEnd::Line) return std::nullopt;
    std::smatch m;
    if (std::regex_search(line, m, address)) host.port = std::stoi(m[1]), host.token = m[2];
  }
  return Running{std::move(*sonvel), host};
}

int spill_count(const fs::path& data) {
  std::error_code ignored;
  if (!fs::is_directory(data / "unsaved-recordings", ignored)) return 0;
  return static_cast<int>(std::distance(fs::directory_iterator(data / "unsaved-recordings"), {}));
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

class RecordingExit : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& pulse = test_support::PulseDaemon::shared();
    ASSERT_TRUE(pulse.ready()) << pulse.problem();
    ::setenv("SONVEL_DATA_DIR", data.path().c_str(), 1);
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override {
    test_support::PulseDaemon::shared().stop_speech();
    ::unsetenv("SONVEL_DATA_DIR");
  }
  TestDir data, home;
};

// The command's process ends with the recording in it: it answers, exits 0
// (no event sent through a sink that is gone) and keeps nothing that was
// never heard.
TEST_F(RecordingExit, SonvelIpcStartRecordingAnswersNullAndExitsCleanly) {
  auto ipc = core::process::Child::spawn({.program = SONVEL_IPC_BIN,
                                          .args = {"start_recording", R"({"systemAudio":false,"localTranscribe":false})"},
                                          .stdin_route = core::process::Route::Discard,
                                          .stderr_route = core::process::Route::Inherit});
  ASSERT_TRUE(ipc) << ipc.error();
  std::string out;
  (void)ipc->read_all(out, {.deadline = std::chrono::steady_clock::now() + 60s});
  EXPECT_EQ(ipc->wait(), 0);
  EXPECT_EQ(out, "null\n");

  auto list = core::process::Child::spawn({.program = SONVEL_IPC_BIN, .args = {"list_meetings", "{}"},
                                           .stdin_route = core::process::Route::Discard,
                                           .stderr_route = core::process::Route::Inherit});
  ASSERT_TRUE(list) << list.error();
  out.clear();
  (void)list->read_all(out, {.deadline = std::chrono::steady_clock::now() + 60s});
  EXPECT_EQ(list->wait(), 0);
  EXPECT_EQ(out, "[]\n") << "silence is not stored as a meeting";
  EXPECT_EQ(spill_count(data.path()), 0);
}

// A quit by signal during a recording exits 0, leaves the copy on disk, and
// the next start stores it as one meeting with a note in the crash log.
TEST_F(RecordingExit, QuitBySignalDuringARecordingKeepsItForTheNextStart) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sigabbrev_np(sig));
    TestDir folder;
    ::setenv("SONVEL_DATA_DIR", folder.path().c_str(), 1);
    auto first = start_sonvel();
    ASSERT_TRUE(first) << "sonvel did not start";
    test_support::PulseDaemon::shared().play_speech("voice");
    auto started = first->host.call("start_recording", {{"systemAudio", false}, {"localTranscribe", false}});
    ASSERT_EQ(started["ok"], true) << started.dump();
    std::this_thread::sleep_for(4s);
    first->child.signal(sig);
    std::string rest;
    (void)first->child.read_all(rest, {.deadline = std::chrono::steady_clock::now() + 30s});
    EXPECT_EQ(first->child.wait(), 0);
    test_support::PulseDaemon::shared().stop_speech();
    EXPECT_EQ(spill_count(folder.path()), 1) << "the recording stays on disk";

    auto second = start_sonvel();
    ASSERT_TRUE(second) << "sonvel did not start again";
    auto listed = second->host.call("list_meetings", Json::object());
    ASSERT_EQ(listed["ok"], true) << listed.dump();
    ASSERT_EQ(listed["value"].size(), 1u) << listed.dump();
    EXPECT_TRUE(listed["value"][0]["title"].get<std::string>().ends_with("(recovered)"));
    EXPECT_EQ(spill_count(folder.path()), 0);
    const auto log = read_text(folder.path() / "crash.log");
    EXPECT_NE(log.find("recovered an interrupted recording"), std::string::npos) << log;
    EXPECT_EQ(log.find("panic"), std::string::npos) << log;
    second->child.signal(SIGTERM);
    (void)second->child.read_all(rest, {.deadline = std::chrono::steady_clock::now() + 30s});
    EXPECT_EQ(second->child.wait(), 0);
  }
}

// Folders planted in the crash-safe copy: a FIFO named audio.f32 or
// notes.md, notes.md linked to /etc/passwd, audio.f32 linked to /dev/zero.
// No start hangs or reads them; none becomes a meeting; after the second
// start that fails on them they are set aside in "damaged".
TEST_F(RecordingExit, PlantedSpillFoldersNeverHangAStartAndAreSetAsideAfterTwo) {
  const fs::path root = data.path() / "unsaved-recordings";
  struct Plant {
    const char* folder;
    const char* name;
    const char* target;  // null: a FIFO
  };
  const Plant plants[] = {{"rec-1700000000000-aaaaaa", "audio.f32", nullptr},
                          {"rec-1700000000001-bbbbbb", "notes.md", nullptr},
                          {"rec-1700000000002-cccccc", "notes.md", "/etc/passwd"},
                          {"rec-1700000000003-dddddd", "audio.f32", "/dev/zero"}};
  for (const auto& plant : plants) {
    const auto folder = root / plant.folder;
    ASSERT_TRUE(fs::create_directories(folder));
    std::ofstream(folder / "segments.jsonl") << R"({"t0_ms":0,"t1_ms":900,"text":"planted","speaker":"Me"})" << "\n";
    if (plant.target) fs::create_symlink(plant.target, folder / plant.name);
    else ASSERT_EQ(::mkfifo((folder / plant.name).c_str(), 0600), 0);
  }
  std::string rest;
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    const auto began = std::chrono::steady_clock::now();
    auto run = start_sonvel();
    ASSERT_TRUE(run) << "sonvel did not start";
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
    auto listed = run->host.call("list_meetings", Json::object());
    ASSERT_EQ(listed["ok"], true) << listed.dump();
    EXPECT_EQ(listed["value"].size(), 0u) << listed.dump();
    run->child.signal(SIGTERM);
    (void)run->child.read_all(rest, {.deadline = std::chrono::steady_clock::now() + 30s});
    EXPECT_EQ(run->child.wait(), 0);
  }
  for (const auto& plant : plants) EXPECT_TRUE(fs::is_directory(root / "damaged" / plant.folder)) << plant.folder;
  EXPECT_EQ(spill_count(data.path()), 1) << "only the damaged folder is left";
  EXPECT_EQ(read_text(data.path() / "crash.log").find("root:"), std::string::npos) << "nothing of /etc/passwd";
}

namespace {

std::optional<fs::path> the_spill(const fs::path& data) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(data / "unsaved-recordings", ignored))
    if (entry.path().filename().string().rfind("rec-", 0) == 0) return entry.path();
  return std::nullopt;
}

}  // namespace

// A call killed with SIGKILL: the crash-safe copy holds the computer's sound
// beside the microphone from the start, and the next start stores both
// sides, "Me" and "Others", with everything after the live lines
// transcribed in the background and the copy gone once it is in.
TEST_F(RecordingExit, AKilledCallKeepsBothSidesForTheNextStart) {
  ASSERT_TRUE(fs::create_directories(data.path() / "models"));
  ASSERT_TRUE(fixtures::write_tiny_whisper_model((data.path() / "models" / "ggml-base.en.bin").string()));
  auto& pulse = test_support::PulseDaemon::shared();
  auto first = start_sonvel();
  ASSERT_TRUE(first) << "sonvel did not start";
  pulse.play_speech("voice");
  pulse.play_also("speakers", pulse.other_speech_wav());
  auto started = first->host.call("start_recording", {{"systemAudio", true}, {"localTranscribe", true}});
  ASSERT_EQ(started["ok"], true) << started.dump();
  std::this_thread::sleep_for(3s);
  auto spill = the_spill(data.path());
  ASSERT_TRUE(spill);
  EXPECT_GT(fs::file_size(*spill / "system.f32"), 0u) << "the system track from its first seconds";
  std::this_thread::sleep_for(4s);
  first->child.signal(SIGKILL);
  std::string rest;
  (void)first->child.read_all(rest, {.deadline = std::chrono::steady_clock::now() + 30s});
  EXPECT_EQ(first->child.wait(), 128 + SIGKILL);
  pulse.stop_speech();
  const auto mic_bytes = fs::file_size(*spill / "audio.f32");
  const auto system_bytes = fs::file_size(*spill / "system.f32");
  // Seconds of each side, whatever a busy machine made of the start.
  EXPECT_GT(mic_bytes, 16000u * 4 * 2);
  EXPECT_GT(system_bytes, 16000u * 4 * 2);

  auto second = start_sonvel();
  ASSERT_TRUE(second) << "sonvel did not start again";
  // The tiny model decodes slowly (every temperature), the more so on a busy machine.
  const auto deadline = std::chrono::steady_clock::now() + 400s;
  while (spill_count(data.path()) > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200ms);
  ASSERT_EQ(spill_count(data.path()), 0) << "the copy goes once every word is in\n"
                                         << read_text(data.path() / "crash.log");
  auto listed = second->host.call("list_meetings", Json::object());
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  ASSERT_EQ(listed["value"].size(), 1u) << listed.dump();
  auto meeting = second->host.call("get_meeting", {{"id", listed["value"][0]["id"]}});
  ASSERT_EQ(meeting["ok"], true);
  std::set<std::string> sides;
  int64_t mic_end = 0, system_end = 0;
  for (const auto& line : meeting["value"]["segments"]) {
    const auto speaker = line["speaker"].get<std::string>();
    sides.insert(speaker);
    (speaker == "Others" ? system_end : mic_end) = std::max(speaker == "Others" ? system_end : mic_end,
                                                            line["t1_ms"].get<int64_t>());
  }
  EXPECT_TRUE(sides.count("Others")) << meeting["value"]["segments"].dump();
  EXPECT_TRUE(sides.count("Me") || sides.count("Speaker 1")) << meeting["value"]["segments"].dump();
  std::printf("killed call: %zu lines, microphone to %lld ms of %llu ms, system to %lld ms of %llu ms\n",
              meeting["value"]["segments"].size(), static_cast<long long>(mic_end),
              static_cast<unsigned long long>(mic_bytes / 64), static_cast<long long>(system_end),
              static_cast<unsigned long long>(system_bytes / 64));
  second->child.signal(SIGTERM);
  (void)second->child.read_all(rest, {.deadline = std::chrono::steady_clock::now() + 30s});
  EXPECT_EQ(second->child.wait(), 0);
}

}  // namespace

namespace {

// The events of one running sonvel, read from GET /events on a thread.
class EventReader {
 public:
  explicit EventReader(const Host& host) : client_("127.0.0.1", host.port) {
    client_.set_read_timeout(300, 0);
    thread_ = std::thread([this, token = host.token] {
      std::string buffer;
      (void)client_.Get(("/events?token=" + token).c_str(), [&](const char* data, size_t size) {
        buffer.append(data, size);
        for (auto end = buffer.find("\n\n"); end != std::string::npos; end = buffer.find("\n\n")) {
          take(buffer.substr(0, end));
          buffer.erase(0, end + 2);
        }
        return !stopping_.load();
      });
    });
  }
  ~EventReader() {
    stopping_ = true;
    client_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::vector<Json> segments() {
    std::lock_guard held(mutex_);
    return segments_;
  }

 private:
  void take(const std::string& frame) {
    const auto data = frame.find("\ndata: ");
    if (frame.rfind("event: transcript://segment", 0) != 0 || data == std::string::npos) return;
    auto payload = Json::parse(frame.substr(data + 7), nullptr, false);
    std::lock_guard held(mutex_);
    if (payload.is_object()) segments_.push_back(payload);
  }

  httplib::Client client_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<Json> segments_;
  std::thread thread_;
};

// A segment as compared between what was shown and what was stored: the
// speaker is left out, since the stop relabels voices after the event.
std::string key_of(const Json& segment) {
  return std::to_string(segment.value("t0_ms", int64_t{0})) + "-" + std::to_string(segment.value("t1_ms", int64_t{0})) +
         ":" + segment.value("text", std::string());
}

}  // namespace

// Many recordings ended every way a recording ends, some with the other side
// of a call playing into the computer's sound, some on an engine so slow
// that the stop gives up on it (the rest then comes from the crash-safe copy
// in the background), each followed by a new start: every segment a page
// was shown is in exactly one stored meeting, every stretch of speech played
// (8 s windows on each side) is covered by a stored line of its side, and no
// crash-safe copy is left. SONVEL_SOAK_CYCLES sets the number of cycles.
TEST_F(RecordingExit, SoakEveryShownSegmentIsStoredExactlyOnce) {
  ASSERT_TRUE(fs::create_directories(data.path() / "models"));
  ASSERT_TRUE(fixtures::write_tiny_whisper_model((data.path() / "models" / "ggml-base.en.bin").string()));
  const char* wanted = std::getenv("SONVEL_SOAK_CYCLES");
  enum class End { StopAndSave, StopAndClose, Term, Kill, KillWhileFinishing };
  enum class Setting { Microphone, Call, SlowEngine };
  struct Cycle {
    End end;
    Setting setting;
  };
  const Cycle plan[] = {{End::StopAndSave, Setting::Microphone}, {End::StopAndClose, Setting::Call},
                        {End::Term, Setting::Microphone},        {End::Kill, Setting::Call},
                        {End::KillWhileFinishing, Setting::Microphone}, {End::StopAndSave, Setting::SlowEngine},
                        {End::StopAndClose, Setting::SlowEngine}, {End::StopAndSave, Setting::Call}};
  constexpr int kPlan = static_cast<int>(std::size(plan));
  const int cycles = wanted ? std::max(1, std::atoi(wanted)) : kPlan;
  constexpr int64_t kRecordedMs = 10'000;
  constexpr int64_t kWindowMs = 8'000;
  auto& pulse = test_support::PulseDaemon::shared();
  // The same speech gives the same lines in every cycle, so each cycle's
  // lines are checked against the meetings that cycle left: those a start
  // finds new (the page's save, the backend's, or its own recovery).
  std::set<std::string> known;
  std::vector<std::string> previous_seen;
  std::size_t seen_total = 0, stored_total = 0, meetings_total = 0;
  int lost = 0, duplicated = 0;
  std::string rest;
  auto account = [&](Host& host) {
    auto listed = host.call("list_meetings", Json::object());
    ASSERT_EQ(listed["ok"], true) << listed.dump();
    std::map<std::string, int> stored;
    for (const auto& row : listed["value"]) {
      const auto id = row["id"].get<std::string>();
      if (!known.insert(id).second) continue;
      ++meetings_total;
      auto meeting = host.call("get_meeting", {{"id", id}});
      ASSERT_EQ(meeting["ok"], true);
      for (const auto& segment : meeting["value"]["segments"]) ++stored[key_of(segment)], ++stored_total;
    }
    std::set<std::string> keys(previous_seen.begin(), previous_seen.end());
    seen_total += keys.size();
    for (const auto& key : keys) {
      if (stored[key] == 0) ++lost;
      if (stored[key] > 1) ++duplicated;
    }
    previous_seen.clear();
  };
  for (int cycle = 0; cycle < cycles; ++cycle) {
    const auto [end, setting] = plan[cycle % kPlan];
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    if (setting == Setting::SlowEngine) {
      ::setenv("SONVEL_TEST_ENGINE_DELAY_MS", "2500", 1);
      ::setenv("SONVEL_TEST_DRAIN_LIMITS_MS", "1000,3000", 1);
    }
    auto run = start_sonvel();
    ::unsetenv("SONVEL_TEST_ENGINE_DELAY_MS");
    ::unsetenv("SONVEL_TEST_DRAIN_LIMITS_MS");
    ASSERT_TRUE(run) << "sonvel did not start";
    account(run->host);
    std::vector<Json> shown;
    {
      EventReader events(run->host);
      std::this_thread::sleep_for(300ms);
      pulse.play_speech("voice");
      if (setting == Setting::Call) pulse.play_also("speakers", pulse.other_speech_wav());
      auto started = run->host.call("start_recording", {{"systemAudio", setting == Setting::Call},
                                                        {"localTranscribe", true}});
      ASSERT_EQ(started["ok"], true) << started.dump();
      std::this_thread::sleep_for(std::chrono::milliseconds(kRecordedMs));
      Json stopped;
      switch (end) {
        case End::StopAndSave:
        case End::StopAndClose:
          stopped = run->host.call("stop_recording", Json::object());
          ASSERT_EQ(stopped["ok"], true) << stopped.dump();
          if (end == End::StopAndSave) {
            auto saved = run->host.call("save_meeting", {{"input", {{"title", "Soak"}, {"project_id", nullptr},
                                                                    {"segments", stopped["value"]}, {"notes", ""},
                                                                    {"summary", ""}, {"images", Json::array()},
                                                                    {"attendees", Json::array()}}}});
            ASSERT_EQ(saved["ok"], true) << saved.dump();
          }
          run->child.signal(SIGTERM);
          break;
        case End::Term:
          run->child.signal(SIGTERM);
          break;
        case End::Kill:
          run->child.signal(SIGKILL);
          break;
        case End::KillWhileFinishing: {
          std::thread stopper([host = run->host]() mutable { (void)host.call("stop_recording", Json::object()); });
          std::this_thread::sleep_for(300ms);
          run->child.signal(SIGKILL);
          stopper.join();
          break;
        }
      }
      (void)run->child.read_all(rest, {.deadline = std::chrono::steady_clock::now() + 60s});
      const int status = run->child.wait();
      pulse.stop_speech();
      if (end == End::Kill || end == End::KillWhileFinishing) EXPECT_EQ(status, 128 + SIGKILL);
      else EXPECT_EQ(status, 0);
      shown = events.segments();
    }
    for (const auto& segment : shown) previous_seen.push_back(key_of(segment));
  }

  // The last start recovers what the last cycle left and finishes every
  // transcription a quit interrupted.
  auto last = start_sonvel();
  ASSERT_TRUE(last);
  account(last->host);
  const auto deadline = std::chrono::steady_clock::now() + 180s;
  while (spill_count(data.path()) > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(250ms);
  EXPECT_EQ(spill_count(data.path()), 0);

  // Each cycle left one meeting, in order: its stretches of speech, 8 s
  // windows of what was played on each side, are each covered by a line of
  // that side; a line stored twice counts as a duplicate.
  auto listed = last->host.call("list_meetings", Json::object());
  ASSERT_EQ(listed["ok"], true);
  std::vector<std::pair<int64_t, std::string>> order;
  for (const auto& row : listed["value"]) order.emplace_back(row["created_at"].get<int64_t>(), row["id"].get<std::string>());
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order.size(), static_cast<std::size_t>(cycles)) << "one meeting per cycle";
  int phrases = 0, covered = 0, twice = 0;
  for (std::size_t i = 0; i < order.size() && i < static_cast<std::size_t>(cycles); ++i) {
    auto meeting = last->host.call("get_meeting", {{"id", order[i].second}});
    ASSERT_EQ(meeting["ok"], true);
    const auto& lines = meeting["value"]["segments"];
    std::set<std::string> distinct;
    for (const auto& line : lines)
      if (!distinct.insert(key_of(line) + line.value("speaker", std::string())).second) ++twice;
    const bool call = plan[i % kPlan].setting == Setting::Call;
    for (bool system_side : {false, true}) {
      if (system_side && !call) continue;
      for (int64_t from = 0; from < kRecordedMs; from += kWindowMs) {
        ++phrases;
        for (const auto& line : lines) {
          if ((line.value("speaker", std::string()) == "Others") != system_side) continue;
          if (line.value("t0_ms", int64_t{0}) < from + kWindowMs && line.value("t1_ms", int64_t{0}) > from) {
            ++covered;
            break;
          }
        }
      }
    }
  }
  std::printf("soak: %d cycles, %zu meetings, %zu segments seen, %zu stored, %d lost, %d duplicated; "
              "%d stretches of speech played, %d covered, %d lines stored twice\n",
              cycles, meetings_total, seen_total, stored_total, lost, duplicated, phrases, covered, twice);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(duplicated, 0);
  EXPECT_EQ(twice, 0);
  EXPECT_GT(seen_total, 0u);
  last->child.signal(SIGTERM);
  (void)last->child.read_all(rest, {.deadline = std::chrono::steady_clock::now() + 30s});
  EXPECT_EQ(last->child.wait(), 0);
}
