// Child processes without a shell: posix_spawn, close-on-exec pipes, SIGPIPE
// ignored in this process (a dead child is an ordinary write error), reads
// that can be bounded by a deadline or interrupted by a stop test, and an end
// by SIGTERM then SIGKILL.
//
//   core::process::Spec spec{.program = path};
//   auto child = TRY(core::process::Child::spawn(spec));
//   TRY_VOID(child.write_all("{\"op\":\"status\"}\n"));
//   std::string line;
//   auto got = TRY(child.read_line(line, {.deadline = soon}));
//
// One Child is used by one thread at a time, except signal(), which any
// thread may call while another one reads.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace core::process {

// Where a standard stream of the child goes. File reads stdin from
// stdin_file, or writes stderr to stderr_file (created or truncated); for
// stdout it means Discard.
enum class Route { Pipe, Discard, Inherit, File };

struct Spec {
  std::filesystem::path program;  // a path; a bare name is looked up in PATH
  std::vector<std::string> args;  // without the program itself
  Route stdin_route = Route::Pipe;
  Route stdout_route = Route::Pipe;
  Route stderr_route = Route::Discard;
  // Route::File. A file as stdin keeps a large input out of our memory.
  std::filesystem::path stdin_file;
  std::filesystem::path stderr_file;  // created or truncated
  // The child's whole environment as NAME=value entries; unset: ours.
  std::optional<std::vector<std::string>> environment;
};

// How long a read may wait. Unset members mean "no limit".
struct Wait {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::function<bool()> stop;  // polled about every 50 ms; true ends the wait
};

enum class ReadEnd { Line, EndOfStream, TimedOut, Stopped };

// Ignores SIGPIPE for the whole process (idempotent). spawn() calls it.
void ignore_sigpipe();

class Child {
 public:
  // "could not start {program}: {reason}" style texts are the caller's; the
  // error here is the system's text (strerror).
  [[nodiscard]] static Result<Child> spawn(const Spec& spec);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills (SIGKILL) a child that still runs, reaps it and closes the pipes.
  ~Child();

  pid_t pid() const { return pid_; }
  bool has_stdin() const { return in_fd_ >= 0; }
  bool has_stdout() const { return out_fd_ >= 0; }

  // Writes everything; the error is the system's text ("Broken pipe").
  [[nodiscard]] Status write_all(std::string_view bytes);
  void close_stdin();

  // Reads one line from stdout into `line` (without its line feed). A last
  // line without a line feed counts as a line. Buffered in 8192-byte reads.
  [[nodiscard]] Result<ReadEnd> read_line(std::string& line, const Wait& wait = {});
  // Everything until end of stream (or the wait ends).
  [[nodiscard]] Result<ReadEnd> read_all(std::string& out, const Wait& wait = {});
  // Everything from stdout and from a piped stderr until both end (or the
  // wait ends), read together so that a child filling either pipe never
  // blocks. Without a stderr pipe it is read_all(out).
  [[nodiscard]] Result<ReadEnd> read_all(std::string& out, std::string& err, const Wait& wait = {});
  // Appends what is already buffered, else the bytes of one read (up to
  // 8192); Line means bytes were appended. For raw byte streams.
  [[nodiscard]] Result<ReadEnd> read_some(std::string& out, const Wait& wait = {});

  // Sends a signal unless the child was already reaped. Any thread.
  void signal(int signo);
  // Reaps without waiting; true when the child has ended.
  bool try_reap();
  // Waits for the end; the exit status, or 128 + signal number.
  int wait();
  // SIGTERM, up to `grace` for the child to end, then SIGKILL; reaps.
  int terminate(std::chrono::milliseconds grace);
  // SIGKILL and reap.
  int kill();

 private:
  Child() = default;
  void release();
  [[nodiscard]] Result<bool> fill(const Wait& wait, ReadEnd& why);  // false: stopped early

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<int> status_;
  std::string buffer_;
  bool eof_ = false;
  std::unique_ptr<std::mutex> signal_mutex_ = std::make_unique<std::mutex>();
};

// One-shot run of a program that reads its input and exits.
struct RunOutput {
  int exit_status = 0;  // 128 + signal when it was killed
  bool timed_out = false;
  std::string out;
  std::string err;  // only when stderr is routed to a pipe
};
// Writes `input` (when stdin is a pipe), closes stdin, collects stdout (and
// a piped stderr) until exit or `limit`; on the limit the child gets SIGTERM
// then SIGKILL and timed_out is set.
[[nodiscard]] Result<RunOutput> run(Spec spec, std::string_view input, std::chrono::milliseconds limit);

// Where a helper program shipped with the app may live, in order: beside the
// executable, then the install prefix's "libexec/sonvel/". Never a path of
// the build tree: a copied or installed binary runs only what came with it.
std::vector<std::filesystem::path> helper_locations(const std::filesystem::path& executable_dir,
                                                    std::string_view name);
// The first of helper_locations that exists. The libexec one counts only
// when every step of its path belongs to root or this user and neither
// group nor others can write it (core::path_is_trusted): a prefix that
// someone else can fill must not decide what we run.
std::optional<std::filesystem::path> find_helper_from(const std::filesystem::path& executable_dir,
                                                      std::string_view name);
// find_helper_from() for the running executable.
std::optional<std::filesystem::path> find_helper(std::string_view name);

}  // namespace core::process
