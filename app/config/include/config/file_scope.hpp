// Which local files a page may load: only regular files inside the allowed
// folders (application data, save folder), never through a link out of them.
#pragma once
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace config {

// Checks an absolute path asked for by a page; returns the resolved path to
// open. Refuses "..", relative paths, missing files and anything whose real
// location is outside every root.
Result<std::filesystem::path> check_local_file(std::string_view requested,
                                               std::span<const std::filesystem::path> roots);

// True when `real` (already resolved) lies inside one of the roots, each
// resolved too. For folders, which check_local_file refuses (revealing a
// meeting folder).
bool inside_roots(const std::filesystem::path& real, std::span<const std::filesystem::path> roots);

}  // namespace config
