// sonvel-ipc NAME ['JSON']: runs the setup in the data folder (SONVEL_DATA_DIR)
// and calls one command, printing its JSON answer, or its error text on stderr
// with exit status 1. For tests and debugging.
#include <cstdio>
#include <iostream>

#include "commands/app_context.hpp"
#include "shell/app_commands.hpp"
#include "shell/crash.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup.hpp"

int main(int argc, char** argv) {
  crash::install_panic_hook();
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: sonvel-ipc NAME ['JSON arguments']\n";
    return 2;
  }
  commands::AppContext app;
  if (auto ready = shell::setup(app); !ready) crash::fatal(ready.error());

  shell::Dispatcher dispatcher(app);
  shell::register_own_commands(dispatcher);
  shell::Answer answer = dispatcher.call_text(argv[1], argc == 3 ? argv[2] : "{}");
  dispatcher.shutdown();
  if (answer.ok) {
    std::cout << answer.value.dump() << "\n";
    return 0;
  }
  std::cerr << (answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump()) << "\n";
  return 1;
}
