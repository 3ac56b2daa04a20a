// First start after the sibling application: its data folder (the XDG data
// folder of the sibling's bundle identifier) becomes ours, its "qorm.db"
// our "sonvel.db", and its web storage ("webview/data", "webview/cache")
// moves beside ours so the pages keep their local settings.
//
// Runs once per start, before the window exists (the window's web storage
// would make our folder non-empty and block the adoption for good) and
// before the database is opened; only without SONVEL_DATA_DIR.
//
// The user's data is never hidden: where a rename fails (another file
// system, say) the database is copied with its -wal and -shm files and the
// copy must open; where that fails too the sibling's folder stays as it was
// and the adoption is tried again at each start while our database holds no
// meeting. Messages go to stderr ("[migrate] ..."), failures also to the
// crash log.
#pragma once
#include <filesystem>
#include <functional>
#include <system_error>

namespace migrate {

// The file operations the migration uses, so tests can make them fail.
struct FileOps {
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> copy_file;
};
FileOps system_file_ops();

// The sibling's data folder beside `data_dir`.
std::filesystem::path sibling_dir(const std::filesystem::path& data_dir);

void migrate_from_qorm(const std::filesystem::path& data_dir, const FileOps& ops = system_file_ops());

}  // namespace migrate
