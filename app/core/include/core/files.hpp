// Whole-file writes and private folders: the one way the app puts a file on
// disk where someone else may have planted a link.
//
//   TRY_VOID(core::create_folders_inside(save_root, meeting_dir));
//   TRY_VOID(core::write_file_whole(meeting_dir / "notes.md", text));
//
// Every file is created 0600 and every folder 0700: meeting notes are the
// user's alone. Any thread may call these.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace core {

inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateFolderMode = 0700;

// Writes `content` to a new file in `target`'s folder under an unpredictable
// name (created exclusively, never through a link) and syncs it; returns its
// path. The caller renames it over `target` or removes it.
[[nodiscard]] Result<std::filesystem::path> stage_file(const std::filesystem::path& target,
                                                       std::string_view content);

// Replaces `target` whole: a reader sees the old content or the new one. A
// link at `target` is replaced, never followed.
[[nodiscard]] Status write_file_whole(const std::filesystem::path& target, std::string_view content);

// Creates `folder` and its missing parents, each 0700.
[[nodiscard]] Status create_private_folders(const std::filesystem::path& folder);

// Creates `folder` (below `root`, both 0700 when new) and checks that every
// existing step resolves inside `root`: a planted link out of it is refused
// with "<folder> leaves <root>". A root that other users can write to is
// tightened when it is ours and refused when it is not.
[[nodiscard]] Status create_folders_inside(const std::filesystem::path& root, const std::filesystem::path& folder);

// Replaces `root` / `rel` whole like write_file_whole, reaching it step by
// step from `root` without following a link on the way (missing folders are
// made 0700): a folder swapped for a link after a check is not written
// through. `rel` is relative and holds no "..".
[[nodiscard]] Status write_file_beneath(const std::filesystem::path& root, const std::filesystem::path& rel,
                                        std::string_view content);

}  // namespace core
