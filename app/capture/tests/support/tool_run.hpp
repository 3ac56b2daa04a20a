// Runs a program to its end and keeps its status, standard output and
// standard error, for tests of the helper programs and of the fakes.
//
//   auto r = run_tool(HELPER, {"extract", video, out, "3"});
//   EXPECT_EQ(r.status, 0); EXPECT_EQ(r.out, "OK 4\n");
#pragma once
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/process.hpp"

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline ToolRun run_tool(const std::filesystem::path& program, std::vector<std::string> args,
                        std::chrono::milliseconds limit = std::chrono::seconds(60), std::string input = {}) {
  char pattern[] = "/tmp/sonvel-tool-err-XXXXXX";
  const int fd = ::mkstemp(pattern);
  if (fd >= 0) ::close(fd);
  core::process::Spec spec{.program = program,
                           .args = std::move(args),
                           .stdin_route = core::process::Route::Pipe,
                           .stdout_route = core::process::Route::Pipe,
                           .stderr_route = core::process::Route::File,
                           .stderr_file = pattern};
  ToolRun result;
  auto ran = core::process::run(spec, input, limit);
  if (ran) {
    result.status = ran->timed_out ? -2 : ran->exit_status;
    result.out = std::move(ran->out);
  }
  std::ifstream err(pattern);
  result.err.assign(std::istreambuf_iterator<char>(err), {});
  std::filesystem::remove(pattern);
  return result;
}

// Runs a shell command line; true on status 0.
inline bool shell(const std::string& command) {
  return run_tool("/bin/sh", {"-c", command + " >/dev/null 2>&1"}).status == 0;
}
