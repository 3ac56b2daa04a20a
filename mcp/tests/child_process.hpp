// Runs sonvel-mcp as the tests need it: a chosen environment (nothing is
// inherited), standard output and error captured whole.
#pragma once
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

// One whole session: `input` written, the output kept until the program
// ends (killed after 30 s).
Finished run(const std::vector<std::string>& env, const std::string& input);
Finished run(const std::vector<std::string>& env, const InputFile& input);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace mcp_test
