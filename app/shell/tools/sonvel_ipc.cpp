// sonvel-ipc NAME ['JSON']: runs the setup in the data folder (SONVEL_DATA_DIR)
// and calls one command, printing its JSON answer, or its error text on stderr
// with exit status 1. For tests and debugging. `--help` lists the commands
// with their argument keys from the catalogue; `NAME --help` shows one.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <sstream>

#include "catalogue.hpp"
#include "commands/app_context.hpp"
#include "commands/export_commands.hpp"
#include "commands/recording_commands.hpp"
#include "shell/app_commands.hpp"
#include "shell/crash.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup.hpp"

namespace {

constexpr const char* kUsage =
    "usage: sonvel-ipc NAME ['JSON arguments']   call one command\n"
    "       sonvel-ipc NAME --help               its arguments\n"
    "       sonvel-ipc --help                    every command\n"
    "The data folder is SONVEL_DATA_DIR, else the app's own. Commands whose\n"
    "state lives in the running app are called through its browser host.\n"
    "export_meeting_file saves to SONVEL_IPC_SAVE_AS: a file, or a folder for\n"
    "the proposed name; empty cancels.\n"
    "secret_set takes '{\"service\", \"account\"}' and reads the secret from\n"
    "standard input (one trailing line break dropped), so it never shows in\n"
    "the process list or the shell's history.\n";

// `{"key": kind, "key?": kind}` as the pages send them.
std::string arguments_text(const Json& command) {
  std::ostringstream out;
  out << "{";
  bool first = true;
  for (const auto& arg : command.value("args", Json::array())) {
    out << (first ? "" : ", ") << '"' << arg.value("key", "") << (arg.value("optional", false) ? "?" : "") << "\": "
        << arg.value("kind", "");
    first = false;
  }
  out << "}";
  return out.str();
}

std::string command_list(const Json& catalogue) {
  std::ostringstream out;
  std::string group;
  for (const auto& command : catalogue) {
    if (command.value("group", "") != group) {
      group = command.value("group", "");
      out << "\n" << group << ":\n";
    }
    out << "  " << command.value("name", "") << " " << arguments_text(command) << "\n";
  }
  return out.str();
}

// 0 with the command's text on stdout, 1 when there is no such command.
int command_help(const Json& catalogue, std::string_view name) {
  for (const auto& command : catalogue) {
    if (command.value("name", "") != name) continue;
    std::cout << "sonvel-ipc " << name << " '" << arguments_text(command) << "'\n"
              << "group: " << command.value("group", "")
              << (command.value("async", false) ? "; answers when its work is done\n" : "\n");
    return 0;
  }
  std::cerr << "no command " << name << "; sonvel-ipc --help lists them\n";
  return 1;
}

// The arguments as given, with the secret of secret_set read from stdin: a
// secret on the command line is visible to every user in the process list.
core::Result<std::string> arguments(std::string_view name, std::string_view given) {
  if (name != "secret_set") return std::string(given);
  auto args = core::json::parse(given);
  if (!args || !args->is_object()) return std::string(given);  // the dispatcher says what is wrong
  if (args->contains("value"))
    return core::fail("secret_set reads the secret from standard input, not from the arguments");
  std::string secret{std::istreambuf_iterator<char>(std::cin), {}};
  if (secret.ends_with("\n")) secret.pop_back();
  if (secret.ends_with("\r")) secret.pop_back();
  (*args)["value"] = std::move(secret);
  return args->dump();
}

}  // namespace

int main(int argc, char** argv) {
  crash::install_panic_hook();
  auto catalogue = core::json::parse(kCatalogue);
  if (!catalogue) crash::fatal("the built-in command list is broken: " + catalogue.error());
  std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "--help" || first == "-h") {
    std::cout << kUsage << command_list(*catalogue);
    return 0;
  }
  if (argc == 3 && (std::string_view(argv[2]) == "--help" || std::string_view(argv[2]) == "-h"))
    return command_help(*catalogue, first);
  if (argc < 2 || argc > 3) {
    std::cerr << kUsage << command_list(*catalogue);
    return 2;
  }
  commands::AppContext app;
  if (auto ready = shell::setup(app); !ready) crash::fatal(ready.error());

  // No window to ask in: exports go where SONVEL_IPC_SAVE_AS says.
  app.manage(std::make_shared<commands::SaveDialog>(commands::save_dialog_from_environment("SONVEL_IPC_SAVE_AS")));
  shell::Dispatcher dispatcher(app);
  shell::register_own_commands(dispatcher);
  auto args = arguments(argv[1], argc == 3 ? argv[2] : "{}");
  if (!args) {
    std::cerr << args.error() << "\n";
    return 1;
  }
  shell::Answer answer = dispatcher.call_text(argv[1], *args);
  dispatcher.shutdown();
  // A recording started here ends with this process; its copy stays on disk.
  commands::shutdown_recording(app);
  if (answer.ok) {
    std::cout << answer.value.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
    return 0;
  }
  std::cerr << (answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump()) << "\n";
  return 1;
}
