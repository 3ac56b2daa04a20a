// Named worker threads taking jobs from one queue. Used for the asynchronous
// commands and other blocking work that must not hold the calling thread.
// submit() may be called from any thread; jobs start in submission order on
// whichever worker is free. When every worker is busy another is started, up
// to max_threads, so a few long waits (a sign-in redirect, a generation)
// cannot starve the rest.
//
//   core::ThreadPool pool(2, 64, "sonvel-work");
//   pool.submit([] { slow_work(); });
//
// The destructor (or stop()) lets queued jobs finish and joins the workers.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace core {

class ThreadPool {
 public:
  // Threads are named name_prefix + "-" + index (cut to the 15 bytes Linux keeps).
  ThreadPool(std::size_t threads, std::string name_prefix) : ThreadPool(threads, threads, std::move(name_prefix)) {}
  ThreadPool(std::size_t min_threads, std::size_t max_threads, std::string name_prefix);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // False when the pool is stopping; the job is then dropped.
  bool submit(std::function<void()> job);

  // Runs the queued jobs to the end and joins every worker. Idempotent.
  void stop();

 private:
  void work();
  void start_worker();  // mutex_ held

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::size_t idle_ = 0;
  std::size_t max_threads_;
  std::string name_prefix_;
  std::vector<std::thread> workers_;
};

}  // namespace core
