// The one handler of global-shortcut presses: the copilot's shortcut toggles
// the copilot window, any other registered one toggles dictation. It runs on
// the main thread; the toggle runs on a thread of its own.
#pragma once
#include "commands/app_context.hpp"
#include "core/shortcuts.hpp"

namespace copilot {
// Whether `pressed` is the copilot's registered shortcut.
bool is_our_shortcut(commands::AppContext& app, const shortcuts::Accelerator& pressed);
// Shows or hides the copilot window (a thread of its own; may wait).
void toggle(commands::AppContext& app);
}  // namespace copilot

namespace shell {

void on_global_shortcut(commands::AppContext& app, const shortcuts::Accelerator& pressed);

}  // namespace shell
