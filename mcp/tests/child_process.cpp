// Test helper: spawning sonvel-mcp with files for its standard streams.
#include "child_process.hpp"

#include "core/process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace mcp_test {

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

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& env,
                           const std::string& input, const std::filesystem::path& work_dir)
    : dir_(work_dir) {
  std::filesystem::create_directories(dir_);
  write_file(dir_ / "stdin", input);
  spawn(program, env, dir_ / "stdin");
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& env,
                           const InputFile& input, const std::filesystem::path& work_dir)
    : dir_(work_dir) {
  std::filesystem::create_directories(dir_);
  spawn(program, env, input.path);
}

void ChildProcess::spawn(const std::string& program, const std::vector<std::string>& env,
                         const std::filesystem::path& input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "stdout").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
  std::vector<char*> envp;
  for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("spawn " + program + " failed");
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void ChildProcess::reaped(int status) {
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pid_ = -1;
}

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == 0) return true;
  reaped(status);
  return false;
}

Finished ChildProcess::finish(std::chrono::milliseconds limit) {
  Finished done;
  if (pid_ > 0) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t got;
    while ((got = waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (got == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      exit_status_ = -1;
      pid_ = -1;
    } else {
      reaped(status);
    }
  }
  done.exit_status = exit_status_;
  done.out = read_file(dir_ / "stdout");
  done.err = read_file(dir_ / "stderr");
  return done;
}

Finished run(const std::vector<std::string>& env, const std::string& input) {
  core::process::Spec spec{.program = SONVEL_MCP_PROGRAM,
                           .stderr_route = core::process::Route::Pipe,
                           .environment = env};
  Finished done;
  auto ran = core::process::run(std::move(spec), input, std::chrono::seconds(30));
  if (!ran) {
    done.err = ran.error();
    return done;
  }
  done.exit_status = ran->timed_out || ran->exit_status >= 128 ? -1 : ran->exit_status;
  done.out = std::move(ran->out);
  done.err = std::move(ran->err);
  return done;
}

}  // namespace mcp_test
