// Routing of global-shortcut presses to the copilot or to dictation.
#include "shell/global_shortcut.hpp"

#include <thread>

#include "commands/dictation_commands.hpp"
#include "commands/threads.hpp"
#include "core/log.hpp"

namespace shell {

void on_global_shortcut(commands::AppContext& app, const shortcuts::Accelerator& pressed) {
  // Decided here, on the main thread, where the registrations live.
  if (copilot::is_our_shortcut(app, pressed)) {
    // A thread that cannot start loses this press, not the app.
    if (auto started = commands::spawn_detached(app, [&app] { copilot::toggle(app); }); !started)
      core::log::line("copilot: ", started.error());
    return;
  }
  commands::run_detached(app, dictation::toggle);
}

}  // namespace shell
