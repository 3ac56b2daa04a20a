// Rewriting a stored meeting's folder after its title or project changed:
// images and "workflows.md" move from the previous folder first.
#include "meeting_files.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "storage/capture_files.hpp"
#include "storage/meeting_folders.hpp"

namespace store {
namespace fs = std::filesystem;

namespace detail {

std::string path_text(const fs::path& path) { return core::text::lossy_utf8(path.native()); }

namespace {

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return a.lexically_normal() == b.lexically_normal();
}

// Moves a file of the old folder to the same relative place in the new one,
// unless it is missing, unsafe, or something already lies at the target.
void carry(const fs::path& old_dir, const fs::path& new_dir, std::string_view rel_path) {
  auto from = image_path(old_dir, rel_path);
  auto to = image_path(new_dir, rel_path);
  if (!from || !to) return;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(*from, ec)) || fs::exists(fs::symlink_status(*to, ec)))
    return;
  if (auto moved = capture::move_file(*from, *to); !moved)
    core::log::line("store", "could not move " + std::string(rel_path) + ": " + moved.error());
}

}  // namespace

Result<fs::path> relocate_and_write(Database& db, const FullMeeting& meeting, const fs::path& save_root) {
  if (meeting.dir_path && !meeting.dir_path->empty()) {
    fs::path old_dir(*meeting.dir_path);
    fs::path new_dir = meeting_dir(db, meeting, save_root);
    std::error_code ec;
    if (old_dir.is_absolute() && fs::is_directory(old_dir, ec) && !same_folder(old_dir, new_dir)) {
      for (const auto& image : meeting.images) carry(old_dir, new_dir, image.rel_path);
      carry(old_dir, new_dir, "workflows.md");
    }
  }
  return write_files(db, meeting, save_root);
}

}  // namespace detail

}  // namespace store
