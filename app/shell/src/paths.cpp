// The data folder: the SONVEL_DATA_DIR override or the XDG data folder of the
// bundle identifier.
#include "shell/paths.hpp"

#include <cstdlib>
#include <system_error>

#include "core/files.hpp"

namespace paths {

const char* bundle_id() { return SONVEL_BUNDLE_ID; }

std::optional<std::filesystem::path> data_dir_override() {
  const char* value = std::getenv("SONVEL_DATA_DIR");
  if (!value || !*value) return std::nullopt;
  std::filesystem::path dir(value);
  (void)core::create_private_folders(dir);
  return dir;
}

Result<std::filesystem::path> app_data_dir() {
  if (auto dir = data_dir_override()) return *dir;
  // XDG: a relative XDG_DATA_HOME is invalid and ignored.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / bundle_id();
  const char* home = std::getenv("HOME");
  if (!home || !*home) return core::fail("no data folder: neither XDG_DATA_HOME nor HOME is set");
  return std::filesystem::path(home) / ".local" / "share" / bundle_id();
}

}  // namespace paths
