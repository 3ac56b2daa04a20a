// The worker pool behind asynchronous commands: one queue, named threads, an
// orderly stop that drains the queue. Jobs must not let exceptions escape;
// one that does is swallowed here so a worker never takes the process down.
#include "core/thread_pool.hpp"

#include <pthread.h>

#include <algorithm>

namespace core {

ThreadPool::ThreadPool(std::size_t min_threads, std::size_t max_threads, std::string name_prefix)
    : max_threads_(std::max<std::size_t>({min_threads, max_threads, 1})), name_prefix_(std::move(name_prefix)) {
  std::lock_guard<std::mutex> held(mutex_);
  for (std::size_t i = 0; i < std::max<std::size_t>(min_threads, 1); ++i) start_worker();
}

void ThreadPool::start_worker() {
  workers_.emplace_back([this] { work(); });
  std::string name = name_prefix_ + "-" + std::to_string(workers_.size() - 1);
  if (name.size() > 15) name.resize(15);
  pthread_setname_np(workers_.back().native_handle(), name.c_str());
}

ThreadPool::~ThreadPool() { stop(); }

bool ThreadPool::submit(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && workers_.size() < max_threads_) start_worker();
  }
  wake_.notify_one();
  return true;
}

void ThreadPool::stop() {
  {
    std::lock_guard<std::mutex> held(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // No worker starts once stopping_ is set, so the list is final here.
  for (auto& worker : workers_) {
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
  }
}

void ThreadPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> held(mutex_);
      ++idle_;
      wake_.wait(held, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (...) {
    }
  }
}

}  // namespace core
