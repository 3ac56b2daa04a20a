// Runs a program with arguments and extra environment, capturing stdout and
// stderr (test helper; no shell involved).
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

extern char** environ;

struct ProcessResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string drain(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// `input` goes to the program's stdin (small texts: it is written whole
// before the outputs are read).
inline ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env_add,
                                 const std::string& input = "") {
  int out[2], err[2], in[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& add : env_add)
      if (entry.substr(0, entry.find('=') + 1) == add.substr(0, add.find('=') + 1)) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& add : env_add) env.push_back(add);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid;
  ProcessResult result;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  ::close(in[0]);
  if (rc == 0 && !input.empty()) (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    result.err = std::strerror(rc);
    return result;
  }
  // Outputs here are small; reading one pipe after the other cannot block the child.
  result.out = drain(out[0]);
  result.err = drain(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}
