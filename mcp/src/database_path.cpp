// The database location rule, shared in spirit with the application's own
// data-folder rule: the server must read the very file the app writes.
#include "mcp/database_path.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/text.hpp"

#ifndef SONVEL_BUNDLE_ID
#error "SONVEL_BUNDLE_ID must name the bundle identifier"
#endif

namespace mcp {
namespace {

// Resolves the database file's path from environment values read through a lookup function, so the
// rule itself never touches the process environment. The first usable setting wins, and later ones
// are not consulted. Only the real lookup knows the password database, which this helper queries
// for the current user's home folder.
std::optional<std::string> home_from_passwd() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system names no limit, hence the fixed size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || !*found->pw_dir)
    return std::nullopt;
  return std::string(found->pw_dir);
}

std::optional<std::string> non_empty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (name == "HOME" && (!value || !*value)) return home_from_passwd();
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

Result<std::string> database_path(const EnvLookup& env) {
  for (const char* name : {"SONVEL_DB", "QORM_DB"}) {
    auto value = env(name);
    // An empty value is returned as it is; ReadOnlyDatabase::open then refuses it.
    if (value && core::text::is_valid_utf8(*value)) return *value;
  }
  if (auto data_dir = non_empty(env("SONVEL_DATA_DIR"))) return *data_dir + "/sonvel.db";

  std::string data_home;
  // A relative XDG_DATA_HOME is ignored and HOME is tried instead.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && xdg->starts_with('/')) {
    data_home = *xdg;
  } else if (auto home = non_empty(env("HOME"))) {
    data_home = *home + "/.local/share";
  } else {
    return core::fail("no home folder");
  }
  return data_home + "/" SONVEL_BUNDLE_ID "/sonvel.db";
}

}  // namespace mcp
