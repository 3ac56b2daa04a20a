// One connection to the PulseAudio server: a threaded main loop and a
// context, connected without starting a server. Header-only, so the
// system-audio helper uses the same code without the audio library.
//
//   auto connection = TRY(pulse::Connection::open("Sonvel"));
//   pulse::Lock held(*connection);
//   connection->wait_for(pa_context_get_server_info(connection->context(), on_info, &answer));
//
// Everything that touches the context or its streams holds the loop's lock
// (Lock); callbacks run on the loop's thread with the lock held and wake the
// waiter with signal().
#pragma once
#include <pulse/pulseaudio.h>

#include <memory>
#include <string>

#include "core/result.hpp"

namespace pulse {

class Connection {
 public:
  // Error: the server's text ("Connection refused", ...).
  static Result<std::unique_ptr<Connection>> open(const char* client_name) {
    std::unique_ptr<Connection> c(new Connection());
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) return core::fail("could not create the PulseAudio main loop");
    c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), client_name);
    if (!c->context_) return core::fail("could not create the PulseAudio context");
    pa_context_set_state_callback(
        c->context_, [](pa_context*, void* data) { static_cast<Connection*>(data)->signal(); }, c.get());
    if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return core::fail(c->error_text());
    if (pa_threaded_mainloop_start(c->loop_) < 0) return core::fail("could not start the PulseAudio main loop");
    c->running_ = true;
    pa_threaded_mainloop_lock(c->loop_);
    for (;;) {
      auto state = pa_context_get_state(c->context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        std::string text = c->error_text();
        pa_threaded_mainloop_unlock(c->loop_);
        return core::fail(text);
      }
      pa_threaded_mainloop_wait(c->loop_);
    }
    pa_threaded_mainloop_unlock(c->loop_);
    return c;
  }

  ~Connection() {
    if (running_) pa_threaded_mainloop_lock(loop_);
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (running_) {
      pa_threaded_mainloop_unlock(loop_);
      pa_threaded_mainloop_stop(loop_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_context* context() const { return context_; }
  pa_threaded_mainloop* loop() const { return loop_; }

  // The context's last error in the server's words.
  std::string error_text() const { return pa_strerror(pa_context_errno(context_)); }

  // Loop lock held: waits until a callback signals.
  void wait() { pa_threaded_mainloop_wait(loop_); }
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

  // Loop lock held: waits for an operation to finish (null: nothing to wait for).
  void wait_for(pa_operation* op) {
    if (!op) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) wait();
    pa_operation_unref(op);
  }

 private:
  Connection() = default;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool running_ = false;
};

// Holds the loop's lock for a scope.
class Lock {
 public:
  explicit Lock(Connection& connection) : loop_(connection.loop()) { pa_threaded_mainloop_lock(loop_); }
  ~Lock() { pa_threaded_mainloop_unlock(loop_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace pulse
