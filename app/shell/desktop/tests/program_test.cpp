// The `sonvel` program as a separate process in browser-host mode (no
// display): how it starts, reports itself to a second start, and ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "test_dir.hpp"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

namespace process = core::process;

// The build folder comes from the environment, so SONVEL_TEST_BUILD_DIR has to be set for these
// tests.
std::string program() { return std::string(std::getenv("SONVEL_TEST_BUILD_DIR")) + "/app/shell/sonvel"; }

// Ours without a display (so it starts the browser host), with its own data folder.
process::Spec program_spec(const std::vector<std::string>& args, const std::filesystem::path& data_dir) {
  // Copies the test's environment without the three entries and then adds its own data folder, so
  // SONVEL_DATA_DIR does not occur twice. The "=" in each prefix keeps the match exact: a variable
  // called DISPLAY_MODE would stay.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry = *e;
    if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=") &&
        !entry.starts_with("SONVEL_DATA_DIR="))
      env.emplace_back(entry);
  }
  env.push_back("SONVEL_DATA_DIR=" + data_dir.string());
  return {.program = program(), .args = args, .stdin_route = process::Route::Discard, .environment = env};
}

// A run that ends by itself: its output and exit status.
Result<process::RunOutput> run_to_end(const std::vector<std::string>& args, const std::filesystem::path& data_dir) {
  // Unlike Running, this collects stderr in memory, since nothing has to be read before the
  // program ends. The 60 s bound keeps a program that never ends from hanging the suite.
  auto spec = program_spec(args, data_dir);
  spec.stderr_route = process::Route::Pipe;
  return process::run(std::move(spec), "", std::chrono::seconds(60));
}

// Without a line break, find gives npos and the whole text is returned.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// A run the test ends: stdout read line by line, stderr into a file.
class Running {
 public:
  // A constructor cannot use ASSERT, so a failed start is kept in child_ and shows later, when
  // line gives "" and a test's check of the address fails.
  Running(const std::vector<std::string>& args, const std::filesystem::path& data_dir, const std::filesystem::path& err)
      : err_path_(err) {
    auto spec = program_spec(args, data_dir);
    spec.stderr_route = process::Route::File;
    spec.stderr_file = err;
    child_ = process::Child::spawn(spec);
  }

  // The next stdout line, or "" after `seconds`.
  std::string line(int seconds = 60) {
    std::string next;
    if (!child_) return next;
    auto got = child_->read_line(next, {.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds)});
    // A timeout, a read error and the end of the output all turn into "", which no expected prefix
    // matches.
    return got && *got == process::ReadEnd::Line ? next : "";
  }

  void signal(int sig) {
    if (child_) child_->signal(sig);
  }

  // The exit status, or 128 + the signal that ended it.
  int wait() { return child_ ? child_->wait() : -1000; }

  // Reads the file anew on each call, so it gives what has been written so far, even while the
  // program runs.
  std::string err() const {
    std::ifstream in(err_path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  // Holds a failure until the spawn result replaces it. Without a child, line gives "", signal
  // does nothing and wait gives -1000, which no real exit status can equal.
  Result<process::Child> child_ = core::fail("not started");
  std::filesystem::path err_path_;
};

// Stops before the port, which differs from run to run.
constexpr std::string_view kAddressLine = "Sonvel browser host: http://127.0.0.1:";

TEST(Program, EverySignalThatEndsTheBrowserHostEndsItInOrderWithStatusZero) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    TestDir dir;
    Running app({"--browser"}, dir.path() / "data", dir.path() / "err.txt");
    // The signal is sent only after the address line, when the host is up. A signal that simply
    // killed the process would show in wait as 128 plus its number: 143 for SIGTERM, 130 for
    // SIGINT, 129 for SIGHUP.
    ASSERT_TRUE(app.line().starts_with(kAddressLine)) << app.err();
    app.signal(sig);
    EXPECT_EQ(app.wait(), 0) << sigabbrev_np(sig) << "\n" << app.err();
    // sigabbrev_np leaves out the "SIG", so the text looked for is "quitting on TERM" for SIGTERM.
    EXPECT_NE(app.err().find(std::string("quitting on ") + sigabbrev_np(sig)), std::string::npos) << app.err();
    // The folder is free again at once: a new start is the owner, not a second start.
    Running again({"--browser"}, dir.path() / "data", dir.path() / "err2.txt");
    ASSERT_TRUE(again.line().starts_with(kAddressLine)) << again.err();
    again.signal(SIGTERM);
    EXPECT_EQ(again.wait(), 0) << again.err();
  }
}

