// sonvel-systemaudio against the tests' private PulseAudio server: header,
// samples, the orderly ends (SIGTERM, a closed pipe, the parent gone) and a
// missing server.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "core/process.hpp"
#include "pulse_daemon.hpp"
#include "test_dir.hpp"

using namespace std::chrono_literals;
namespace process = core::process;

namespace {

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Gone, or a zombie nobody reaped yet.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

bool wait_gone(pid_t pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!process_gone(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(SystemAudioHelper, HeaderThenFloatSamplesOfTheOutputUntilSigterm) {
  auto& pulse = test_support::PulseDaemon::shared();
  ASSERT_TRUE(pulse.ready()) << pulse.problem();
  TestDir dir;
  pulse.play_speech("speakers");
  auto child = process::Child::spawn({.program = HELPER,
                                      .args = {"ignored", "arguments"},
                                      .stdin_route = process::Route::Discard,
                                      .stdout_route = process::Route::Pipe,
                                      .stderr_route = process::Route::File,
                                      .stderr_file = dir.path() / "stderr"});
  ASSERT_TRUE(child) << child.error();
  std::string line;
  auto got = child->read_line(line, {.deadline = std::chrono::steady_clock::now() + 5s, .stop = {}});
  ASSERT_TRUE(got && *got == process::ReadEnd::Line);
  EXPECT_EQ(line, "SONVEL_AUDIO 48000 2");

  // Two seconds of stereo floats: the speech played into the output is there.
  std::string bytes;
  const std::size_t want = 2 * 48000 * 2 * 4;
  while (bytes.size() < want) {
    auto more = child->read_some(bytes, {.deadline = std::chrono::steady_clock::now() + 5s, .stop = {}});
    ASSERT_TRUE(more && *more == process::ReadEnd::Line);
  }
  pulse.stop_speech();
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  float peak = 0;
  for (float s : samples) {
    ASSERT_TRUE(std::isfinite(s));
    peak = std::max(peak, std::abs(s));
  }
  EXPECT_GT(peak, 0.01f);
  EXPECT_LE(peak, 1.0f);

  auto begun = std::chrono::steady_clock::now();
  child->signal(SIGTERM);
  EXPECT_EQ(child->wait(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 1500ms);
  EXPECT_EQ(read_text(dir.path() / "stderr"), "sonvel-systemaudio: capturing 48000 Hz, 2 ch\n");
}

TEST(SystemAudioHelper, ClosedPipeEndsItWithStatusZero) {
  auto& pulse = test_support::PulseDaemon::shared();
  ASSERT_TRUE(pulse.ready()) << pulse.problem();
  auto out = process::run({.program = "bash",
                           .args = {"-c", "\"$0\" | head -c 100000 > /dev/null; echo ${PIPESTATUS[0]}", HELPER},
                           .stdin_route = process::Route::Discard},
                          "", 10s);
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->timed_out);
  EXPECT_EQ(out->out, "0\n");
}

TEST(SystemAudioHelper, EndsWhenTheProgramThatStartedItIsGone) {
  auto& pulse = test_support::PulseDaemon::shared();
  ASSERT_TRUE(pulse.ready()) << pulse.problem();
  // The shell starts the helper in the background, prints its pid and exits.
  auto out = process::run({.program = "sh",
                           .args = {"-c", "\"$0\" > /dev/null 2>&1 & echo $!; sleep 0.5", HELPER},
                           .stdin_route = process::Route::Discard},
                          "", 10s);
  ASSERT_TRUE(out);
  const pid_t helper = static_cast<pid_t>(std::stol(out->out));
  EXPECT_TRUE(wait_gone(helper, 2500ms));
}

TEST(SystemAudioHelper, NoServerFailsWithTheStepAndNoHeader) {
  TestDir dir;
  auto out = process::run({.program = "env",
                           .args = {"PULSE_SERVER=unix:" + (dir.path() / "absent").string(), HELPER},
                           .stdin_route = process::Route::Discard,
                           .stdout_route = process::Route::Pipe,
                           .stderr_route = process::Route::File,
                           .stderr_file = dir.path() / "stderr"},
                          "", 10s);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_status, 1);
  EXPECT_EQ(out->out, "");
  const auto text = read_text(dir.path() / "stderr");
  EXPECT_EQ(text.rfind("sonvel-systemaudio: could not connect to the PulseAudio server: ", 0), 0u) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

}  // namespace
