// sonvel-systemaudio: the computer's output mix on standard output. Set-up
// on the main thread; PulseAudio's thread appends captured bytes to a
// pending buffer; a writer thread drains it to standard output; a watch
// thread ends the program when its parent changes. Every end goes through
// the main thread's signal wait, so the stream is closed in one place.
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/pulse_connection.hpp"

namespace {

constexpr const char* kPrefix = "sonvel-systemaudio: ";

std::mutex g_pending_mutex;
std::vector<char> g_pending;
std::atomic<int> g_exit_status{0};

void say(const std::string& message) {
  const std::string line = kPrefix + message + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

[[noreturn]] void fail(const std::string& message) {
  say(message);
  ::_exit(1);
}

bool write_all(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Asks the main thread to end the program.
void request_end(int status) {
  g_exit_status = status;
  ::kill(::getpid(), SIGTERM);
}

void run_writer() {
  std::vector<char> out;
  for (;;) {
    {
      std::lock_guard held(g_pending_mutex);
      out.swap(g_pending);
    }
    if (out.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // The reader closed its end: an orderly end.
    if (!write_all(out.data(), out.size())) {
      request_end(0);
      return;
    }
    out.clear();
  }
}

void run_parent_watch(pid_t parent) {
  while (::getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  request_end(0);
}

struct Sink {
  uint32_t rate = 0;
  uint8_t channels = 0;
  bool found = false;
};

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  // The end signals are taken by sigwait on the main thread only; every
  // thread started below inherits the mask.
  sigset_t ends;
  sigemptyset(&ends);
  sigaddset(&ends, SIGTERM);
  sigaddset(&ends, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ends, nullptr);

  // Ends with the thread that started us; the watch below covers a parent
  // that was already gone or a signal that did not arrive.
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent || parent == 1) return 0;

  auto connection = pulse::Connection::open("Sonvel system audio");
  if (!connection) fail("could not connect to the PulseAudio server: " + connection.error());
  auto& c = **connection;

  pa_stream* stream = nullptr;
  Sink sink;
  {
    pulse::Lock held(c);
    struct ServerAnswer {
      pulse::Connection* c;
      std::string sink;
      bool answered = false;
    } server{&c};
    c.wait_for(pa_context_get_server_info(
        c.context(),
        [](pa_context*, const pa_server_info* info, void* data) {
          auto* a = static_cast<ServerAnswer*>(data);
          if (info) {
            a->answered = true;
            if (info->default_sink_name) a->sink = info->default_sink_name;
          }
          a->c->signal();
        },
        &server));
    if (!server.answered) fail("could not read the PulseAudio server information: " + c.error_text());
    if (server.sink.empty()) fail("the PulseAudio server has no default output (sink)");

    struct SinkAnswer {
      pulse::Connection* c;
      Sink sink;
    } answer{&c};
    c.wait_for(pa_context_get_sink_info_by_name(
        c.context(), server.sink.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
          auto* a = static_cast<SinkAnswer*>(data);
          if (eol == 0 && info) a->sink = {info->sample_spec.rate, info->sample_spec.channels, true};
          a->c->signal();
        },
        &answer));
    if (!answer.sink.found) fail("could not read the default output (sink) " + server.sink + ": " + c.error_text());
    sink = answer.sink;

    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, sink.rate, sink.channels};
    stream = pa_stream_new(c.context(), "Sonvel system audio", &spec, nullptr);
    if (!stream) fail("could not create the record stream: " + c.error_text());
    pa_stream_set_state_callback(
        stream, [](pa_stream*, void* data) { static_cast<pulse::Connection*>(data)->signal(); }, &c);
    pa_stream_set_read_callback(
        stream,
        [](pa_stream* s, std::size_t, void*) {
          // PulseAudio's thread: only an append under the lock.
          while (pa_stream_readable_size(s) > 0) {
            const void* bytes = nullptr;
            std::size_t size = 0;
            if (pa_stream_peek(s, &bytes, &size) < 0 || size == 0) return;
            if (bytes) {
              std::lock_guard held(g_pending_mutex);
              g_pending.insert(g_pending.end(), static_cast<const char*>(bytes),
                               static_cast<const char*>(bytes) + size);
            }
            pa_stream_drop(s);
          }
        },
        nullptr);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(20'000, &spec));
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    if (pa_stream_connect_record(stream, "@DEFAULT_MONITOR@", &attr, PA_STREAM_ADJUST_LATENCY) < 0)
      fail("could not record the monitor of the default output: " + c.error_text());
    for (;;) {
      auto state = pa_stream_get_state(stream);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) fail("could not record the monitor of the default output: " + c.error_text());
      c.wait();
    }
    // From here a failing stream or server ends the program.
    pa_stream_set_state_callback(
        stream,
        [](pa_stream* s, void*) {
          if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
            say("the PulseAudio record stream ended: " +
                std::string(pa_strerror(pa_context_errno(pa_stream_get_context(s)))));
            request_end(1);
          }
        },
        nullptr);
  }

  const std::string header =
      "SONVEL_AUDIO " + std::to_string(sink.rate) + " " + std::to_string(sink.channels) + "\n";
  if (!write_all(header.data(), header.size())) ::_exit(0);
  say("capturing " + std::to_string(sink.rate) + " Hz, " + std::to_string(sink.channels) + " ch");

  std::thread(run_writer).detach();
  std::thread(run_parent_watch, parent).detach();

  int received = 0;
  while (sigwait(&ends, &received) != 0) {
  }
  {
    pulse::Lock held(c);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
  connection->reset();
  // The writer may still be in a write: leave without running destructors.
  ::_exit(g_exit_status.load());
}
