// Whole-program ends of a recording: `sonvel-ipc start_recording` and
// `sonvel --browser` quit by a signal while the microphone runs. Each exits
// cleanly and leaves the recording for the next start, which stores it once.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <fstream>
#include <regex>
#include <thread>

#include "core/json.hpp"
#include "core/process.hpp"
#include "pulse_daemon.hpp"
#include "test_dir.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using core::Json;

namespace {

struct Host {
  int port = 0;
  std::string token;

  Json call(const std::string& name, const Json& args) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120, 0);
    auto res = client.Post(("/ipc/" + name).c_str(), {{"X-Sonvel-Token", token}}, args.dump(), "application/json");
    if (!res) return Json{{"ok", false}, {"error", "no answer"}};
    return Json::parse(res->body);
  }
};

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

}  // namespace
