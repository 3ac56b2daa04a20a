// The main thread: where windows, the tray and synchronous commands run.
// Whoever owns the process's event loop installs a poster (the GTK loop in
// the desktop app, a TaskLoop in the browser host); everyone else posts work
// to it or runs it there and waits.
//
//   host::post_to_main([] { ... });               // fire and forget, any thread
//   auto v = host::run_on_main([] { return 1; }); // waits; runs inline on main
//
// Never wait on the main thread from work the main thread is waiting for.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

namespace host {

using Task = std::function<void()>;

// Called once by the loop owner, on the main thread.
void install_main_loop(std::function<void(Task)> poster);
bool on_main_thread();
// Runs on the main thread later; inline when no loop is installed (tests).
void post_to_main(Task task);

template <class F>
auto run_on_main(F&& f) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return f();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  post_to_main([promise, fn = std::forward<F>(f)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        promise->set_value();
      } else {
        promise->set_value(fn());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return future.get();
}

// A plain event loop for the main thread when there is no GTK.
class TaskLoop {
 public:
  void post(Task task);
  // Runs tasks until quit(); returns the code given to quit().
  int run();
  void quit(int code);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  bool quit_ = false;
  int code_ = 0;
};

}  // namespace host
