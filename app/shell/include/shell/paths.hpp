// Where the application keeps its data. SONVEL_DATA_DIR (set and not empty)
// replaces the data folder; otherwise it is the XDG data folder named by the
// bundle identifier. Safe from any thread; nothing is cached.
#pragma once
#include <filesystem>
#include <optional>

#include "core/result.hpp"

namespace paths {

// SONVEL_DATA_DIR when set and not empty, created with its parents (a
// failure to create is ignored: later opens report it).
std::optional<std::filesystem::path> data_dir_override();

// The override, else $XDG_DATA_HOME (or ~/.local/share) / bundle id. Does
// not create the platform folder.
[[nodiscard]] Result<std::filesystem::path> app_data_dir();

// The build setting SONVEL_BUNDLE_ID.
const char* bundle_id();

}  // namespace paths
