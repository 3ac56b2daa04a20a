/*
 * Checks a thread pool's promises through counters and names that jobs write by reference. Each
 * test calls stop() before reading them, relying on it to wait for the queued jobs.
 */
#include "core/thread_pool.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

TEST(ThreadPool, StopRunsEveryQueuedJob) {
  std::atomic<int> done{0};
  core::ThreadPool pool(3, "test-pool");
  for (int i = 0; i < 100; ++i) pool.submit([&] { done++; });
  pool.stop();
  EXPECT_EQ(done.load(), 100);
  EXPECT_FALSE(pool.submit([] {}));
}

TEST(ThreadPool, WorkersAreNamedAndSurviveThrowingJobs) {
  std::mutex m;
  std::set<std::string> names;
  core::ThreadPool pool(2, "sonvel-worker-long-name");
  // An exception that left a thread's function would call std::terminate and end the whole test
  // program.
  pool.submit([] { throw std::runtime_error("boom"); });
  for (int i = 0; i < 20; ++i) {
    pool.submit([&] {
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      std::lock_guard<std::mutex> held(m);
      names.insert(name);
    });
  }
  pool.stop();
  ASSERT_FALSE(names.empty());
  for (const auto& n : names) {
    // Linux thread names hold 15 bytes plus the terminator, fewer than the 23 given.
    EXPECT_LE(n.size(), 15u);
    EXPECT_EQ(n.rfind("sonvel-worker", 0), 0u) << n;
  }
}

TEST(ThreadPool, GrowsWhileEveryWorkerWaits) {
  // Three jobs that only finish together need three threads at once.
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  std::atomic<int> met{0};
  core::ThreadPool pool(1, 8, "grow");
  for (int i = 0; i < 3; ++i) {
    pool.submit([&] {
      std::unique_lock<std::mutex> held(m);
      ++arrived;
      cv.notify_all();
      // Waiting releases m so others can arrive. With one worker, two jobs would time out and the
      // third pass alone: met would be 1.
      if (cv.wait_for(held, std::chrono::seconds(10), [&] { return arrived >= 3; })) met++;
    });
  }
  pool.stop();
  EXPECT_EQ(met.load(), 3);
}
