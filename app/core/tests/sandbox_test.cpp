// The network filter of the parsing helpers, tried in a forked child: after
// it, no socket of any family can be made, while files still read.
#include "core/sandbox.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

constexpr int kUnavailable = 77;

// What the child found, as its exit status: 0 when all held, else the
// number of the failed check.
int child_checks() {
  if (core::sandbox::refuse_network() != core::sandbox::NetworkCut::Refused) return kUnavailable;
  const int families[] = {AF_INET, AF_INET6, AF_UNIX, AF_NETLINK};
  int check = 1;
  for (int family : families) {
    errno = 0;
    if (::socket(family, SOCK_STREAM, 0) >= 0 || errno != EACCES) return check;
    ++check;
  }
  // A thread started afterwards is held too.
  bool thread_refused = false;
  std::thread([&] { thread_refused = ::socket(AF_INET, SOCK_DGRAM, 0) < 0; }).join();
  if (!thread_refused) return check;
  ++check;
  const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  char byte = 0;
  if (fd < 0 || ::read(fd, &byte, 1) != 1) return check;
  ::close(fd);
  return 0;
}

TEST(Sandbox, NoSocketOfAnyFamilyAfterTheFilterButFilesStillRead) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(child_checks());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kUnavailable) GTEST_SKIP() << "this kernel allows no seccomp filter";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "check " << WEXITSTATUS(status) << " failed";
  // This process keeps its network.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
}

}  // namespace
