// The local model server: finding and starting `sonvel-llm`, the JSON-lines
// exchanges, model switches and restarts, streamed answers with cancel, the
// unload that never waits for a running generation, and the idle monitor.
#include "ai/local_llm.hpp"

#include <pthread.h>

#include <csignal>
#include <fstream>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/ownership.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace local_llm {
namespace fs = std::filesystem;

namespace {

// Runs prompts on a child process that holds one model at a time, exchanging one JSON object per
// line over its stdin and stdout. Both generations go through with_server, which takes the process
// lock, makes sure the requested model is loaded and hands the slot to the caller's code. The
// process lock guards the slot for a whole generation, while live_pid, loaded and the atomics can
// be read without it. That split lets unload raise the epoch and kill the child while a generation
// is still reading from it. The idle monitor calls maybe_unload periodically and backs off
// whenever the process lock is taken.
constexpr std::string_view kLog = "local_llm: ";
constexpr std::string_view kUnloaded = "local model was unloaded";

// At least 1 is stored because maybe_unload reads 0 as "never used", and now_ms can return 0 in
// its first millisecond.
void stamp(LlmState& state) { state.last_used_ms.store(std::max<std::uint64_t>(now_ms(), 1)); }

// in_flight is raised before the generation waits for the process lock, so
// the idle monitor keeps away from a generation that is still queued.
class ActivityGuard {
 public:
  explicit ActivityGuard(LlmState& state) : state_(state) {
    state_.in_flight.fetch_add(1);
    stamp(state_);
  }
  ~ActivityGuard() {
    // Stamped before the count drops, so the idle time runs from the end of a generation. In the
    // other order, a ten-minute answer under a five-minute limit could look idle the moment it
    // finished.
    stamp(state_);
    state_.in_flight.fetch_sub(1);
  }
  ActivityGuard(const ActivityGuard&) = delete;
  ActivityGuard& operator=(const ActivityGuard&) = delete;

