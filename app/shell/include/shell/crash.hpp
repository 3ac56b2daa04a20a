// The crash log: one line per fatal error or escaped exception in
// "crash.log" of the data folder (rotated to "crash.log.1" past 65536
// bytes), read back for the UI's error reports. Writing is lock-free: each
// line is one append. Any thread may call every function here.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace crash {

struct CrashEntry {
  std::uint64_t ts = 0;
  std::string line;
  Json to_json() const { return Json{{"ts", ts}, {"line", line}}; }
};

// "[ts] panic: message at location (thread name)"; line breaks in the
// message become " ⏎ ".
std::string crash_line(std::uint64_t ts, std::string_view message, std::string_view location,
                       std::string_view thread);

// Set once (setup step 2); later calls are ignored.
void set_log_dir(const std::filesystem::path& dir);
// LOG_DIR, else the SONVEL_DATA_DIR override, else none.
std::optional<std::filesystem::path> log_dir();

// Appends one line for a failure at `location` ("file:line"). Never fails.
void record(std::string_view message, std::string_view location);
void record(std::string_view message, std::source_location where = std::source_location::current());

// Appends "[ts] message": an event worth keeping that is not a failure
// (a recording recovered at start). Never fails.
void note(std::string_view message);

// Records older than the last 20 with ts > after are dropped; oldest first.
std::vector<CrashEntry> crash_reports_since(std::uint64_t after);

// (operating system, processor) of this build.
std::pair<std::string, std::string> build_target();

// Terminate handler: records the escaping exception, then calls the handler
// it replaced. Install first thing in main.
void install_panic_hook();

// Records the message with its source location, prints only the message on
// stderr and ends the process (status 101).
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// The calling thread's name, "unnamed" when it has none.
std::string thread_name();

// Message of the exception being handled: what() of a std::exception, the
// text of a thrown string, else "<non-string panic payload>".
std::string current_exception_message();

}  // namespace crash
