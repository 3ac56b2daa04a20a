#include "core/process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;
namespace process = core::process;

namespace {

process::Spec shell(std::string script) {
  return process::Spec{.program = "/bin/sh", .args = {"-c", std::move(script)}};
}

std::filesystem::path temp_file(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("sonvel-process-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir / name;
}

}  // namespace

TEST(Process, LinesRoundTripThroughPipes) {
  auto child = process::Child::spawn({.program = "/bin/cat"});
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(child->write_all("one\ntwo\nlast-without-newline"));
  child->close_stdin();
  std::string line;
  std::vector<std::string> lines;
  for (;;) {
    auto end = child->read_line(line, {.deadline = std::chrono::steady_clock::now() + 5s, .stop = {}});
    ASSERT_TRUE(end) << end.error();
    if (*end != process::ReadEnd::Line) {
      EXPECT_EQ(*end, process::ReadEnd::EndOfStream);
      break;
    }
    lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "last-without-newline"}));
  EXPECT_EQ(child->wait(), 0);
}

TEST(Process, RawBytesAfterALineKeepWhatTheLineReadBuffered) {
  auto child = process::Child::spawn({.program = "/bin/cat"});
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->write_all(std::string("HEAD 1 2\n\x01\x00\x02", 12)));
  child->close_stdin();
  std::string line;
  ASSERT_EQ(child->read_line(line).value(), process::ReadEnd::Line);
  EXPECT_EQ(line, "HEAD 1 2");
  std::string bytes;
  for (;;) {
    auto end = child->read_some(bytes, {.deadline = std::chrono::steady_clock::now() + 5s, .stop = {}});
    ASSERT_TRUE(end) << end.error();
    if (*end != process::ReadEnd::Line) {
      EXPECT_EQ(*end, process::ReadEnd::EndOfStream);
      break;
    }
  }
  EXPECT_EQ(bytes, std::string("\x01\x00\x02", 3));
}

TEST(Process, ReadsEndOnDeadlineAndOnStop) {
  auto child = process::Child::spawn({.program = "/bin/cat"});
  ASSERT_TRUE(child);
  std::string line;
  auto start = std::chrono::steady_clock::now();
  auto timed = child->read_line(line, {.deadline = start + 200ms, .stop = {}});
  ASSERT_TRUE(timed);
  EXPECT_EQ(*timed, process::ReadEnd::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop = true;
  });
  auto stopped = child->read_line(line, {.deadline = {}, .stop = [&] { return stop.load(); }});
  stopper.join();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, process::ReadEnd::Stopped);
}

TEST(Process, WritingToAnEndedChildIsAnErrorNotASignal) {
  auto child = process::Child::spawn({.program = "/bin/true"});
  ASSERT_TRUE(child);
  child->wait();
  Status written;
  for (int i = 0; i < 100 && written; ++i) written = child->write_all(std::string(65536, 'x'));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Broken pipe");
}

TEST(Process, MissingProgramFailsToStart) {
  auto child = process::Child::spawn({.program = "/nonexistent/program"});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "No such file or directory");
}

TEST(Process, TerminateEscalatesToKill) {
  // Ignores SIGTERM, so only the SIGKILL after the grace period ends it.
  auto child = process::Child::spawn(shell("trap '' TERM; echo ready; while :; do sleep 1; done"));
  ASSERT_TRUE(child);
  std::string line;
  ASSERT_TRUE(child->read_line(line, {.deadline = std::chrono::steady_clock::now() + 5s, .stop = {}}));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(child->terminate(200ms), 128 + SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(Process, ChildSeesDefaultSigpipeAndNoInheritedPipes) {
  auto probe = [] {
    auto out = process::run(shell("ls /proc/self/fd | wc -l; grep SigIgn /proc/self/status"), "", 5s);
    EXPECT_TRUE(out) << out.error();
    return out ? out->out : std::string();
  };
  std::string before = probe();
  // The pipes of a running child must not leak into the next one.
  auto first = process::Child::spawn({.program = "/bin/cat"});
  ASSERT_TRUE(first);
  std::string after = probe();
  EXPECT_EQ(after.substr(0, after.find('\n')), before.substr(0, before.find('\n')));
  auto mask = std::stoull(after.substr(after.find("SigIgn:") + 7), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(Process, RunHonoursItsTimeLimit) {
  auto quick = process::run(shell("cat; echo done"), "input\n", 5s);
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->out, "input\ndone\n");
  EXPECT_FALSE(quick->timed_out);

  auto start = std::chrono::steady_clock::now();
  auto slow = process::run(shell("echo partial; sleep 30"), "", 300ms);
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow->timed_out);
  EXPECT_EQ(slow->out, "partial\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Process, StderrGoesToATruncatedFile) {
  auto log = temp_file("child.log");
  { std::ofstream(log) << "old content that must go\n"; }
  process::Spec spec = shell("echo to-stderr >&2");
  spec.stdin_route = process::Route::Discard;
  spec.stderr_route = process::Route::File;
  spec.stderr_file = log;
  auto child = process::Child::spawn(spec);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait(), 0);
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "to-stderr\n");
}

TEST(Process, DroppingAChildKillsAndReapsIt) {
  pid_t pid = -1;
  {
    auto child = process::Child::spawn(shell("sleep 30"));
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  EXPECT_NE(::kill(pid, 0), 0);  // gone and reaped
}
