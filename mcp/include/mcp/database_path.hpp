// Where the MCP server finds the application's database:
//   SONVEL_DB, else QORM_DB (each only when its value is valid UTF-8; an
//   empty value still counts as set), else "sonvel.db" in the application
//   data folder: SONVEL_DATA_DIR when set and not empty, else the XDG data
//   folder ($XDG_DATA_HOME when absolute, else $HOME/.local/share) joined
//   with the bundle identifier.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace mcp {

// Raw value of an environment variable, nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment; HOME falls back to the password database.
EnvLookup process_environment();

// Error when no folder can be determined (no home folder at all).
[[nodiscard]] Result<std::string> database_path(const EnvLookup& env);

}  // namespace mcp
