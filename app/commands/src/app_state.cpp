// The save root rule of AppState.
#include "commands/app_state.hpp"

#include "storage/settings.hpp"

namespace commands {

std::filesystem::path AppState::save_root(store::Database& connection) const {
  auto folder = store::get_setting(connection, "save_folder");
  if (folder && !folder->empty()) return std::filesystem::path(*folder);
  return base_dir / "Sonvel Meetings";
}

}  // namespace commands
