// Registration of the application's own commands that need no display:
// crash records, build target, close-to-tray and detection switches, audio
// import cancel, the watch-inbox stub, the save folder, the app icon status
// and the keychain. The desktop layer registers the window, tray, icon and
// picker commands itself.
#pragma once
#include "commands/registry.hpp"

namespace shell {

class Dispatcher;

void register_app_commands(commands::CommandTable& table);

// Every command group whose handlers exist, in one call (the desktop program
// and sonvel-ipc use the same set).
void register_own_commands(Dispatcher& dispatcher);

}  // namespace shell
