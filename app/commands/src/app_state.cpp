// The save root rule of AppState.
#include "commands/app_state.hpp"

#include "storage/meetings.hpp"

namespace commands {

std::filesystem::path AppState::save_root(store::Database& connection) const {
  return store::save_root(connection, base_dir, data_dir);
}

}  // namespace commands
