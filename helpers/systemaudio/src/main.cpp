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

#include "audio/pulse.hpp"

namespace {

constexpr const char* kPrefix = "sonvel-systemaudio: ";

std::mutex g_pending_mutex;
std::vector<char> g_pending;
std::atomic<int> g_exit_status{0};
std::atomic<bool> g_capturing{false};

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

  std::unique_ptr<pulse::RecordStream> stream;
  Sink sink;
  {
    pulse::Lock held(c);
    auto names = c.server_names();
    if (!names) fail("could not read the PulseAudio server information: " + c.error_text());
    if (names->default_sink.empty()) fail("the PulseAudio server has no default output (sink)");

    struct SinkAnswer {
      pulse::Connection* c;
      Sink sink;
    } answer{&c};
    c.wait_for(pa_context_get_sink_info_by_name(
        c.context(), names->default_sink.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
          auto* a = static_cast<SinkAnswer*>(data);
          if (eol == 0 && info) a->sink = {info->sample_spec.rate, info->sample_spec.channels, true};
          a->c->signal();
        },
        &answer));
    if (!answer.sink.found)
      fail("could not read the default output (sink) " + names->default_sink + ": " + c.error_text());
    sink = answer.sink;

    pulse::RecordHandlers handlers;
    // PulseAudio's thread: only an append under the lock.
    handlers.data = [](std::span<const std::byte> bytes) {
      std::lock_guard held(g_pending_mutex);
      g_pending.insert(g_pending.end(), reinterpret_cast<const char*>(bytes.data()),
                       reinterpret_cast<const char*>(bytes.data()) + bytes.size());
    };
    // Once capturing, a failing stream or server ends the program.
    handlers.failed = [](const std::string& text) {
      if (!g_capturing) return;
      say("the PulseAudio record stream ended: " + text);
      request_end(1);
    };
    auto opened = pulse::RecordStream::open(
        c, {.name = "Sonvel system audio", .source = "@DEFAULT_MONITOR@", .spec = {PA_SAMPLE_FLOAT32LE, sink.rate, sink.channels}},
        std::move(handlers));
    if (!opened) fail("could not record the monitor of the default output: " + opened.error());
    stream = std::move(*opened);
    g_capturing = true;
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
  stream.reset();
  connection->reset();
  // The writer may still be in a write: leave without running destructors.
  ::_exit(g_exit_status.load());
}
