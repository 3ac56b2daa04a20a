// The file-picker commands (`pick_import_file`, `pick_import_folder`,
// `pick_save_folder`). Their dialogs come through `Dialogs`, so the commands
// run without a display in tests; the program passes the window layer's.
// The dialogs run on the main thread (through AppContext::run_on_main) and
// the command waits for the user's choice.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/registry.hpp"
#include "core/result.hpp"
#include "desktop/app.hpp"

namespace desktop {

struct Dialogs {
  // An empty optional: the user cancelled.
  std::function<Result<std::optional<std::string>>(const std::string& title)> pick_folder;
  std::function<Result<std::optional<std::string>>(const std::string& title, const std::vector<FileFilter>& filters)>
      pick_file;
};

void register_picker_commands(commands::CommandTable& table, Dialogs dialogs);

// Dialogs for a process without a display: every pick fails with this text.
Dialogs no_dialogs(std::string reason);

}  // namespace desktop
