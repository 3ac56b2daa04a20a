// The PulseAudio handles, owned: a connection to the server (a threaded main
// loop and a context, connected without starting a server) and record
// streams on it. Header-only, so the system-audio helper uses the same code
// without the audio library.
//
//   auto connection = TRY(pulse::Connection::open("Sonvel"));
//   pulse::Lock held(*connection);
//   auto names = connection->server_names();
//   auto stream = TRY(pulse::RecordStream::open(*connection, {.name = "Sonvel microphone", .source = ...,
//                                                             .spec = spec}, {.data = on_data}));
//
// Everything that touches the context or its streams holds the loop's lock
// (Lock); callbacks run on the loop's thread with the lock held and wake the
// waiter with signal(). A stream is dropped before its connection.
#pragma once
#include <pulse/pulseaudio.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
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

  // The server's default sink and source (empty when it has none).
  struct ServerNames {
    std::string default_sink;
    std::string default_source;
  };
  // Loop lock held. Unset when the server did not answer.
  std::optional<ServerNames> server_names() {
    struct Answer {
      Connection* connection;
      std::optional<ServerNames> names;
    } answer{this, std::nullopt};
    wait_for(pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* data) {
          auto* a = static_cast<Answer*>(data);
          if (info)
            a->names = ServerNames{info->default_sink_name ? info->default_sink_name : "",
                                   info->default_source_name ? info->default_source_name : ""};
          a->connection->signal();
        },
        &answer));
    return answer.names;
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

// A record stream on a connection, with small fragments: the last sound
// before a stop arrives within about 20 ms.
struct RecordSpec {
  const char* name;    // the stream's name as the server lists it
  const char* source;  // a source name, or "@DEFAULT_MONITOR@"
  pa_sample_spec spec;
  enum class Start { Running, Corked } start = Start::Running;
};

// Called on PulseAudio's thread with the loop's lock held.
struct RecordHandlers {
  // Each piece of captured bytes; holes (no data) are skipped.
  std::function<void(std::span<const std::byte>)> data;
  // The stream failed or a read failed, in the server's words; never while
  // the stream is being closed.
  std::function<void(const std::string&)> failed;
};

class RecordStream {
 public:
  // Loop lock held: connects and waits until the stream is ready. Error: the
  // server's text.
  static Result<std::unique_ptr<RecordStream>> open(Connection& connection, const RecordSpec& record,
                                                    RecordHandlers handlers) {
    std::unique_ptr<RecordStream> s(new RecordStream(connection, std::move(handlers)));
    s->stream_ = pa_stream_new(connection.context(), record.name, &record.spec, nullptr);
    if (!s->stream_) return core::fail(connection.error_text());
    pa_stream_set_state_callback(s->stream_, &RecordStream::on_state, s.get());
    pa_stream_set_read_callback(s->stream_, &RecordStream::on_read, s.get());
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(20'000, &record.spec));
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    auto flags = PA_STREAM_ADJUST_LATENCY;
    if (record.start == RecordSpec::Start::Corked) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_START_CORKED);
    auto failed = [&s, &connection] {
      std::string text = connection.error_text();
      s->close();  // under the lock we hold, so not in the destructor
      return core::fail(text);
    };
    if (pa_stream_connect_record(s->stream_, record.source, &attr, flags) < 0) return failed();
    for (;;) {
      auto state = pa_stream_get_state(s->stream_);
      if (state == PA_STREAM_READY) return s;
      if (!PA_STREAM_IS_GOOD(state)) return failed();
      connection.wait();
    }
  }

  // Takes the loop's lock: the caller must not hold it.
  ~RecordStream() {
    if (!stream_) return;
    Lock held(connection_);
    close();
  }
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  // Loop lock held: a corked stream starts delivering.
  Status uncork() {
    struct Answer {
      Connection* connection;
      int success = 0;
    } answer{&connection_};
    auto* op = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int success, void* data) {
          auto* a = static_cast<Answer*>(data);
          a->success = success;
          a->connection->signal();
        },
        &answer);
    if (!op) return core::fail(connection_.error_text());
    connection_.wait_for(op);
    if (!answer.success) return core::fail(connection_.error_text());
    return {};
  }

 private:
  RecordStream(Connection& connection, RecordHandlers handlers)
      : connection_(connection), handlers_(std::move(handlers)) {}

  // Loop lock held. The disconnect completes on the loop's thread, and data
  // that arrives before it would still reach this object once it is gone.
  void close() {
    if (!stream_) return;
    closing_ = true;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  static void on_state(pa_stream* stream, void* data) {
    auto* self = static_cast<RecordStream*>(data);
    if (pa_stream_get_state(stream) == PA_STREAM_FAILED && !self->closing_ && self->handlers_.failed)
      self->handlers_.failed(self->connection_.error_text());
    self->connection_.signal();
  }

  static void on_read(pa_stream* stream, std::size_t, void* data) {
    auto* self = static_cast<RecordStream*>(data);
    while (pa_stream_readable_size(stream) > 0) {
      const void* bytes = nullptr;
      std::size_t size = 0;
      if (pa_stream_peek(stream, &bytes, &size) < 0) {
        if (self->handlers_.failed) self->handlers_.failed(self->connection_.error_text());
        return;
      }
      if (size == 0) break;
      if (bytes && self->handlers_.data) self->handlers_.data({static_cast<const std::byte*>(bytes), size});
      pa_stream_drop(stream);
    }
  }

  Connection& connection_;
  RecordHandlers handlers_;
  pa_stream* stream_ = nullptr;
  bool closing_ = false;
};

}  // namespace pulse
