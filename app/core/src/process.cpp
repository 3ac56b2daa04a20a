// Child processes: spawning with posix_spawn, pipe I/O with bounded and
// interruptible reads, and ending children (SIGTERM, then SIGKILL). Owns the
// process-wide SIGPIPE disposition.
#include "core/process.hpp"

#include "core/ownership.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

// Starts child processes, exchanges data with them over pipes and collects their exit status.
// spawn() builds the pipes and hands the parent's ends to a Child, whose stdout readers share
// buffer_ and eof_, so bytes left by one call are there for the next. signal(), try_reap() and
// wait() share pid_ and status_, with signal_mutex_ covering the recording of a status. run() ties
// these together for one command with a time limit, and the find_helper functions locate a program
// to start.
extern char** environ;

namespace core::process {
namespace {

std::string system_text(int error) { return std::strerror(error); }

// Folds a wait status into one number the way shells do: exit code 3 stays 3, and death by SIGKILL
// (9) becomes 128 + 9 = 137.
int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return raw;
}

// Resetting to -1 makes a second close harmless and keeps a reused descriptor number from being
// closed by mistake.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

constexpr std::size_t kReadChunk = 8192;
// A stop callback cannot wake poll, so this bounds how long a stop request waits before it is
// noticed.
constexpr int kPollSliceMs = 50;

}  // namespace

// With SIGPIPE ignored, writing to a child that has gone returns EPIPE from write instead of
// ending this process.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// Unrouted streams leave their descriptor at -1, which the Child methods read as closed. On
// failure no descriptor stays open and the error text comes back.
Result<Child> Child::spawn(const Spec& spec) {
  ignore_sigpipe();
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  auto cleanup = [&] {
    for (int* fd : {&in_pipe[0], &in_pipe[1], &out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_fd(*fd);
  };
  // Close-on-exec keeps the original pipe ends out of the child; the dup2 copies made below do not
  // carry the flag. Otherwise the child would hold the write end of its own stdin and never see
  // end of input.
  if (spec.stdin_route == Route::Pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) {
    // Saved first, since the close calls in cleanup may overwrite errno.
    int e = errno;
    cleanup();
    return fail(system_text(e));
  }
  if (spec.stdout_route == Route::Pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    cleanup();
    return fail(system_text(e));
  }
  if (spec.stderr_route == Route::Pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    cleanup();
    return fail(system_text(e));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Records what the child does to one descriptor before it runs the program; nothing is opened or
  // duplicated in the parent here. Inherit records nothing, so the child keeps the parent's
  // stream.
  auto route = [&](int target, Route how, int pipe_end, int flags, const std::filesystem::path& file) {
    switch (how) {
      case Route::Pipe: posix_spawn_file_actions_adddup2(&actions, pipe_end, target); break;
      case Route::Discard: posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0); break;
      case Route::File:
        posix_spawn_file_actions_addopen(&actions, target, file.c_str(),
                                         flags == O_RDONLY ? flags : flags | O_CREAT | O_TRUNC, 0644);
        break;
      case Route::Inherit: break;
    }
  };
  // A file is a source for stdin and a destination for stderr; stdout's
  // output goes through a pipe or nowhere.
  const Route stdout_route = spec.stdout_route == Route::File ? Route::Discard : spec.stdout_route;
  route(STDIN_FILENO, spec.stdin_route, in_pipe[0], O_RDONLY, spec.stdin_file);
  route(STDOUT_FILENO, stdout_route, out_pipe[1], O_WRONLY, {});
  route(STDERR_FILENO, spec.stderr_route, err_pipe[1], O_WRONLY, spec.stderr_file);

  // The child must not inherit our ignored SIGPIPE or a blocked mask.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // An ignored signal stays ignored across exec, so it has to be reset explicitly.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_text;
  argv_text.push_back(spec.program.string());
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  // Pointers are taken after argv_text has reached its final size, because growing it would move
  // the strings. argv_text must outlive the spawn call.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  std::vector<char*> env;
  // A given environment replaces the parent's entirely; nothing is merged.
  if (spec.environment) {
    env_text = *spec.environment;
    for (auto& entry : env_text) env.push_back(entry.data());
    env.push_back(nullptr);
  }
  char** envp = spec.environment ? env.data() : environ;

  pid_t pid = -1;
  // A bare name such as "tool" is searched for in PATH, while "./tool" or an absolute path is used
  // as it stands.
  const bool bare = spec.program.string().find('/') == std::string::npos;
  int rc = bare ? ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp)
                : ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) {
    cleanup();
    return fail(system_text(rc));
  }
  Child child;
  child.pid_ = pid;
  child.in_fd_ = in_pipe[1];
  child.out_fd_ = out_pipe[0];
  child.err_fd_ = err_pipe[0];
  // Ownership has moved to the Child, so these slots are emptied and the cleanup below closes just
  // the child's ends. Keeping out_pipe[1] open here would stop reads from ever reaching end of
  // stream.
  in_pipe[1] = -1;
  out_pipe[0] = -1;
  err_pipe[0] = -1;
  cleanup();
  return child;
}

