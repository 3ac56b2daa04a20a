// Test helper: sonvel-mcp through core::process::run.
#include "child_process.hpp"

#include <fstream>
#include <sstream>

#include "core/process.hpp"

namespace mcp_test {

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

namespace {

Finished run_spec(core::process::Spec spec, const std::string& input) {
  spec.program = SONVEL_MCP_PROGRAM;
  spec.stderr_route = core::process::Route::Pipe;
  Finished done;
  auto ran = core::process::run(std::move(spec), input, std::chrono::seconds(30));
  if (!ran) {
    // When the program could not be run, exit_status keeps its default of -1 and the reason goes
    // into err, so a test expecting empty err shows it.
    done.err = ran.error();
    return done;
  }
  // A timeout, or a status of 128 or more (a death by signal comes back as 128 plus its number),
  // becomes -1; a status such as 1 passes through unchanged.
  done.exit_status = ran->timed_out || ran->exit_status >= 128 ? -1 : ran->exit_status;
  done.out = std::move(ran->out);
  done.err = std::move(ran->err);
  return done;
}

}  // namespace

Finished run(const std::vector<std::string>& env, const std::string& input) {
  return run_spec({.environment = env}, input);
}

Finished run(const std::vector<std::string>& env, const InputFile& input) {
  return run_spec({.stdin_route = core::process::Route::File, .stdin_file = input.path, .environment = env}, "");
}

}  // namespace mcp_test
