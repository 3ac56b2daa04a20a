// Helper program lookup (beside the executable, then the build-time path).
#include "shell/sidecar.hpp"

#include <system_error>

namespace sidecar {
namespace {

bool present(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error) && !error;
}

}  // namespace

std::optional<std::filesystem::path> bundled_path(std::string_view name) {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path() / name;
}

std::optional<std::filesystem::path> resolve(std::string_view name,
                                             const std::filesystem::path& build_time_path) {
  if (auto beside = bundled_path(name); beside && present(*beside)) return beside;
  if (!build_time_path.empty() && present(build_time_path)) return build_time_path;
  return std::nullopt;
}

}  // namespace sidecar
