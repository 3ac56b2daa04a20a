// store::move_file: rename with a copy fallback.
#include "storage/capture_files.hpp"

#include <system_error>

#include "core/files.hpp"

namespace store {

// Moves a file by renaming it, and when that fails, as it does between file systems, by copying
// over the destination; missing parent folders are made first, as neither step creates them.
Status move_file(const std::filesystem::path& source, const std::filesystem::path& destination) {
  namespace fs = std::filesystem;
  if (destination.has_parent_path()) TRY_VOID(core::create_private_folders(destination.parent_path()));
  std::error_code ec;
  fs::rename(source, destination, ec);
  if (!ec) return {};
  ec.clear();
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
  if (ec) return core::fail(ec.message());
  fs::remove(source, ec);
  return {};
}

}  // namespace store
