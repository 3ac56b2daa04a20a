// Rewriting a stored meeting's folder after its title or project changed.
// A previous folder that holds only what Sonvel last wrote there is renamed
// to the new name; one the user changed or added to stays where it is, and
// only the images and "workflows.md" move from it.
#include "meeting_files.hpp"

#include <fstream>
#include <set>

#include "core/files.hpp"
#include "core/fs_path.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "storage/capture_files.hpp"
#include "storage/meeting_folders.hpp"
#include "storage/workflows.hpp"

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
  if (auto moved = move_file(*from, *to); !moved)
    core::log::line("store", "could not move " + std::string(rel_path) + ": " + moved.error());
}

// A plain file (no link) whose bytes are exactly `expected`.
bool holds_exactly(const fs::path& file, std::string_view expected) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return false;
  if (fs::file_size(file, ec) != expected.size() || ec) return false;
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes == expected;
}

// The "images" folder holds plain files the meeting lists and folders on
// the way to them, nothing else.
bool images_are_ours(const fs::path& images, const FullMeeting& previous, const FullMeeting& meeting) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(images, ec))) return false;
  std::set<fs::path> listed;
  for (const auto* m : {&previous, &meeting})
    for (const auto& image : m->images) listed.insert(fs::path(image.rel_path).lexically_normal());
  const fs::path folder = images.parent_path();
  for (fs::recursive_directory_iterator it(images, ec), end; !ec && it != end; it.increment(ec)) {
    auto status = it->symlink_status(ec);
    if (ec || fs::is_symlink(status)) return false;
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status) || !listed.contains(it->path().lexically_relative(folder))) return false;
  }
  return !ec;
}

// True when every entry of `old_dir` is a file Sonvel wrote for `previous`
// (the meeting as it was at the last write) and still holds what was
// written: the three Markdown files, "workflows.md" and the images.
bool holds_only_our_files(Database& db, const fs::path& old_dir, const FullMeeting& previous,
                          const FullMeeting& meeting) {
  std::error_code ec;
  for (fs::directory_iterator it(old_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().native();
    bool ours = false;
    if (name == "transcript.md") ours = !previous.transcript_unreadable && holds_exactly(it->path(), transcript_markdown(previous));
    else if (name == "summary.md") ours = holds_exactly(it->path(), summary_markdown(previous));
    else if (name == "notes.md") ours = holds_exactly(it->path(), notes_markdown(previous));
    else if (name == "images") ours = images_are_ours(it->path(), previous, meeting);
    else if (name == "workflows.md") {
      auto expected = workflows_markdown(db, meeting.id);
      ours = expected && *expected && holds_exactly(it->path(), **expected);
    }
    if (!ours) return false;
  }
  return !ec;
}

// Renames the whole previous folder when it is ours alone, lies inside the
// save root, and nothing is at the new name yet. False: nothing was moved.
bool move_whole_folder(Database& db, const fs::path& old_dir, const fs::path& new_dir, const fs::path& save_root,
                       const FullMeeting& previous, const FullMeeting& meeting) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(old_dir, ec))) return false;
  if (fs::exists(fs::symlink_status(new_dir, ec))) return false;
  auto root = fs::weakly_canonical(save_root, ec);
  if (ec) return false;
  auto old_real = fs::weakly_canonical(old_dir, ec);
  if (ec || !core::is_below(old_real, root)) return false;
  if (!holds_only_our_files(db, old_dir, previous, meeting)) return false;
  if (!core::create_folders_inside(save_root, new_dir.parent_path())) return false;
  fs::rename(old_dir, new_dir, ec);
  if (ec) core::log::line("store", "could not move the meeting folder: " + ec.message());
  return !ec;
}

}  // namespace

Result<fs::path> relocate_and_write(Database& db, const FullMeeting& meeting, const fs::path& save_root,
                                    const std::optional<FullMeeting>& previous) {
  if (meeting.dir_path && !meeting.dir_path->empty()) {
    fs::path old_dir(*meeting.dir_path);
    fs::path new_dir = meeting_dir(db, meeting, save_root);
    std::error_code ec;
    if (old_dir.is_absolute() && fs::is_directory(old_dir, ec) && !same_folder(old_dir, new_dir)) {
      const bool moved = previous && move_whole_folder(db, old_dir, new_dir, save_root, *previous, meeting);
      if (!moved) {
        for (const auto& image : meeting.images) carry(old_dir, new_dir, image.rel_path);
        carry(old_dir, new_dir, "workflows.md");
      }
    }
  }
  return write_files(db, meeting, save_root);
}

}  // namespace detail

}  // namespace store