 private:
  LlmState& state_;
};

// The pid has a lock of its own because unload must read it while a generation holds the process
// lock. A pid of 0 means there is nothing to signal.
void publish_pid(LlmState& state, pid_t pid) {
  if (auto held = state.live_pid.lock()) **held = pid;
}

// To stop = take the server out of the slot and drop it (SIGKILL + reap).
void stop(LlmState& state, std::optional<LlmProc>& slot) {
  if (!slot) return;
  publish_pid(state, 0);  // before the reap, so unload never signals a reused pid
  slot.reset();
}

std::string compact(const Json& request) {
  // Invalid UTF-8 (a model path, say) goes out with replacement characters.
  return request.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The line feed ends the message. The JSON is dumped without indentation and line feeds inside
// strings are escaped, so one request is exactly one line.
Status write_line(LlmProc& proc, const Json& request) {
  auto written = proc.child.write_all(compact(request) + "\n");
  if (!written) return core::fail("sonvel-llm write failed: " + written.error());
  return {};
}

// Sends one message and reads the one line that answers it. A reply with ok set to false still
// counts as success here, since the server is working; only a broken exchange is an error, and
// that is what makes once_more_after_restart start a new server.
Result<SidecarResponse> request(LlmProc& proc, const Json& message, const std::function<bool()>& abandon) {
  TRY_VOID(write_line(proc, message));
  std::string line;
  // No deadline is set, because loading a model or writing an answer may take long; apart from a
  // reply or the end of the child, only abandon ends the wait.
  auto end = proc.child.read_line(line, {.deadline = {}, .stop = abandon});
  if (!end) return core::fail("sonvel-llm read failed: " + end.error());
  if (*end == core::process::ReadEnd::Stopped) return core::fail("sonvel-llm read failed: abandoned");
  if (*end != core::process::ReadEnd::Line) return core::fail("sonvel-llm exited unexpectedly");
  auto parsed = core::json::parse(line);
  if (!parsed) return core::fail("sonvel-llm bad response: " + parsed.error());
  auto reply = SidecarResponse::from_json(*parsed);
  if (!reply) return core::fail("sonvel-llm bad response: " + reply.error());
  return reply;
}

// One line of a streamed answer, with every field optional: {"delta":"Hi"} adds text,
// {"done":true} ends the answer, and a line with none of the three fields changes nothing.
struct StreamLine {
  std::optional<std::string> delta;
  std::optional<bool> done;
  std::optional<std::string> error;
};

Result<StreamLine> read_stream_line(std::string_view text) {
  auto parsed = TRY(core::json::parse(text));
  if (!parsed.is_object()) return core::fail(core::json::invalid_type(parsed, "struct StreamLine"));
  core::json::RecordReader reader(parsed, "StreamLine");
  StreamLine line;
  line.delta = TRY(reader.optional<std::string>("delta"));
  line.done = TRY(reader.optional<bool>("done"));
  line.error = TRY(reader.optional<std::string>("error"));
  return line;
}

Result<fs::path> locate_server(const Host& host) {
  // The host's own resolver goes first and its path is taken as it is; the installed location is
  // tried only when it gives none.
  if (host.resolve_sidecar)
    if (auto found = host.resolve_sidecar(kServerName)) return *found;
  std::vector<std::string> looked;
  auto bundled = host.bundled_path ? host.bundled_path(kServerName) : std::nullopt;
  if (bundled) {
    looked.push_back(bundled->string());
    // Where an installed copy keeps it; never a build folder's path.
    auto installed = core::process::helper_locations(bundled->parent_path(), kServerName).back();
    looked.push_back(installed.string());
    // With an error code, a path that cannot be examined counts as not found instead of throwing.
    std::error_code ec;
    if (fs::exists(installed, ec)) return installed;
  }
  std::string paths;
  for (const auto& p : looked) paths += (paths.empty() ? "" : ", ") + p;
  return core::fail("sonvel-llm helper not found (looked in: " + paths +
                    "). Reinstall Sonvel; in a dev build run: " + std::string(kDevBuildCommand));
}

// The child's stderr goes to "logs/sonvel-llm.log" (truncated per start), or
// nowhere when that file cannot be made.
void route_log(const Host& host, core::process::Spec& spec) {
  // Discard is set first and changed only at the very end, so each early return leaves a usable
  // spec and a missing log never keeps the server from starting.
  spec.stderr_route = core::process::Route::Discard;
  if (!host.app_data_dir) return;
  auto data = host.app_data_dir();
  if (!data) return;
  std::error_code ec;
  fs::create_directories(*data / "logs", ec);
  if (ec) return;
  fs::path log = *data / "logs" / "sonvel-llm.log";
  // Opening with trunc both empties the old log and proves that the file can be written. The
  // stream closes on return, before the child is spawned.
  std::ofstream probe(log, std::ios::trunc);
  if (!probe) return;
  spec.stderr_route = core::process::Route::File;
  spec.stderr_file = log;
}

// Checks the model file and finds the program before spawning, so those failures leave no process
// behind. The caller gets a server whose model is loaded, or an error with the child already
// dropped.
Result<LlmProc> spawn_and_load_impl(LlmState& state, std::string_view file, const std::function<bool()>& abandon) {
  auto dir = TRY(models_dir(state.host));
  fs::path model = dir / std::string(file);
  std::error_code ec;
  if (!fs::exists(model, ec)) return core::fail("local model is not downloaded (Settings \u2192 Local AI models)");
  TRY_VOID(core::check_private_entry(model, "the model file"));
  auto program = TRY(locate_server(state.host));
  core::process::Spec spec{.program = program};
  route_log(state.host, spec);
  auto child = core::process::Child::spawn(spec);
  if (!child) return core::fail("could not start sonvel-llm: " + child.error());
  if (!child->has_stdin()) return core::fail("sonvel-llm stdin unavailable");
  if (!child->has_stdout()) return core::fail("sonvel-llm stdout unavailable");
  // Published before the load request, so unload can kill a server that is still loading. An
  // unload that comes just before this line finds no pid, but it has raised the epoch already, and
  // the abandon check ends the read below.
  publish_pid(state, child->pid());
  LlmProc proc{std::string(file), std::move(*child)};
  auto reply = request(proc, Json{{"op", "load"}, {"model_path", model.string()}}, abandon);
  if (!reply || !reply->ok) {
    publish_pid(state, 0);  // proc is dropped (killed) on return
    if (!reply) return core::fail(reply.error());
    // The server's own reason is passed on when it gave one; the fixed text covers a refusal
    // without an error field.
    return core::fail(reply->error.value_or("model load failed"));
  }
  core::log::line(kLog, "server started with model " + std::string(file));
  return proc;
}

// Common start of both generations: the server with the requested model.
Status ensure_model(LlmState& state, std::optional<LlmProc>& slot, std::string_view file,
                    const std::function<bool()>& abandon) {
  // A server that already holds the requested model is reused. Otherwise the old one is stopped
  // before the new one is spawned, so two models are not held in memory together.
  if (!slot || slot->model != file) {
    stop(state, slot);
    set_loaded(state, std::nullopt);
    auto proc = spawn_and_load_impl(state, file, abandon);
    if (!proc) return core::fail(proc.error());
    slot = std::move(*proc);
  }
  // Set for a reused server too, because unload may have cleared the name while the slot kept its
  // entry.
  set_loaded(state, std::string(file));
  return {};
}

// Unlike ensure_model, this replaces the server even when the model matches. The loaded name stays
// as it is on success, since the file is the same, and is cleared only when the new server fails
// to start.
Status restart(LlmState& state, std::optional<LlmProc>& slot, std::string_view file,
               const std::function<bool()>& abandon) {
  stop(state, slot);
  auto proc = spawn_and_load_impl(state, file, abandon);
  if (!proc) {
    set_loaded(state, std::nullopt);
    return core::fail(proc.error());
  }
  slot = std::move(*proc);
  return {};
}

// Both generations send the same fields and differ only in op. Without a limit 2048 tokens are
// asked for; an explicit 0 is sent on as 0.
Json generation_request(std::string_view op, const std::string& system, const std::string& user,
                        std::optional<std::uint32_t> max_tokens) {
  return Json{{"op", op},
              {"system", system},
              {"user", user},
              {"temperature", 0.3},
              {"max_tokens", max_tokens.value_or(2048)}};
}

template <class T>
Result<T> give_up(LlmState& state, std::optional<LlmProc>& slot) {
  stop(state, slot);
  set_loaded(state, std::nullopt);
  return core::fail(std::string(kUnloaded));
}

// Both generations run `use(slot, abandoned)` on the server of `file`,
// started if needed, under the process lock; `abandoned()` turns true once
// an unload came in meanwhile, and the generation then gives up.
template <class Use>
Result<std::string> with_server(LlmState& state, std::string_view file, Use&& use) {
  // Checked before the guard and the lock, so a refused name neither counts as use nor waits
  // behind a running generation.
  TRY_VOID(safe_model_file(file));
  ActivityGuard activity(state);
  auto held = state.process.lock();
  if (!held) return core::fail("llm state poisoned");
  auto& slot = **held;
  // Read only once the lock is held: an unload that came while this generation was queued does not
  // abandon it, while one from here on does.
  const auto epoch = state.unload_epoch.load();
  const std::function<bool()> abandoned = [&] { return state.unload_epoch.load() != epoch; };
  auto started = ensure_model(state, slot, file, abandoned);
  // A start that failed because of an unload reports the unload, not the read or write error that
  // the kill caused.
  if (!started) return abandoned() ? give_up<std::string>(state, slot) : core::fail(started.error());
  return use(slot, abandoned);
}

// A server that fails a request has crashed or hung: it is restarted once
// and the request sent again.
template <class T>
Result<T> once_more_after_restart(LlmState& state, std::optional<LlmProc>& slot, std::string_view file,
                                  const std::function<bool()>& abandoned,
                                  const std::function<Result<T>()>& send) {
  // What send covers decides what may be repeated. generate passes the write and the read, so a
  // crash in mid-answer is retried; generate_stream passes only the write, because repeating later
  // would emit deltas a second time.
  auto sent = send();
  if (sent) return sent;
  // Asked before the restart, since a server killed by unload fails just like a crashed one and
  // would otherwise be started again at once.
  if (abandoned()) return give_up<T>(state, slot);
  core::log::line(kLog, "server failed, restarting: " + sent.error());
  auto again = restart(state, slot, file, abandoned);
  if (!again) return abandoned() ? give_up<T>(state, slot) : core::fail(again.error());
  sent = send();
  // The second failure is final: it is returned as it is, unless an unload caused it.
  if (!sent && abandoned()) return give_up<T>(state, slot);
  return sent;
}

}  // namespace

// Counts from the first call on a monotonic clock, so changes of the system time neither trigger
// nor delay an idle unload. The values mean something only within this process.
std::uint64_t now_ms() {
  static const auto epoch = std::chrono::steady_clock::now();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - epoch).count());
}

