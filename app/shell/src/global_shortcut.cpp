// Routing of global-shortcut presses to the copilot or to dictation.
#include "shell/global_shortcut.hpp"

#include <thread>

#include "commands/dictation_commands.hpp"

namespace shell {

void on_global_shortcut(commands::AppContext& app, const shortcuts::Accelerator& pressed) {
  // Decided here, on the main thread, where the registrations live.
  if (copilot::is_our_shortcut(app, pressed)) {
    std::thread([&app] { copilot::toggle(app); }).detach();
    return;
  }
  commands::run_detached(app, dictation::toggle);
}

}  // namespace shell
