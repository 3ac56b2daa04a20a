/*
 * Runs small system programs (cat, sh, true, env) as children and checks what the parent sees:
 * bytes through pipes, how reads end, exit statuses, and which descriptors, signals and
 * environment reach the child. Tests that use Child directly take the steps themselves: spawn,
 * write, close stdin, read, wait. The others call process::run, which feeds the input and collects
 * output and status under one time limit. Upper bounds on elapsed time are set well above the
 * limit being tested, to leave room for a slow machine.
 */
#include "core/process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_dir.hpp"

using namespace std::chrono_literals;
namespace process = core::process;

namespace {

// The script goes in as one argument after -c, so /bin/sh parses it whole. Routes keep their
// defaults; a test that needs others changes the returned Spec.
process::Spec shell(std::string script) {
  return process::Spec{.program = "/bin/sh", .args = {"-c", std::move(script)}};
}

// One folder for the whole program, removed when it ends.
std::filesystem::path temp_file(const std::string& name) {
  // Made on the first call and shared by the tests of this program, so each test needs file names
  // of its own.
  static TestDir dir("sonvel-process");
  return dir / name;
}

}  // namespace

TEST(Process, LinesRoundTripThroughPipes) {
  auto child = process::Child::spawn({.program = "/bin/cat"});
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(child->write_all("one\ntwo\nlast-without-newline"));
  // cat ends only when its input ends. Without this close the loop below would run into its
  // deadline instead of EndOfStream.
  child->close_stdin();
  std::string line;
  std::vector<std::string> lines;
  for (;;) {
    // The deadline is taken anew on each pass, so the five seconds apply to one line, not to the
    // whole loop.
    auto end = child->read_line(line, {.deadline = std::chrono::steady_clock::now() + 5s, .stop = {}});
    ASSERT_TRUE(end) << end.error();
    if (*end != process::ReadEnd::Line) {
      EXPECT_EQ(*end, process::ReadEnd::EndOfStream);
      break;
    }
    lines.push_back(line);
  }
  // The unterminated last piece still arrives as a Line; EndOfStream comes only from the call
  // after it.
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "last-without-newline"}));
  EXPECT_EQ(child->wait(), 0);
}

TEST(Process, RawBytesAfterALineKeepWhatTheLineReadBuffered) {
  auto child = process::Child::spawn({.program = "/bin/cat"});
  ASSERT_TRUE(child);
  // The length is spelled out because the data holds a zero byte: 9 bytes up to the newline plus 3
  // make 12. Without it the string would stop at the zero and lose the last two bytes.
  ASSERT_TRUE(child->write_all(std::string("HEAD 1 2\n\x01\x00\x02", 12)));
  child->close_stdin();
  std::string line;
  ASSERT_EQ(child->read_line(line).value(), process::ReadEnd::Line);
  EXPECT_EQ(line, "HEAD 1 2");
  std::string bytes;
  for (;;) {
    // No newline follows, so ReadEnd::Line here means only that reading goes on. The pieces gather
    // in bytes, which is compared once the stream has ended.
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
  // cat has no input and its stdin is still open, so neither data nor an end can arrive; only the
  // deadline finishes this read.
  auto timed = child->read_line(line, {.deadline = start + 200ms, .stop = {}});
  ASSERT_TRUE(timed);
  EXPECT_EQ(*timed, process::ReadEnd::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop = true;
  });
  // With no deadline and a silent pipe, the read must keep asking stop while it waits, as nothing
  // else would wake it.
  auto stopped = child->read_line(line, {.deadline = {}, .stop = [&] { return stop.load(); }});
  // Joined before the assertion: a failed ASSERT returns from the test, and destroying a joinable
  // thread ends the program.
  stopper.join();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, process::ReadEnd::Stopped);
}

TEST(Process, WritingToAnEndedChildIsAnErrorNotASignal) {
  auto child = process::Child::spawn({.program = "/bin/true"});
  ASSERT_TRUE(child);
  // Once the child has ended, nobody holds the reading end of its stdin, so a write has to fail.
  child->wait();
  Status written;
  // Stops at the first failure. If SIGPIPE kept its default action, the write would kill the test
  // program instead of returning an error.
  for (int i = 0; i < 100 && written; ++i) written = child->write_all(std::string(65536, 'x'));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Broken pipe");
}

TEST(Process, MissingProgramFailsToStart) {
  auto child = process::Child::spawn({.program = "/nonexistent/program"});
  // The failed start is reported by spawn itself, not later as an exit status of the child.
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "No such file or directory");
}

