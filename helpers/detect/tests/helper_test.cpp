// sonvel-detect against the tests' private PulseAudio server and a copy of
// `sleep` running under a meeting program's name.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "core/json.hpp"
#include "core/process.hpp"
#include "pulse_daemon.hpp"
#include "test_dir.hpp"

using namespace std::chrono_literals;
namespace process = core::process;

namespace {

// The raw output is kept beside the parsed values so that a failed expectation can show it.
struct Answer {
  std::string line;
  bool mic = false;
  std::vector<std::string> apps;
};

// Runs the helper once and checks what holds for every run: it ends within ten seconds, with
// status 0 and one line of the agreed form. Tests then look only at the values.
Answer probe(std::vector<std::string> args = {}) {
  auto ran = process::run({.program = HELPER, .args = std::move(args), .stdin_route = process::Route::Discard}, "",
                          10s);
  EXPECT_TRUE(ran) << ran.error();
  if (!ran) return {};
  EXPECT_FALSE(ran->timed_out);
  EXPECT_EQ(ran->exit_status, 0);
  Answer answer{ran->out};
  // The pattern fixes the exact spelling: no spaces, this order of keys, possibly an empty list,
  // and one newline at the end.
  EXPECT_TRUE(std::regex_match(ran->out, std::regex(R"(\{"micInUse":(true|false),"apps":\[("[^"]+"(,"[^"]+")*)?\]\}\n)")))
      << ran->out;
  auto json = core::json::parse(ran->out);
  if (!json) return answer;
  answer.mic = (*json)["micInUse"].get<bool>();
  for (const auto& app : (*json)["apps"]) answer.apps.push_back(app.get<std::string>());
  return answer;
}

bool has(const std::vector<std::string>& apps, std::string_view label) {
  return std::find(apps.begin(), apps.end(), label) != apps.end();
}

// A recording stream on `device` until destroyed.
struct Recording {
  // The samples go to /dev/null; only the open stream matters. If parecord cannot be started the
  // test fails and child stays empty, which the destructor allows for.
  explicit Recording(const std::string& device) {
    auto spawned = process::Child::spawn({.program = "parecord",
                                          .args = {"--device=" + device, "--raw", "/dev/null"},
                                          .stdin_route = process::Route::Discard,
                                          .stdout_route = process::Route::Discard});
    EXPECT_TRUE(spawned) << spawned.error();
    if (spawned) child.emplace(std::move(*spawned));
  }
  ~Recording() {
    if (child) child->terminate(1s);
  }
  std::optional<process::Child> child;
};

// Waits until the probe says `mic` (streams take a moment to appear).
bool settles_at(bool mic) {
  // Up to 50 tries with 100 ms between them, so about five seconds plus the time of the probes
  // themselves.
  for (int i = 0; i < 50; ++i) {
    if (probe().mic == mic) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

}  // namespace

TEST(DetectHelper, MicrophoneInUseOnlyWhileARecordingReadsTheDefaultSource) {
  auto& pulse = test_support::PulseDaemon::shared();
  ASSERT_TRUE(pulse.ready()) << pulse.problem();
  // With nothing recording yet this is the baseline, and it shows that arguments do not change the
  // result.
  EXPECT_FALSE(probe({"ignored", "--arguments"}).mic);
  {
    // The recording lives until the end of this block; the check after it needs the stream to be
    // closed.
    Recording mic("mic");
    EXPECT_TRUE(settles_at(true));
  }
  EXPECT_TRUE(settles_at(false));
  {
    // The computer's own sound is not the microphone.
    Recording monitor("speakers.monitor");
    // Polling would prove nothing here: the answer is false before the stream appears too. The
    // pause gives it time to show up first.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(probe().mic);
  }
}

TEST(DetectHelper, NoSoundServerMeansNotInUseAndStillOneLine) {
  auto& pulse = test_support::PulseDaemon::shared();
  ASSERT_TRUE(pulse.ready()) << pulse.problem();
  TestDir dir;
  // Copied into a string, because the pointer from getenv may not survive the setenv below.
  std::string saved = getenv("PULSE_SERVER") ? getenv("PULSE_SERVER") : "";
  // A socket path in a new, empty directory, so connecting must fail.
  setenv("PULSE_SERVER", ("unix:" + (dir.path() / "nobody-here").string()).c_str(), 1);
  auto answer = probe();
  setenv("PULSE_SERVER", saved.c_str(), 1);
  EXPECT_FALSE(answer.mic);
}

TEST(DetectHelper, AMeetingProgramIsNamedOnceByItsLabel) {
  TestDir dir;
  // The kernel takes the comm name from the file name of the program it runs, so a copy of sleep
  // called "zoom" looks like the real one to the helper.
  const auto zoom = dir.path() / "zoom";
  std::filesystem::copy_file("/bin/sleep", zoom);
  std::vector<process::Child> running;
  // Two processes of the same name, to show that the label still comes once.
  for (int i = 0; i < 2; ++i) {
    auto child = process::Child::spawn({.program = zoom, .args = {"30"}, .stdin_route = process::Route::Discard,
                                        .stdout_route = process::Route::Discard});
    ASSERT_TRUE(child) << child.error();
    running.push_back(std::move(*child));
  }
  auto answer = probe();
  EXPECT_EQ(std::count(answer.apps.begin(), answer.apps.end(), "Zoom"), 1) << answer.line;
  for (auto& child : running) child.kill();
  // This needs the children to be gone from /proc and not merely signalled, since an unreaped
  // process still has its comm entry.
  EXPECT_FALSE(has(probe().apps, "Zoom"));
}
