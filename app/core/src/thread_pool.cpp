// The worker pool behind asynchronous commands: one queue, named threads, an
// orderly stop that drains the queue. Jobs must not let exceptions escape;
// one that does is swallowed here so a worker never takes the process down.
#include "core/thread_pool.hpp"

#include <pthread.h>

namespace core {

ThreadPool::ThreadPool(std::size_t threads, std::string name_prefix) {
  if (threads == 0) threads = 1;
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    workers_.emplace_back([this] { work(); });
    std::string name = name_prefix + "-" + std::to_string(i);
    if (name.size() > 15) name.resize(15);
    pthread_setname_np(workers_.back().native_handle(), name.c_str());
  }
}

ThreadPool::~ThreadPool() { stop(); }

bool ThreadPool::submit(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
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
  for (auto& worker : workers_) {
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
  }
}

void ThreadPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> held(mutex_);
      wake_.wait(held, [this] { return stopping_ || !jobs_.empty(); });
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