// Only ok must be present; a missing or wrongly typed ok makes the whole reply an error, which
// request reports as a bad response.
Result<SidecarResponse> SidecarResponse::from_json(const Json& j) {
  if (!j.is_object()) return core::fail(core::json::invalid_type(j, "struct SidecarResponse"));
  core::json::RecordReader reader(j, "SidecarResponse");
  SidecarResponse r;
  r.ok = TRY(reader.required<bool>("ok"));
  r.content = TRY(reader.optional<std::string>("content"));
  r.error = TRY(reader.optional<std::string>("error"));
  return r;
}

LlmState::LlmState(Host h) : host(std::move(h)) {}

// The monitor thread uses this object, so it is joined before any member goes away. The join may
// wait for a maybe_unload that is in progress.
LlmState::~LlmState() {
  {
    // The flag changes under the mutex, so the monitor cannot miss it between testing the
    // condition and going to sleep. The lock ends before the join, because the thread needs the
    // mutex to leave its loop.
    std::lock_guard<std::mutex> lock(monitor_mutex_);
    monitor_stop_ = true;
  }
  monitor_wake_.notify_all();
  if (monitor_.joinable()) monitor_.join();
}

void LlmState::start_idle_monitor(std::uint64_t limit_ms, std::chrono::milliseconds period) {
  // A second call while the thread exists does nothing, so the first limit and period stay in
  // force.
  if (monitor_.joinable()) return;
  monitor_ = std::thread([this, limit_ms, period] {
    pthread_setname_np(pthread_self(), "llm-idle");
    std::unique_lock<std::mutex> lock(monitor_mutex_);
    // wait_for returns false when the period ends without a stop request, and that runs one check;
    // a stop request ends the loop without waiting out the period.
    while (!monitor_wake_.wait_for(lock, period, [this] { return monitor_stop_; })) {
      // Released during the check, so the destructor can set its flag while a server is being
      // stopped.
      lock.unlock();
      maybe_unload(*this, limit_ms);
      lock.lock();
    }
  });
}

