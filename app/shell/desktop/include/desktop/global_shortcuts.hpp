// Global shortcuts on X11: a passive key grab on the root window for each
// registered combination, with and without Caps Lock and Num Lock, so the
// lock keys do not hide a press. Presses arrive on the GTK main loop; with
// detectable auto-repeat, holding the keys fires the handler once.
//
//   app.manage<shortcuts::GlobalShortcuts>(desktop::x11_shortcuts());
//
// Needs init_gtk() and a main loop installed for host::run_on_main; add()
// and remove() may be called from any thread and run their X calls there.
#pragma once
#include <memory>

#include "core/shortcuts.hpp"

namespace desktop {

std::shared_ptr<shortcuts::GlobalShortcuts> x11_shortcuts();

}  // namespace desktop
