// Builds the application context on a named thread with an 8 MiB stack (the
// embedded tables and the configuration are large) and waits for it. A
// failure inside that thread ends the process with status 101; a thread that
// cannot be created is a fatal error.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"

namespace host {

inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// Runs `build` on the context thread. Returns only when it succeeded.
void build_context_or_exit(const std::function<Status()>& build);

}  // namespace host