TEST(Program, ASecondStartPrintsTheRunningBrowserHostsAddress) {
  TestDir dir;
  Running first({"--browser"}, dir.path() / "data", dir.path() / "first.txt");
  std::string address = first.line();
  ASSERT_TRUE(address.starts_with(kAddressLine)) << first.err();

  // The same data folder is what makes this a second start. It has to end by itself, while the
  // first one keeps running.
  auto second = run_to_end({"--browser"}, dir.path() / "data");
  ASSERT_TRUE(second) << second.error();
  // The whole line is compared, so the port and the token have to be those of the running host.
  EXPECT_EQ(first_line(second->out), address);
  EXPECT_EQ(second->exit_status, 0) << second->err;
  EXPECT_NE(second->err.find("already running for " + (dir.path() / "data").string()), std::string::npos)
      << second->err;

  first.signal(SIGTERM);
  // The host has ended before the folder is searched, so files it writes on its way out are
  // searched too.
  EXPECT_EQ(first.wait(), 0) << first.err();
  // The token travels over the private socket only: nothing in the data
  // folder carries it.
  auto token = address.substr(address.find("token=") + 6);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "data")) {
    // Folders, sockets and the like have no file content to read.
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str().find(token), std::string::npos) << entry.path();
  }
}

TEST(Program, APortInUseIsSaidAndEndsWithStatusOne) {
  int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still 0, which asks the kernel for a free one. This avoids a fixed number
  // that something else on the machine might hold.
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(held, 1), 0);
  socklen_t len = sizeof addr;
  // Only now is the chosen port known. It comes in network byte order, hence the ntohs below. The
  // socket stays open until the program has ended, so the port is in use throughout the run.
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string port = std::to_string(ntohs(addr.sin_port));

  TestDir dir;
  auto app = run_to_end({"--browser", "--port", port}, dir.path() / "data");
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(app->exit_status, 1) << app->err;
  EXPECT_TRUE(app->err.starts_with("sonvel: ")) << app->err;
  EXPECT_NE(app->err.find(port), std::string::npos) << app->err;
  // The message is meant for a user, so it must not carry a source file name.
  EXPECT_EQ(app->err.find(".cpp"), std::string::npos) << app->err;
  ::close(held);
}

TEST(Program, AFatalStartSaysWhatFailedOnWhichPathWithoutSourceFiles) {
  TestDir dir;
  // A regular file stands where a parent folder is needed. This fails for root as well, which a
  // folder without write permission would not.
  std::ofstream(dir / "file") << "not a folder";
  auto app = run_to_end({"--browser"}, dir / "file" / "data");
  ASSERT_TRUE(app) << app.error();
  // Tells a fatal start apart from the port in use, which ends with 1, and from bad arguments,
  // which end with 2.
  EXPECT_EQ(app->exit_status, 101);
  // Compared as a whole, so stderr may hold nothing but this one line.
  EXPECT_EQ(app->err, "sonvel: cannot create the data folder " + (dir / "file" / "data").string() +
                          ": Not a directory\n");
}

TEST(Program, BadArgumentsNameTheArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // "abc" is no number at all, while 70000 is one but exceeds 65535. The fourth case has no value
  // after --port and gets a message of its own.
  const Case cases[] = {
      {{"--port", "abc"}, "sonvel: --port abc: not a port number (1 to 65535)\n"},
      {{"--port", "70000"}, "sonvel: --port 70000: not a port number (1 to 65535)\n"},
      {{"--port", ""}, "sonvel: --port : not a port number (1 to 65535)\n"},
      {{"--port"}, "sonvel: --port needs a port number\n"},
      {{"--frobnicate"}, "sonvel: unknown argument --frobnicate\n"},
  };
  for (const auto& c : cases) {
    TestDir dir;
    auto app = run_to_end(c.args, dir.path() / "data");
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ(app->exit_status, 2) << c.message;
    // Only the start is compared because the usage text follows the message.
    EXPECT_TRUE(app->err.starts_with(c.message)) << app->err;
    EXPECT_NE(app->err.find("usage: sonvel"), std::string::npos);
  }
}

}  // namespace
