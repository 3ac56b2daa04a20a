/*
 * Runs real context builds to check the thread's name and stack size, and the exit status and
 * message when a build fails.
 */
#include "host/context_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

TEST(ContextThread, RunsOnANamedThreadWithAnEightMebibyteStack) {
  // Filled in on the context thread and read here only after the call has joined it.
  size_t stack = 0;
  char name[32] = {};
  host::build_context_or_exit([&]() -> Status {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    return {};
  });
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_STREQ(name, "sonvel-context");
}

// Each call runs in a child process, whose exit status and stderr are matched; one failure is
// returned, the other thrown.
TEST(ContextThreadDeathTest, FailureExitsWith101) {
  EXPECT_EXIT(host::build_context_or_exit([]() -> Status { return core::fail("asset table corrupt"); }),
              testing::ExitedWithCode(101), "generated application context failed during its creation");
  EXPECT_EXIT(host::build_context_or_exit([]() -> Status { throw std::runtime_error("boom"); }),
              testing::ExitedWithCode(101), "failed during its creation: boom");
}
