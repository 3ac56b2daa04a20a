// Helper program lookup: beside the executable, then the install prefix's
// libexec folder.
#include "shell/sidecar.hpp"

#include <system_error>

#include "core/process.hpp"

namespace sidecar {

std::optional<std::filesystem::path> bundled_path(std::string_view name) {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path() / name;
}

std::optional<std::filesystem::path> resolve(std::string_view name) { return core::process::find_helper(name); }

}  // namespace sidecar
