// Lookup of helper programs: beside the running executable first, then at
// the path where the build placed them. Never fails; any thread.
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace sidecar {

// The executable's folder joined with `name`; not checked for existence.
std::optional<std::filesystem::path> bundled_path(std::string_view name);

// The bundled path when something exists there, else `build_time_path`
// when it is not empty and exists, else none.
std::optional<std::filesystem::path> resolve(std::string_view name,
                                             const std::filesystem::path& build_time_path);

}  // namespace sidecar
