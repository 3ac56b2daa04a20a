// The copilot has no shortcut of its own yet: every press is dictation's.
#include "shell/global_shortcut.hpp"

namespace copilot {

bool is_our_shortcut(commands::AppContext&, const shortcuts::Accelerator&) { return false; }
void toggle(commands::AppContext&) {}

}  // namespace copilot
