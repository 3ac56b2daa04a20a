// Writing a stored meeting's folder when the folder may have moved since the
// last write (title or project changed): a previous folder holding only our
// own files is renamed; otherwise its images and "workflows.md" are carried
// over first, so links keep working.
#pragma once
#include <filesystem>
#include <optional>

#include "core/result.hpp"
#include "storage/database.hpp"
#include "storage/meeting_records.hpp"

namespace store::detail {

// `meeting.dir_path` must be the folder recorded in the row (or none).
// `previous` is the meeting as its files were last written (none: unknown);
// only with it can the whole folder move. Answers the folder written; the
// caller stores it in `dir_path`.
[[nodiscard]] Result<std::filesystem::path> relocate_and_write(Database& db, const FullMeeting& meeting,
                                                               const std::filesystem::path& save_root,
                                                               const std::optional<FullMeeting>& previous);

// dir_path as stored: the path as text, invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

}  // namespace store::detail
