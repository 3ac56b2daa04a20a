// The browser sign-in commands: the loopback listener (OauthState, a state
// of its own) and the Microsoft token request, sent only to the build's
// token address prefix.
#pragma once
#include "commands/registry.hpp"

namespace commands {

void register_sign_in_commands(CommandTable& table);

}  // namespace commands