// Creates the folder if needed and checks it before the host may name a shared folder in its
// place. Without a shared folder the result is "models" under the data folder.
Result<fs::path> models_dir(const Host& host) {
  if (!host.app_data_dir) return core::fail("application data folder unknown");
  auto data = TRY(host.app_data_dir());
  fs::path dir = data / "models";
  TRY_VOID(core::create_private_folders(dir));
  TRY_VOID(core::check_private_entry(dir, "the model folder"));
  if (host.shared_models_dir)
    if (auto shared = host.shared_models_dir(dir)) return *shared;
  return dir;
}

// Keeps the later join of folder and name inside the model folder: "../x" and "/x" are refused, as
// is an absolute path, which would replace the folder in the join. Any ".." is refused, so "a..b"
// fails too.
Status safe_model_file(std::string_view file) {
  if (file.empty() || file.find('/') != std::string_view::npos || file.find('\\') != std::string_view::npos ||
      file.find("..") != std::string_view::npos)
    return core::fail("invalid model file name");
  return {};
}

// None means that no model is loaded or that the lock could not be had; callers cannot tell the
// two apart.
std::optional<std::string> running_model(LlmState& state) {
  auto held = state.loaded.lock();
  if (!held) return std::nullopt;
  return **held;
}

void set_loaded(LlmState& state, std::optional<std::string> file) {
  if (auto held = state.loaded.lock()) **held = std::move(file);
}

