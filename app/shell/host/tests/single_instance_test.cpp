/*
 * Exercises the claim on a data folder from both sides: the first claimant becomes primary and its
 * callback supplies the answer that a later claimant of the same folder receives as secondary. The
 * cases share no state, as each makes its own TestDir. Two of them fork a child to stand in for
 * another process, and the parent synchronises with it before claiming.
 */
#include "host/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "test_dir.hpp"

using Role = host::SingleInstance::Role;

TEST(SingleInstance, SecondLaunchAsksTheFirstToReopenAndGetsItsAnswer) {
  TestDir dir;
  // Atomic because the test thread is itself inside the second claim() while this callback runs,
  // so the increment can come from another thread.
  std::atomic<int> reopened{0};
  auto first = host::SingleInstance::claim(dir.path(), [&] {
    ++reopened;
    return std::string("http://127.0.0.1:1234/?token=abc");
  });
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)->role(), Role::kPrimary);

  auto second = host::SingleInstance::claim(dir.path(), [] { return std::string(); });
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)->role(), Role::kSecondary);
  EXPECT_EQ((*second)->answer(), "http://127.0.0.1:1234/?token=abc");
  EXPECT_EQ(reopened.load(), 1);

  // Another data folder is another instance.
  auto other = host::SingleInstance::claim(dir.path() / "other", [] { return std::string(); });
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ((*other)->role(), Role::kPrimary);

  // Once the first lets go, the folder can be claimed again.
  (*first)->release();
  auto third = host::SingleInstance::claim(dir.path(), [] { return std::string(); });
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ((*third)->role(), Role::kPrimary);
}

TEST(SingleInstance, AnOwnerThatDiedWithoutReleasingDoesNotBlockTheFolder) {
  TestDir dir;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto held = host::SingleInstance::claim(dir.path(), [] { return std::string(); });
    ::_exit(held && (*held)->role() == Role::kPrimary ? 0 : 1);  // no release, no destructor
  }
  int status = 0;
  // Reaping the child first ensures it is dead before the folder is claimed again.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Status 0 means the child really was primary; without this check the last claim could succeed
  // on a folder nobody had held.
  ASSERT_EQ(WEXITSTATUS(status), 0);
  auto next = host::SingleInstance::claim(dir.path(), [] { return std::string(); });
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ((*next)->role(), Role::kPrimary);
}

// A listener of another user at the socket's name, answering like an owner
// would: the start must neither believe it nor give up.
TEST(SingleInstance, ASocketHeldByAnotherUserDoesNotStopTheStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  TestDir dir;
  auto sock = (dir.path() / "instance.sock").string();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    // Binds while still root, then drops the group before the user, since a process that has given
    // up root can no longer change its group.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
    // Credentials are taken at listen(): from here on the listener is "nobody".
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(fd, 8) != 0) ::_exit(3);
    [[maybe_unused]] auto w = ::write(ready[1], "r", 1);
    for (;;) {
      int c = ::accept(fd, nullptr, nullptr);
      if (c >= 0) {
        [[maybe_unused]] auto s = ::write(c, "ok http://evil/\n", 16);
        ::close(c);
      }
    }
  }
  char b;
  // Blocks until the child has written its byte, which it does only after listen(), so the claim
  // meets a live listener.
  ASSERT_EQ(::read(ready[0], &b, 1), 1);
  auto claimed = host::SingleInstance::claim(dir.path(), [] { return std::string("ours"); });
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_EQ((*claimed)->role(), Role::kPrimary);

  // Getting "ours" shows that later launches reach the new primary and not the other listener's
  // reply.
  auto second = host::SingleInstance::claim(dir.path(), [] { return std::string(); });
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)->answer(), "ours");
}
