// Runs a program with arguments and extra environment, capturing stdout and
// stderr (test helper; no shell involved).
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "core/process.hpp"

extern char** environ;

struct ProcessResult {
  int status = -1;  // -1 when it did not start or was killed
  std::string out;
  std::string err;
};

// Our environment with each NAME=value of `env_add` replacing its NAME.
inline ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env_add,
                                 const std::string& input = "") {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& add : env_add)
      if (entry.substr(0, entry.find('=') + 1) == add.substr(0, add.find('=') + 1)) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& add : env_add) env.push_back(add);
  core::process::Spec spec{.program = argv.at(0),
                           .args = {argv.begin() + 1, argv.end()},
                           .stderr_route = core::process::Route::Pipe,
                           .environment = std::move(env)};
  ProcessResult result;
  auto ran = core::process::run(std::move(spec), input, std::chrono::minutes(2));
  if (!ran) {
    result.err = ran.error();
    return result;
  }
  result.status = ran->timed_out || ran->exit_status >= 128 ? -1 : ran->exit_status;
  result.out = std::move(ran->out);
  result.err = std::move(ran->err);
  return result;
}