// Passes an empty abandon function, so an unload ends this load only by killing the child. The pid
// is published, but neither the slot nor the loaded name is set; the caller owns the returned
// process.
Result<LlmProc> spawn_and_load(LlmState& state, std::string_view file) {
  return spawn_and_load_impl(state, file, {});
}

Result<std::string> generate(LlmState& state, std::string_view file, const std::string& system,
                             const std::string& user, std::optional<std::uint32_t> max_tokens) {
  return with_server(state, file, [&](std::optional<LlmProc>& slot,
                                      const std::function<bool()>& abandoned) -> Result<std::string> {
    const Json message = generation_request("generate", system, user, max_tokens);
    auto reply = TRY(once_more_after_restart<SidecarResponse>(state, slot, file, abandoned,
                                                              [&] { return request(*slot, message, abandoned); }));
    if (abandoned()) {
      // Unloaded while the answer was on its way: the answer stands, the
      // (already killed) server goes.
      stop(state, slot);
      set_loaded(state, std::nullopt);
    }
    // An ok reply without content is an empty answer, not an error.
    if (reply.ok) return reply.content.value_or("");
    return core::fail(reply.error.value_or("generation failed"));
  });
}

Result<std::string> generate_stream(LlmState& state, std::string_view file, const std::string& system,
                                    const std::string& user, std::optional<std::uint32_t> max_tokens,
                                    const std::atomic<bool>& cancel, const std::string& request_id) {
  return with_server(state, file, [&](std::optional<LlmProc>& slot,
                                      const std::function<bool()>& abandoned) -> Result<std::string> {
    const Json message = generation_request("generate_stream", system, user, max_tokens);
    TRY_VOID(once_more_after_restart<void>(state, slot, file, abandoned, [&] { return write_line(*slot, message); }));

    std::string answer;
    // A cancel is a success that carries the text received so far, possibly none. The server must
    // go, since it would keep writing lines that the next request would take for its own reply.
    auto cancelled = [&]() -> Result<std::string> {
      stop(state, slot);  // killed even in the middle of an answer
      set_loaded(state, std::nullopt);
      return answer;
    };
    // A stream that broke off leaves the protocol out of step: the server goes.
    auto broken = [&](std::string text) -> Result<std::string> {
      stop(state, slot);
      set_loaded(state, std::nullopt);
      return core::fail(std::move(text));
    };
    // The request has been sent by now, so even a cancel that came before the first read has to
    // stop the server.
    if (cancel.load()) return cancelled();
    auto stop_reading = [&] { return cancel.load() || abandoned(); };
    std::string line;
    for (;;) {
      auto end = slot->child.read_line(line, {.deadline = {}, .stop = stop_reading});
      // Asked before looking at the read's result: unload kills the child, which would otherwise
      // be reported as a read error or an early exit.
      if (abandoned()) return give_up<std::string>(state, slot);
      if (!end) return broken("sonvel-llm read failed: " + end.error());
      // Only a cancel is left as the cause here, because an unload has been handled just above.
      if (*end == core::process::ReadEnd::Stopped) return cancelled();
      if (*end == core::process::ReadEnd::EndOfStream) return broken("sonvel-llm exited during stream");
      if (!core::text::trim_ascii(line).empty()) {
        auto piece = read_stream_line(line);
        if (!piece) return broken("sonvel-llm bad stream line: " + piece.error());
        // An error line ends this answer in the regular way, so the server and its loaded model
        // are kept, unlike in broken.
        if (piece->error) return core::fail(*piece->error);
        if (piece->delta) {
          answer += *piece->delta;
          if (state.host.events)
            state.host.events->emit("llm://delta", Json{{"id", request_id}, {"delta", *piece->delta}});
        }
        // Looked at after the delta, so a line with both still adds its text. It also comes before
        // the cancel check, so a finished answer is returned without stopping the server.
        if (piece->done.value_or(false)) return answer;
      }
      if (cancel.load()) return cancelled();
    }
  });
}

