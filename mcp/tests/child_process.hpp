// Runs sonvel-mcp as the tests need it: a chosen environment (nothing is
// inherited), standard output and error captured whole. ChildProcess is for
// a run the test watches while it lasts, or whose input sits in a file.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace mcp_test {

struct Finished {
  std::string out;
  std::string err;
  int exit_status = -1;  // -1 when killed or not exited normally
};

// Standard input read from a file the test made (for inputs too large to
// hold in memory: a spawned child's peak memory counts the parent's).
struct InputFile {
  std::filesystem::path path;
};

class ChildProcess {
 public:
  // Starts the program with stdin read from `input`. Output goes to files in
  // `work_dir` until finish().
  ChildProcess(const std::string& program, const std::vector<std::string>& env,
               const std::string& input, const std::filesystem::path& work_dir);
  ~ChildProcess();

  ChildProcess(const std::string& program, const std::vector<std::string>& env, const InputFile& input,
               const std::filesystem::path& work_dir);

  bool running();
  // Waits (killing it after `limit`) and collects the output.
  Finished finish(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  void spawn(const std::string& program, const std::vector<std::string>& env, const std::filesystem::path& input);
  void reaped(int status);

  pid_t pid_ = -1;
  int exit_status_ = -1;
  std::filesystem::path dir_;
};

// One whole session: `input` written, the output kept until the program ends.
Finished run(const std::vector<std::string>& env, const std::string& input);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace mcp_test
