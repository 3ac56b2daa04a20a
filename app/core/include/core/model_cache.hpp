// The maker's shared model folder: one folder of model files that all of the
// maker's applications use, outside each application's own data folder.
// shared_dir_adopting() gives an application's older private model files a
// name in the shared folder (a hard link, else a copy), so a file present in
// either place is found in the shared one. No state; any thread.
//
// The folder: $ZELK_SHARED_MODELS_DIR when set and not empty; else
// $XDG_DATA_HOME (when absolute) or ~/.local/share, then the maker's shared
// identifier (a build setting), then "models".
#pragma once
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace zelk_model_cache {

// The maker's shared data identifier, fixed at build time.
std::string_view shared_identifier();

// Creates the folder (and its missing ancestors, each 0700) on every call.
// Errors: "HOME not set", "shared model dir: {reason}", also when the folder
// belongs to another user or others can write it.
Result<std::filesystem::path> shared_root();

// shared_root(), then adopt_file() for every adoptable file of each older
// folder (skipping an older folder that is the shared one). Problems with an
// older folder or one file are ignored.
Result<std::filesystem::path> shared_dir_adopting(const std::vector<std::filesystem::path>& older);

// Nothing when anything exists at `destination`; else a hard link to
// `source`, else a copy (written under a temporary name and renamed, so a
// half copy never carries the final name). The error of the copy, if any.
Status adopt_file(const std::filesystem::path& source, const std::filesystem::path& destination);

// A regular file (a link to one counts) whose name is UTF-8, does not start
// with "." and does not end in ".part" or ".tmp".
bool is_adoptable(const std::filesystem::directory_entry& entry);

}  // namespace zelk_model_cache