void unload(LlmState& state) {
  // Raised before the kill, so a generation whose read fails because of it already sees the new
  // epoch and does not restart the server.
  state.unload_epoch.fetch_add(1);
  set_loaded(state, std::nullopt);
  // Ends a server that a generation may be using; that generation notices
  // the new epoch and returns, so nobody here waits for it.
  if (auto pid = state.live_pid.lock(); pid && **pid > 0) ::kill(**pid, SIGKILL);
  // Only an attempt, so a running generation is not waited for; that generation empties the slot
  // itself. With no generation running, the server is reaped here.
  if (auto attempt = state.process.try_lock(); attempt && attempt->has_value()) stop(state, ***attempt);
}

// Reads a whole number of seconds: " +90 " gives 90, and "0" gives 0, which spawn_idle_monitor
// takes as off. A missing or empty setting, or one like "-5", "1.5" or "++5", gives the default.
std::uint64_t idle_unload_secs(const std::optional<std::string>& setting) {
  if (!setting) return kDefaultIdleSecs;
  std::string_view text = core::text::trim(*setting);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return kDefaultIdleSecs;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kDefaultIdleSecs;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value * 10 + digit cannot wrap. With value 1844674407370955161
    // the digit 5 still fits and gives the largest 64-bit number, while 6 falls back to the
    // default.
    if (value > (UINT64_MAX - digit) / 10) return kDefaultIdleSecs;
    value = value * 10 + digit;
  }
  return value;
}

void spawn_idle_monitor(LlmState& state, std::uint64_t limit_secs, std::chrono::milliseconds period) {
  if (limit_secs == 0) return;
  // Seconds become milliseconds, 300 giving 300000; a number too large for that is held at the
  // maximum instead of wrapping to a short limit.
  const std::uint64_t limit_ms = limit_secs > UINT64_MAX / 1000 ? UINT64_MAX : limit_secs * 1000;
  state.start_idle_monitor(limit_ms, period);
}

void maybe_unload(LlmState& state, std::uint64_t limit_ms) {
  if (limit_ms == 0) return;
  auto idle = [&] {
    const std::uint64_t now = now_ms();
    const std::uint64_t last = state.last_used_ms.load();
    // Another thread may stamp just after now was read; without this test the unsigned difference
    // would wrap to a huge idle time.
    const std::uint64_t since = now > last ? now - last : 0;
    return since > limit_ms && last != 0 && state.in_flight.load() == 0;
  };
  // A first look without the process lock, which ends most rounds cheaply when the server is in
  // use or no model is loaded.
  if (!idle() || !running_model(state)) return;
  auto attempt = state.process.try_lock();
  if (!attempt || !attempt->has_value()) return;  // busy or unusable: next round
  auto& slot = ***attempt;
  // Asked again under the lock, since a generation may have begun since the first look; it raises
  // in_flight before it queues for this lock, so it shows here.
  if (idle() && slot) {
    stop(state, slot);
    set_loaded(state, std::nullopt);
    core::log::line(kLog, "idle limit reached, server stopped");
  }
}

}  // namespace local_llm