TEST(Process, TerminateEscalatesToKill) {
  // Ignores SIGTERM, so only the SIGKILL after the grace period ends it.
  auto child = process::Child::spawn(shell("trap '' TERM; echo ready; while :; do sleep 1; done"));
  ASSERT_TRUE(child);
  std::string line;
  // The "ready" line proves that the trap is set. A SIGTERM sent earlier could end the shell at
  // once, and the step to SIGKILL would go untested.
  ASSERT_TRUE(child->read_line(line, {.deadline = std::chrono::steady_clock::now() + 5s, .stop = {}}));
  auto start = std::chrono::steady_clock::now();
  // A death by signal is reported the way a shell does it, 128 plus the signal number: 128 + 9 =
  // 137.
  EXPECT_EQ(child->terminate(200ms), 128 + SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(Process, ChildSeesDefaultSigpipeAndNoInheritedPipes) {
  auto probe = [] {
    // ls also counts the descriptor it opens to read the folder, so the number is only compared
    // between two probes, never with a fixed value. Ignored signals survive exec, so grep shows
    // what the shell was given.
    auto out = process::run(shell("ls /proc/self/fd | wc -l; grep SigIgn /proc/self/status"), "", 5s);
    // EXPECT, because ASSERT cannot be used in a lambda that returns a value.
    EXPECT_TRUE(out) << out.error();
    return out ? out->out : std::string();
  };
  std::string before = probe();
  // The pipes of a running child must not leak into the next one.
  auto first = process::Child::spawn({.program = "/bin/cat"});
  ASSERT_TRUE(first);
  std::string after = probe();
  // The first output line is the descriptor count; a pipe end of the still running cat would raise
  // it.
  EXPECT_EQ(after.substr(0, after.find('\n')), before.substr(0, before.find('\n')));
  auto mask = std::stoull(after.substr(after.find("SigIgn:") + 7), nullptr, 16);
  // Bit n - 1 of the mask stands for signal n, so SIGPIPE, 13 on Linux, is bit 12 (0x1000).
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(Process, RunHonoursItsTimeLimit) {
  // echo runs only after cat has seen the end of its input, so run must close stdin once the input
  // is written.
  auto quick = process::run(shell("cat; echo done"), "input\n", 5s);
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->out, "input\ndone\n");
  EXPECT_FALSE(quick->timed_out);

  auto start = std::chrono::steady_clock::now();
  auto slow = process::run(shell("echo partial; sleep 30"), "", 300ms);
  ASSERT_TRUE(slow);
  // Running out of time is a flag on a successful result, not an error, and the output read so far
  // is kept.
  EXPECT_TRUE(slow->timed_out);
  EXPECT_EQ(slow->out, "partial\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// Each stream gets far more than a pipe holds, one after the other in both
// orders: reading the streams one at a time would block the child on the
// other pipe for ever, so only a reader of both returns within the limit.
TEST(Process, RunKeepsAPipedStderrWithoutDeadlock) {
  // 1 MiB, against the 64 KiB a Linux pipe holds by default.
  const std::size_t size = 1 << 20;
  const std::string to_err = "head -c " + std::to_string(size) + " /dev/zero | tr '\\0' e >&2";
  const std::string to_out = "head -c " + std::to_string(size) + " /dev/zero | tr '\\0' o";
  // cat comes last, so the input has to wait until both streams have been drained; exit 3 shows
  // that the script reached its end.
  for (const auto& script : {to_err + "; " + to_out + "; cat; exit 3", to_out + "; " + to_err + "; cat; exit 3"}) {
    process::Spec spec = shell(script);
    spec.stderr_route = process::Route::Pipe;
    auto ran = process::run(spec, "tail", 20s);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_FALSE(ran->timed_out) << script;
    EXPECT_EQ(ran->exit_status, 3);
    EXPECT_EQ(ran->out, std::string(size, 'o') + "tail") << script;
    EXPECT_EQ(ran->err, std::string(size, 'e')) << script;
  }
}

TEST(Process, RunWithoutAStderrPipeLeavesErrEmpty) {
  auto ran = process::run(shell("echo out; echo err >&2"), "", 5s);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->out, "out\n");
  EXPECT_EQ(ran->err, "");
}

TEST(Process, AGivenEnvironmentReplacesOurs) {
  ::setenv("SONVEL_PROCESS_TEST_OURS", "1", 1);
  // Named by its full path and printing just what it was given, so one inherited variable would
  // already break the comparison.
  process::Spec spec{.program = "/usr/bin/env"};
  spec.environment = std::vector<std::string>{"ONLY=this"};
  auto ran = process::run(spec, "", 5s);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->out, "ONLY=this\n");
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
  // Waiting first makes sure that the child has finished writing before the log is read.
  EXPECT_EQ(child->wait(), 0);
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "to-stderr\n");
}

// The child reads the file itself, which stays as it was; a missing file
// fails the start rather than giving the child no input.
TEST(Process, StdinFromAFileAndAMissingOneFailsTheStart) {
  auto input = temp_file("stdin.txt");
  { std::ofstream(input) << "from the file\n"; }
  process::Spec spec = shell("cat; echo end");
  spec.stdin_route = process::Route::File;
  spec.stdin_file = input;
  // With stdin routed from a file, the input text has nowhere to go: it must show up neither in
  // the output nor in the file.
  auto ran = process::run(spec, "not written anywhere", 5s);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->out, "from the file\nend\n");
  EXPECT_EQ(ran->exit_status, 0);
  std::ifstream in(input);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "from the file\n");

  spec.stdin_file = temp_file("missing.txt");
  auto missing = process::run(spec, "", 5s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(Process, DroppingAChildKillsAndReapsIt) {
  pid_t pid = -1;
  {
    auto child = process::Child::spawn(shell("sleep 30"));
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  // Signal 0 only probes. A killed but unreaped child would still answer with 0, so a failure
  // proves the reaping as well.
  EXPECT_NE(::kill(pid, 0), 0);  // gone and reaped
}
