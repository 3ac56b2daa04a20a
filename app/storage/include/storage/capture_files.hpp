// Moving capture files (screenshots) into a meeting folder.
#pragma once
#include <filesystem>

#include "core/result.hpp"

namespace store {

// Creates the destination's folder, then renames; when renaming fails (e.g.
// across file systems) copies and removes the source (a failed removal is
// ignored). Error: the system's text of the folder creation or the copy.
[[nodiscard]] Status move_file(const std::filesystem::path& source,
                               const std::filesystem::path& destination);

}  // namespace store
