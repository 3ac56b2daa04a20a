// A stand-in for the outside program sonvel-llm, for tests: speaks its JSON
// lines protocol. Behaviour comes from the model file and the prompt:
//   model file text "fail-load" -> load fails with "bad model file";
//   "fail-load-quiet" -> load fails without an error text.
//   prompt "crash" -> exits without answering; "crash-once" does so only
//   while the file named by SONVEL_FAKE_LLM_MARK does not exist (creating it);
//   "nocontent" -> ok without content; "noerror" -> not ok without error;
//   "hang" -> never answers; "pid" -> answers the process id.
//   generate_stream sends one delta per word ("w "), then done; prompt words
//   "blank" add a blank line, "slow" waits 100 ms per piece, "hang" stops
//   answering, "die" exits, "streamerror" sends an error line, "badline"
//   sends a line that is not JSON.
// Every request is appended to SONVEL_FAKE_LLM_LOG as "<pid> <op> <model>".
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "core/json.hpp"

namespace {

std::string model;

void say(const Json& j) { std::cout << j.dump() << "\n" << std::flush; }

void log_request(const std::string& op) {
  if (const char* path = std::getenv("SONVEL_FAKE_LLM_LOG"))
    std::ofstream(path, std::ios::app) << ::getpid() << " " << op << " " << model << "\n";
}

[[noreturn]] void hang() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
}

void stream(const std::string& user) {
  std::istringstream in(user);
  for (std::string word; in >> word;) {
    if (word == "hang") hang();
    if (word == "die") std::exit(4);
    if (word == "streamerror") return say(Json{{"error", "stream broke"}, {"delta", "ignored"}});
    if (word == "badline") {
      std::cout << "not json\n" << std::flush;
      continue;
    }
    if (word == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(100));
    say(Json{{"delta", word + " "}});
    if (word == "blank") std::cout << "\n   \n" << std::flush;
  }
  say(Json{{"done", true}});
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    auto request = core::json::parse(line);
    if (!request) return 2;
    const std::string op = (*request)["op"];
    if (op == "load") {
      std::filesystem::path path = (*request)["model_path"].get<std::string>();
      model = path.filename().string();
      log_request(op);
      std::ifstream file(path);
      std::string text((std::istreambuf_iterator<char>(file)), {});
      if (text.starts_with("fail-load-quiet")) say(Json{{"ok", false}});
      else if (text.starts_with("fail-load")) say(Json{{"ok", false}, {"error", "bad model file"}});
      else say(Json{{"ok", true}});
      continue;
    }
    log_request(op);
    const std::string user = (*request)["user"];
    if (op == "generate_stream") {
      stream(user);
      continue;
    }
    if (user == "crash") return 3;
    if (user == "crash-once") {
      const char* mark = std::getenv("SONVEL_FAKE_LLM_MARK");
      if (mark && !std::filesystem::exists(mark)) {
        std::ofstream(mark) << "crashed";
        return 3;
      }
    }
    if (user == "hang") hang();
    if (user == "nocontent") say(Json{{"ok", true}});
    else if (user == "noerror") say(Json{{"ok", false}});
    else if (user == "pid") say(Json{{"ok", true}, {"content", std::to_string(::getpid())}});
    else
      say(Json{{"ok", true},
               {"content", model + ": " + user + " (max " + std::to_string((*request)["max_tokens"].get<int>()) +
                               ", t " + (*request)["temperature"].dump() + ", sys " +
                               (*request)["system"].get<std::string>() + ")"}});
  }
  return 0;
}
