// The crash log: formatting, the appending writer with its one-step rotation,
// the reader for the UI, the terminate handler and the fatal-error exit.
// Writing never reports anything: it runs while the process is failing.
#include "shell/crash.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/files.hpp"
#include "core/text.hpp"
#include "shell/paths.hpp"

namespace crash {
namespace {

// Appends failure reports to crash.log, one line each, and reads them back for the UI. record,
// note, the terminate handler and fatal all end in append_line, which finds the folder, rotates
// the file when it has grown too large and writes. The folder is the one given to set_log_dir, or
// else the override from paths; with neither, nothing is written or read. Reader and writers share
// one convention: a report starts with its time in seconds in square brackets, and lines without
// it are skipped.
constexpr std::uintmax_t kRotateAbove = 65536;
constexpr std::size_t kMaxReports = 20;

// Set once before other threads start; read without a lock afterwards.
std::once_flag log_dir_once;
std::filesystem::path log_dir_value;
// Stored with release after log_dir_value is written and loaded with acquire, so a thread that
// sees true also sees the finished path.
std::atomic<bool> log_dir_set{false};

std::terminate_handler previous_handler = nullptr;

std::uint64_t now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge unsigned time; it
  // becomes 0 instead.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = buffer.str();
  // A single invalid byte makes the whole file count as unreadable, and crash_reports_since then
  // goes on without it.
  if (!core::text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// The time of "[digits]..." lines; "+7" reads as 7.
std::optional<std::uint64_t> parse_time(std::string_view line) {
  if (line.empty() || line[0] != '[') return std::nullopt;
  auto close = line.find(']', 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view digits = line.substr(1, close - 1);
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With value 1844674407370955161 a next digit of 5 just
    // fits in 64 bits, while 6 is refused.
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

void on_terminate() {
  // current_exception_message rethrows, which is allowed only while there is an exception; a
  // direct call to std::terminate has none, so that case gets a fixed text.
  std::string message = std::current_exception() ? current_exception_message()
                                                 : "terminate called without an active exception";
  record(message, "<terminate>:0");
  // A terminate handler must not return, so abort below covers a previous handler that does.
  if (previous_handler) previous_handler();
  std::abort();
}

}  // namespace

std::string crash_line(std::uint64_t ts, std::string_view message, std::string_view location,
                       std::string_view thread) {
  std::string clean;
  clean.reserve(message.size());
  for (char c : message) {
    // The reader splits at line feeds, so breaks inside a message become a visible mark and the
    // report stays one line. For time 12, message "disk full", location "a.cpp:3" and thread
    // "main" the result is "[12] panic: disk full at a.cpp:3 (thread main)".
    if (c == '\n' || c == '\r') clean += " \xE2\x8F\x8E ";
    else clean += c;
  }
  return "[" + std::to_string(ts) + "] panic: " + clean + " at " + std::string(location) +
         " (thread " + std::string(thread) + ")";
}

// The first call wins; later calls are ignored, so the path never changes under a reader.
void set_log_dir(const std::filesystem::path& dir) {
  std::call_once(log_dir_once, [&] {
    log_dir_value = dir;
    log_dir_set.store(true, std::memory_order_release);
  });
}

std::optional<std::filesystem::path> log_dir() {
  if (log_dir_set.load(std::memory_order_acquire)) return log_dir_value;
  return paths::data_dir_override();
}

namespace {

// The caller supplies the closing line feed. Each failure on the way is swallowed, so the caller
// learns nothing about it.
void append_line(std::string line) {
  auto dir = log_dir();
  if (!dir) return;
  std::filesystem::path file = *dir / "crash.log";
  struct stat info {};
  // The check comes before the write, so a file of exactly 65536 bytes still takes one more line.
  // The rename replaces an older crash.log.1, which leaves at most two files.
  if (::stat(file.c_str(), &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > kRotateAbove)
    ::rename(file.c_str(), (*dir / "crash.log.1").c_str());
  (void)core::create_private_folders(*dir);
  // Never through a planted link, never readable by others.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, core::kPrivateFileMode);
  if (fd < 0) return;
  // One write per line so concurrent records never interleave.
  [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

void record(std::string_view message, std::string_view location) {
  append_line(crash_line(now_seconds(), message, location, thread_name()) + "\n");
}

// Leaves out the word "panic", location and thread, but keeps the time prefix, so
// crash_reports_since returns these lines too.
void note(std::string_view message) {
  std::string clean;
  for (char c : message) {
    if (c == '\n' || c == '\r') clean += " \xE2\x8F\x8E ";
    else clean += c;
  }
  append_line("[" + std::to_string(now_seconds()) + "] " + clean + "\n");
}

void record(std::string_view message, std::source_location where) {
  record(message, std::string(where.file_name()) + ":" + std::to_string(where.line()));
}

std::vector<CrashEntry> crash_reports_since(std::uint64_t after) {
  auto dir = log_dir();
  if (!dir) return {};
  std::string text;
  // The rotated file is read first so that entries run from oldest to newest. The added line feed
  // keeps an unfinished last line from joining the next file's first one.
  for (const char* name : {"crash.log.1", "crash.log"}) {
    if (auto content = read_utf8_file(*dir / name)) text += *content + "\n";
  }
  std::vector<CrashEntry> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Strictly newer: with after = 100, a line starting "[100]" is left out and "[101]" is kept.
    if (auto ts = parse_time(line); ts && *ts > after) entries.push_back({*ts, std::string(line)});
    start = end + 1;
  }
  // Drops from the front, so the newest remain: of 25 entries the first 5 go.
  if (entries.size() > kMaxReports)
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kMaxReports));
  return entries;
}

std::pair<std::string, std::string> build_target() {
#if defined(__x86_64__)
  const char* arch = "x86_64";
#elif defined(__aarch64__)
  const char* arch = "aarch64";
#else
  const char* arch = "unknown";
#endif
  return {"linux", arch};
}

void install_panic_hook() {
  static std::once_flag once;
  // Installing twice would save on_terminate as its own previous handler, and it would then call
  // itself without end.
  std::call_once(once, [] { previous_handler = std::set_terminate(on_terminate); });
}

void fatal(std::string_view message, std::source_location where) {
  record(message, where);
  // People get what failed; the source location is for the crash log only.
  std::fprintf(stderr, "sonvel: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  // Ends the process without running destructors or exit handlers, which could fail in a broken
  // state; hence the explicit flush above.
  std::_Exit(101);
}

std::string thread_name() {
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0')
    return "unnamed";
  return name;
}

std::string current_exception_message() {
  try {
    // Rethrows the current exception so the catch clauses can sort it by type; call this only
    // while an exception is being handled.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "<non-string panic payload>";
  } catch (...) {
    return "<non-string panic payload>";
  }
}

}  // namespace crash
