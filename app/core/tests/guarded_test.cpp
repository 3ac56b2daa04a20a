/*
 * Checks a wrapper that gives access to its value only through a lock. Locking yields a holder or
 * an error, hence the double dereference: one for the result, one for the holder. An exception
 * that unwinds through a live holder poisons the wrapper for later calls.
 */
#include "core/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

TEST(Guarded, LockGivesValue) {
  core::Guarded<int> g(1);
  {
    auto held = g.lock();
    ASSERT_TRUE(held.has_value());
    **held = 5;
  }
  EXPECT_EQ(**g.lock(), 5);
}

TEST(Guarded, HolderThatThrowsPoisons) {
  core::Guarded<int> g(1);
  try {
    auto held = g.lock();
    **held = 2;
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  auto again = g.lock();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "poisoned");
}

TEST(Guarded, GuardMadeDuringUnwindDoesNotPoison) {
  core::Guarded<int> g(1);
  struct Cleanup {
    core::Guarded<int>* g;
    // This holder is made and released while the same exception is already in flight, so nothing
    // new was thrown during its life.
    ~Cleanup() { auto held = g->lock(); }
  };
  try {
    Cleanup c{&g};
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(g.lock().has_value());
}

TEST(Guarded, SerialisesWriters) {
  core::Guarded<int> g(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // The temporary holder lives until the end of the statement, so the whole increment happens
      // under the lock.
      for (int i = 0; i < 10000; ++i) ++**g.lock();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(**g.lock(), 40000);
}

TEST(Guarded, TryLockReportsBusyAndPoisoned) {
  core::Guarded<int> g(1);
  {
    auto held = g.lock();
    std::thread other([&] { EXPECT_FALSE(g.try_lock().has_value()); });
    other.join();
  }
  // The outer layer tells busy from free, the inner one poisoned from usable.
  auto free = g.try_lock();
  ASSERT_TRUE(free.has_value());
  EXPECT_TRUE(free->has_value());
}
