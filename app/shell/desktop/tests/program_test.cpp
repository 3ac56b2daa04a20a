// The `sonvel` program as a separate process in browser-host mode (no
// display): how it starts, reports itself to a second start, and ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_dir.hpp"

extern char** environ;

namespace {

std::string program() { return std::string(std::getenv("SONVEL_TEST_BUILD_DIR")) + "/app/shell/sonvel"; }

// One run of the program: stdout through a pipe, stderr into a file.
class Running {
 public:
  Running(const std::vector<std::string>& args, const std::filesystem::path& data_dir, const std::filesystem::path& err)
      : err_path_(err) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view entry = *e;
      if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=") &&
          !entry.starts_with("SONVEL_DATA_DIR="))
        env.emplace_back(entry);
    }
    env.push_back("SONVEL_DATA_DIR=" + data_dir.string());
    std::vector<std::string> argv{program()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    if (posix_spawn(&pid_, a[0], &actions, nullptr, a.data(), e.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  ~Running() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // The next stdout line, or "" after `seconds`.
  std::string line(int seconds = 60) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (buffer_.find('\n') == std::string::npos) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
      pollfd p{out_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, left) != 1) return "";
      char buf[512];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return "";
      buffer_.append(buf, static_cast<size_t>(n));
    }
    auto nl = buffer_.find('\n');
    std::string first = buffer_.substr(0, nl);
    buffer_.erase(0, nl + 1);
    return first;
  }

  void signal(int sig) { ::kill(pid_, sig); }

  // The exit status, or a negative signal number when a signal ended it.
  int wait() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1000;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  std::string err() const {
    std::ifstream in(err_path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::filesystem::path err_path_;
};

constexpr std::string_view kAddressLine = "Sonvel browser host: http://127.0.0.1:";

TEST(Program, EverySignalThatEndsTheBrowserHostEndsItInOrderWithStatusZero) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    TestDir dir;
    Running app({"--browser"}, dir.path() / "data", dir.path() / "err.txt");
    ASSERT_TRUE(app.line().starts_with(kAddressLine)) << app.err();
    app.signal(sig);
    EXPECT_EQ(app.wait(), 0) << sigabbrev_np(sig) << "\n" << app.err();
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

  Running second({"--browser"}, dir.path() / "data", dir.path() / "second.txt");
  EXPECT_EQ(second.line(), address);
  EXPECT_EQ(second.wait(), 0) << second.err();
  EXPECT_NE(second.err().find("already running for " + (dir.path() / "data").string()), std::string::npos)
      << second.err();

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0) << first.err();
  // The token travels over the private socket only: nothing in the data
  // folder carries it.
  auto token = address.substr(address.find("token=") + 6);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "data")) {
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
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(held, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string port = std::to_string(ntohs(addr.sin_port));

  TestDir dir;
  Running app({"--browser", "--port", port}, dir.path() / "data", dir.path() / "err.txt");
  EXPECT_EQ(app.wait(), 1) << app.err();
  EXPECT_TRUE(app.err().starts_with("sonvel: ")) << app.err();
  EXPECT_NE(app.err().find(port), std::string::npos) << app.err();
  EXPECT_EQ(app.err().find(".cpp"), std::string::npos) << app.err();
  ::close(held);
}

TEST(Program, AFatalStartSaysWhatFailedOnWhichPathWithoutSourceFiles) {
  TestDir dir;
  std::ofstream(dir / "file") << "not a folder";
  Running app({"--browser"}, dir / "file" / "data", dir / "err.txt");
  EXPECT_EQ(app.wait(), 101);
  EXPECT_EQ(app.err(), "sonvel: cannot create the data folder " + (dir / "file" / "data").string() +
                           ": Not a directory\n");
}

TEST(Program, BadArgumentsNameTheArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--port", "abc"}, "sonvel: --port abc: not a port number (1 to 65535)\n"},
      {{"--port", "70000"}, "sonvel: --port 70000: not a port number (1 to 65535)\n"},
      {{"--port", ""}, "sonvel: --port : not a port number (1 to 65535)\n"},
      {{"--port"}, "sonvel: --port needs a port number\n"},
      {{"--frobnicate"}, "sonvel: unknown argument --frobnicate\n"},
  };
  for (const auto& c : cases) {
    TestDir dir;
    Running app(c.args, dir.path() / "data", dir.path() / "err.txt");
    EXPECT_EQ(app.wait(), 2) << c.message;
    EXPECT_TRUE(app.err().starts_with(c.message)) << app.err();
    EXPECT_NE(app.err().find("usage: sonvel"), std::string::npos);
  }
}

}  // namespace