// The assignment calls release() on this fresh object first, so the member defaults must mean no
// process and no open pipe.
Child::Child(Child&& other) noexcept { *this = std::move(other); }

// Ends whatever this object still holds before taking over. The source is left with pid -1 and
// closed descriptors, so its destructor has nothing to kill.
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    in_fd_ = std::exchange(other.in_fd_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    buffer_ = std::move(other.buffer_);
    eof_ = other.eof_;
    signal_mutex_ = std::move(other.signal_mutex_);
    if (!signal_mutex_) signal_mutex_ = std::make_unique<std::mutex>();
    // A mutex cannot be moved, so its owning pointer is. The source gets a new one because
    // signal() and try_reap() dereference it without a check.
    other.signal_mutex_ = std::make_unique<std::mutex>();
  }
  return *this;
}

Child::~Child() { release(); }

// A child not yet reaped is killed and waited for, so destroying or overwriting a Child can block
// briefly but leaves no zombie.
void Child::release() {
  close_fd(in_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
  if (pid_ > 0 && !status_) kill();
  pid_ = -1;
}

// Loops because a pipe may accept just part of the bytes: if 4096 of 10000 are taken, the next
// pass offers the remaining 5904. It blocks while the pipe is full.
Status Child::write_all(std::string_view bytes) {
  if (in_fd_ < 0) return fail("stdin is closed");
  while (!bytes.empty()) {
    ssize_t n = ::write(in_fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Closing the write end is what tells the child that its input is complete.
void Child::close_stdin() { close_fd(in_fd_); }

// Waits for stdout and appends one chunk to buffer_. True means progress, either new bytes or eof_
// set; false means the wait ended early and `why` holds the reason; a system error is returned as
// a failure.
Result<bool> Child::fill(const Wait& wait, ReadEnd& why) {
  for (;;) {
    int slice = kPollSliceMs;
    if (!wait.stop) slice = 1000;
    // The slice never outlasts the deadline: with a stop callback and 30 ms left, poll waits 30 ms
    // rather than 50. Less than a whole millisecond left truncates to 0 and counts as timed out.
    if (wait.deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*wait.deadline -
                                                                        std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        why = ReadEnd::TimedOut;
        return false;
      }
      if (left.count() < slice) slice = static_cast<int>(left.count());
    }
    if (wait.stop && wait.stop()) {
      why = ReadEnd::Stopped;
      return false;
    }
    pollfd p{out_fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, slice);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    // An expired slice is not an error; the loop goes round to check deadline and stop again.
    if (ready == 0) continue;
    char chunk[kReadChunk];
    ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(system_text(errno));
    }
    if (n == 0) {
      eof_ = true;
      return true;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

// Returns one line without its newline and keeps the rest: "ab\ncd" yields "ab" and leaves "cd"
// buffered. On a timeout or stop the partial line stays in buffer_, so a later call can complete
// it.
Result<ReadEnd> Child::read_line(std::string& line, const Wait& wait) {
  line.clear();
  if (out_fd_ < 0) return fail("stdout is closed");
  std::size_t scanned = 0;
  for (;;) {
    auto newline = buffer_.find('\n', scanned);
    if (newline != std::string::npos) {
      line.assign(buffer_, 0, newline);
      buffer_.erase(0, newline + 1);
      return ReadEnd::Line;
    }
    // Bytes already searched are not searched again when more arrive.
    scanned = buffer_.size();
    if (eof_) {
      if (buffer_.empty()) return ReadEnd::EndOfStream;
      // A last line without a newline is still delivered as a line; the call after it reports the
      // end of the stream.
      line = std::move(buffer_);
      buffer_.clear();
      return ReadEnd::Line;
    }
    ReadEnd why = ReadEnd::Line;
    auto more = fill(wait, why);
    if (!more) return fail(more.error());
    if (!*more) return why;
  }
}

// Appends to `out` without clearing it. A timeout or stop still hands over what had arrived by
// then.
Result<ReadEnd> Child::read_all(std::string& out, const Wait& wait) {
  if (out_fd_ < 0) return fail("stdout is closed");
  while (!eof_) {
    ReadEnd why = ReadEnd::Line;
    auto more = fill(wait, why);
    if (!more) return fail(more.error());
    if (!*more) {
      out += std::exchange(buffer_, {});
      return why;
    }
  }
  out += std::exchange(buffer_, {});
  return ReadEnd::EndOfStream;
}

// Drains both streams in one loop. Reading them one after the other could hang: a child blocked on
// a full stderr pipe would never finish its stdout.
Result<ReadEnd> Child::read_all(std::string& out, std::string& err, const Wait& wait) {
  if (err_fd_ < 0) return read_all(out, wait);
  if (out_fd_ < 0) return fail("stdout is closed");
  // Whatever stdout reads already buffered belongs to `out`.
  out += std::exchange(buffer_, {});
  bool err_open = true;
  for (;;) {
    const bool out_open = !eof_;
    if (!out_open && !err_open) return ReadEnd::EndOfStream;
    int slice = 1000;
    if (wait.deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*wait.deadline -
                                                                        std::chrono::steady_clock::now());
      if (left.count() <= 0) return ReadEnd::TimedOut;
      if (left.count() < slice) slice = static_cast<int>(left.count());
    }
    if (wait.stop) {
      if (wait.stop()) return ReadEnd::Stopped;
      slice = std::min(slice, kPollSliceMs);
    }
    // A closed stream's slot gets fd -1, which poll ignores.
    pollfd fds[2] = {{out_open ? out_fd_ : -1, POLLIN, 0}, {err_open ? err_fd_ : -1, POLLIN, 0}};
    int ready = ::poll(fds, 2, slice);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    for (int i = 0; i < 2 && ready > 0; ++i) {
      // Any event leads to a read, including a hang-up without data, since the read returning 0 is
      // how the end of a stream is found.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[kReadChunk];
      ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return fail(system_text(errno));
      }
      if (i == 0) {
        if (n == 0) eof_ = true;
        else out.append(chunk, static_cast<std::size_t>(n));
      } else {
        if (n == 0) err_open = false;
        else err.append(chunk, static_cast<std::size_t>(n));
      }
    }
  }
}

// Returns as soon as anything is available. ReadEnd::Line here means that bytes were added, not
// that a whole line was.
Result<ReadEnd> Child::read_some(std::string& out, const Wait& wait) {
  if (out_fd_ < 0) return fail("stdout is closed");
  while (buffer_.empty()) {
    if (eof_) return ReadEnd::EndOfStream;
    ReadEnd why = ReadEnd::Line;
    auto more = fill(wait, why);
    if (!more) return fail(more.error());
    if (!*more) return why;
  }
  out += std::exchange(buffer_, {});
  return ReadEnd::Line;
}

// Checking status_ under the lock keeps a signal from going to a pid already recorded as reaped,
// which the system may have given to another process.
void Child::signal(int signo) {
  std::lock_guard<std::mutex> lock(*signal_mutex_);
  if (pid_ > 0 && !status_) ::kill(pid_, signo);
}

// Never blocks. True means there is nothing left to wait for, which includes having no process at
// all.
bool Child::try_reap() {
  std::lock_guard<std::mutex> lock(*signal_mutex_);
  if (status_) return true;
  if (pid_ <= 0) return true;
  int raw = 0;
  pid_t r = ::waitpid(pid_, &raw, WNOHANG);
  if (r == pid_) {
    status_ = decode_status(raw);
    return true;
  }
  // No such child remains to collect, so its real status is unknown and -1 stands in.
  if (r < 0 && errno == ECHILD) {
    status_ = -1;
    return true;
  }
  return false;
}

int Child::wait() {
  if (pid_ <= 0) return status_.value_or(-1);
  while (!status_) {
    int raw = 0;
    // Called without the lock, so another thread can still signal the child while this one blocks.
    pid_t r = ::waitpid(pid_, &raw, 0);
    std::lock_guard<std::mutex> lock(*signal_mutex_);
    if (r == pid_) status_ = decode_status(raw);
    else if (r < 0 && errno != EINTR) status_ = -1;
  }
  return *status_;
}

// Gives the child `grace` to act on SIGTERM, looking every 10 ms, and falls back to SIGKILL once
// that time has passed.
int Child::terminate(std::chrono::milliseconds grace) {
  signal(SIGTERM);
  auto until = std::chrono::steady_clock::now() + grace;
  while (!try_reap()) {
    if (std::chrono::steady_clock::now() >= until) return kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return *status_;
}

// SIGKILL cannot be caught or ignored, so the blocking wait is not left to the child's goodwill.
int Child::kill() {
  signal(SIGKILL);
  return wait();
}

// Collects the output of one command. stdout is forced to a pipe whatever the spec says, and
// `limit` bounds the reading of output. A timeout is a normal result with timed_out set and the
// partial output kept; a read error is a failure.
Result<RunOutput> run(Spec spec, std::string_view input, std::chrono::milliseconds limit) {
  spec.stdout_route = Route::Pipe;
  auto child = Child::spawn(spec);
  if (!child) return fail(child.error());
  std::string input_copy(input);
  std::thread writer;
  if (child->has_stdin()) {
    // Written on its own thread: a child that answers before reading all of
    // its input must not deadlock us.
    writer = std::thread([&c = *child, text = std::move(input_copy)]() mutable {
      (void)c.write_all(text);
      // Without this a child that reads until end of input would never finish.
      c.close_stdin();
    });
  }
  RunOutput result;
  Wait wait{.deadline = std::chrono::steady_clock::now() + limit, .stop = {}};
  auto end = child->read_all(result.out, result.err, wait);
  if (!end || *end == ReadEnd::TimedOut) {
    // True just for the time limit; a failed read also ends the child but is reported as an error
    // below.
    result.timed_out = end.has_value();
    // Ended before joining: a writer stuck on a full pipe then gets EPIPE.
    result.exit_status = child->terminate(std::chrono::milliseconds(500));
  }
  // The writer holds a reference to the child, so it must finish before the child is destroyed on
  // return.
  if (writer.joinable()) writer.join();
  if (end && !result.timed_out) result.exit_status = child->wait();
  if (!end) return fail(end.error());
  return result;
}

// For executable_dir /opt/app/bin the candidates are a file in that folder and one under
// /opt/app/libexec. find_helper_from relies on this order.
std::vector<std::filesystem::path> helper_locations(const std::filesystem::path& executable_dir,
                                                    std::string_view name) {
  return {executable_dir / name, executable_dir.parent_path() / "libexec" / "sonvel" / name};
}

// The file beside the executable wins if it exists; the installed one must also pass
// path_is_trusted. Filesystem errors count as not found.
std::optional<std::filesystem::path> find_helper_from(const std::filesystem::path& executable_dir,
                                                      std::string_view name) {
  const auto candidates = helper_locations(executable_dir, name);
  std::error_code ec;
  if (std::filesystem::exists(candidates.front(), ec)) return candidates.front();
  const auto& installed = candidates.back();
  if (std::filesystem::exists(installed, ec) && path_is_trusted(installed)) return installed;
  return std::nullopt;
}

std::optional<std::filesystem::path> find_helper(std::string_view name) {
  std::error_code ec;
  // This link names the running executable itself, so the result depends on neither argv[0] nor
  // the working directory.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return find_helper_from(exe.parent_path(), name);
}

}  // namespace core::process
