// Lookup of helper programs: beside the running executable, then in the
// install prefix's libexec folder (core::process::helper_locations), the
// latter only while nobody but root or this user can change its path.
// Never fails; any thread.
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace sidecar {

// The executable's folder joined with `name`; not checked for existence.
std::optional<std::filesystem::path> bundled_path(std::string_view name);

// The first helper location where something exists, else none.
std::optional<std::filesystem::path> resolve(std::string_view name);

}  // namespace sidecar
