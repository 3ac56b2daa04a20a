// sonvel-apple-llm: the on-device language model behind a JSON-lines
// protocol on stdin/stdout. No arguments; ends with status 0 at end of input.
#include <csignal>

#include "backend.hpp"
#include "protocol.hpp"

int main() {
  // A client that went away is an ordinary end, not a crash.
  std::signal(SIGPIPE, SIG_IGN);
  auto backend = apple_llm_helper::make_backend();
  return apple_llm_helper::run(*backend);
}
