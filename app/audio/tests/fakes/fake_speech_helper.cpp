// Test stand-in for the outside speech helpers (built as sonvel-asr and as
// sonvel-apple-asr). It appends every request line to $SONVEL_FAKE_HELPER_DIR/
// <name>.log and answers by the script <name>.script, one rule per line:
//   <op> reply <json>   the reply line as written
//   <op> blank          an empty line
//   <op> text <words>   a line that is not JSON
//   <op> echo           {"ok":true,"segments":[one segment naming the chunk]}
//   <op> hang           never answers
//   <op> exit           exits without answering
//   start exit          exits before reading anything
// A process takes an op's rules in order, then keeps repeating the last one;
// an op without rules gets {"ok":true}.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

int main(int, char** argv) {
  const std::string name = fs::path(argv[0]).filename().string();
  const char* dir_env = std::getenv("SONVEL_FAKE_HELPER_DIR");
  const fs::path dir = dir_env ? dir_env : ".";
  std::map<std::string, std::vector<std::string>> rules;
  {
    std::ifstream script(dir / (name + ".script"));
    std::string line;
    while (std::getline(script, line)) {
      const auto space = line.find(' ');
      if (space == std::string::npos) continue;
      rules[line.substr(0, space)].push_back(line.substr(space + 1));
    }
  }
  if (!rules["start"].empty() && rules["start"].front() == "exit") return 0;
  std::map<std::string, std::size_t> used;
  std::string request;
  while (std::getline(std::cin, request)) {
    {
      std::ofstream log(dir / (name + ".log"), std::ios::app);
      log << request << "\n";
    }
    auto parsed = nlohmann::json::parse(request, nullptr, false);
    const std::string op = parsed.is_object() && parsed.contains("op") ? parsed["op"].get<std::string>() : "";
    std::string rule = "reply {\"ok\":true}";
    if (auto it = rules.find(op); it != rules.end() && !it->second.empty()) {
      const std::size_t n = used[op]++;
      rule = it->second[std::min(n, it->second.size() - 1)];
    }
    if (rule == "hang") {
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (rule == "exit") return 0;
    std::string out;
    if (rule == "blank") {
      out = "";
    } else if (rule.starts_with("text ")) {
      out = rule.substr(5);
    } else if (rule.starts_with("reply ")) {
      out = rule.substr(6);
    } else if (rule == "echo") {
      const std::string pcm = parsed.value("pcm_b64", parsed.value("pcm", std::string()));
      const std::string speaker = parsed.value("speaker", parsed.value("stream", std::string("?")));
      const long long offset = parsed.value("offset_ms", 0LL);
      nlohmann::json seg = {{"t0_ms", offset}, {"t1_ms", offset + 1000}, {"text", "pcm " + std::to_string(pcm.size())},
                            {"speaker", speaker}};
      out = nlohmann::json{{"ok", true}, {"segments", nlohmann::json::array({seg})}}.dump();
    }
    std::cout << out << "\n" << std::flush;
  }
  return 0;
}
