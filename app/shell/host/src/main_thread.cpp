// The process-wide main-thread poster and the plain task loop used when
// there is no GTK main loop.
#include "host/main_thread.hpp"

#include <atomic>

#include "core/log.hpp"

namespace host {
namespace {

// Guards g_poster and g_main_id; g_installed is atomic because on_main_thread reads it before
// locking.
std::mutex g_m;
std::function<void(Task)> g_poster;
std::thread::id g_main_id;
std::atomic<bool> g_installed{false};

}  // namespace

// Call it on the thread that will run the loop: the caller's id becomes the main thread's.
void install_main_loop(std::function<void(Task)> poster) {
  std::lock_guard lock(g_m);
  g_poster = std::move(poster);
  g_main_id = std::this_thread::get_id();
  g_installed = true;
}

bool on_main_thread() {
  // Before a loop is installed, every thread counts as the main one.
  if (!g_installed) return true;
  std::lock_guard lock(g_m);
  return std::this_thread::get_id() == g_main_id;
}

void post_to_main(Task task) {
  std::function<void(Task)> poster;
  {
    std::lock_guard lock(g_m);
    // Copied so that the poster runs with g_m free; calling back into on_main_thread under the
    // lock would deadlock.
    poster = g_poster;
  }
  if (poster) {
    poster(std::move(task));
  } else {
    task();
  }
}

void TaskLoop::post(Task task) {
  std::lock_guard lock(m_);
  tasks_.push_back(std::move(task));
  cv_.notify_one();
}

int TaskLoop::run() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
      // Quit wins over waiting tasks: whatever is still queued does not run.
      if (quit_) return code_;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      core::log::line("sonvel: ", std::string("main-thread task failed: ") + e.what());
    }
  }
}

void TaskLoop::quit(int code) {
  std::lock_guard lock(m_);
  quit_ = true;
  code_ = code;
  cv_.notify_all();
}

}  // namespace host
