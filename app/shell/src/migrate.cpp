// Adoption of the sibling application's data: folder rename, database rename,
// the copy fall-back that keeps the user's data reachable, and the moves of
// the web storage.
#include "shell/migrate.hpp"

#include <cstdio>
#include <string>

#include "core/files.hpp"
#include "shell/crash.hpp"
#include "storage/database.hpp"
#include "storage/schema.hpp"
#include "storage/settings.hpp"

namespace migrate {
namespace {

namespace fs = std::filesystem;

// Set in an adopted copy: the sibling's database stays where it was, and an
// adopted database without meetings must not be replaced again at each start.
constexpr const char* kAdoptedSetting = "sibling_adopted";

void say(const std::string& line) { std::fprintf(stderr, "[migrate] %s\n", line.c_str()); }

// An entry exists when its metadata can be read (links followed).
bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::status(path, error));
}

fs::path with_suffix(const fs::path& db, const char* suffix) { return fs::path(db.string() + suffix); }

void remove_db_files(const fs::path& db) {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(with_suffix(db, suffix), ignored);
}

// Our database still waits for the sibling's data: it holds no meeting and
// was not adopted before.
bool adoption_pending(const fs::path& our_db) {
  auto db = store::open(our_db);
  if (!db) return false;  // unreadable: leave it to the start-up to report
  auto settled = store::get_setting(*db, kAdoptedSetting);
  if (settled == std::optional<std::string>("1")) return false;
  auto count = db->prepare("SELECT COUNT(*) FROM meetings");
  if (!count) return false;
  auto row = count->step();
  return row && *row && count->integer(0) == 0;
}

// Copies `source` (with its -wal and -shm) to `target`, checks that the copy
// opens as our database, and only then puts it in place.
bool adopt_by_copy(const fs::path& source, const fs::path& target, const FileOps& ops, std::string& why) {
  const fs::path staging = target.parent_path() / ".sonvel.db.adopting";
  remove_db_files(staging);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path from = with_suffix(source, suffix);
    if (*suffix && !present(from)) continue;
    if (auto error = ops.copy_file(from, with_suffix(staging, suffix))) {
      why = "copy of " + from.string() + " failed: " + error.message();
      remove_db_files(staging);
      return false;
    }
  }
  {
    auto copy = store::open(staging);
    if (!copy) {
      why = "the copied database does not open: " + copy.error();
      remove_db_files(staging);
      return false;
    }
    (void)store::set_setting(*copy, kAdoptedSetting, "1");
    (void)copy->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);");
  }
  remove_db_files(target);
  for (const char* suffix : {"", "-wal"}) {
    const fs::path from = with_suffix(staging, suffix);
    if (*suffix && !present(from)) continue;
    if (auto error = ops.rename(from, with_suffix(target, suffix))) {
      why = "could not put the copy in place: " + error.message();
      remove_db_files(staging);
      return false;
    }
  }
  remove_db_files(staging);
  return true;
}

void failed(const std::string& line) {
  say(line);
  crash::record("migrate: " + line);
}

// Phase 1; false ends the whole migration.
bool adopt_data_folder(const fs::path& data_dir, const FileOps& ops) {
  const fs::path our_db = data_dir / "sonvel.db";
  const fs::path sibling = sibling_dir(data_dir);
  const fs::path sibling_db = sibling / "qorm.db";
  const std::string adopted = std::string("app data moved from ") + SONVEL_SIBLING_BUNDLE_ID;

  if (present(our_db)) {
    // An earlier start could not adopt and opened an empty database: try again.
    fs::path source = present(sibling_db) ? sibling_db : data_dir / "qorm.db";
    if (!present(source) || !adoption_pending(our_db)) return true;
    std::string why;
    if (!adopt_by_copy(source, our_db, ops, why)) {
      failed("adoption by copy failed (Qorm data left in place): " + why);
      return true;
    }
    if (source.parent_path() == data_dir) remove_db_files(source);
    say(adopted + " (copied)");
    return true;
  }
  if (!data_dir.has_parent_path() || data_dir.parent_path() == data_dir) return true;
  if (!present(sibling_db)) return true;

  std::error_code error;
  if (present(data_dir)) {
    bool empty = fs::is_empty(data_dir, error);
    if (error || !empty) {
      say(data_dir.string() + " is not empty; leaving Qorm data in place");
      return false;
    }
    fs::remove(data_dir, error);
  }

  if (auto moved = ops.rename(sibling, data_dir)) {
    // Another file system, say: copy the database, leave the sibling's folder.
    std::string why;
    if (core::create_private_folders(data_dir) && adopt_by_copy(sibling_db, our_db, ops, why)) {
      say(adopted + " (copied: " + moved.message() + ")");
      return true;
    }
    failed("app-data move failed (old dir untouched): " + moved.message() + (why.empty() ? "" : "; " + why));
    return false;
  }

  const fs::path moved_db = data_dir / "qorm.db";
  if (auto renamed = ops.rename(moved_db, our_db)) {
    std::string why;
    if (adopt_by_copy(moved_db, our_db, ops, why)) {
      remove_db_files(moved_db);
      say(adopted + " (copied: " + renamed.message() + ")");
    } else {
      failed("db rename failed: " + renamed.message() + "; " + why);
    }
    return true;
  }
  // The -wal and -shm belong to the database under its new name.
  for (const char* suffix : {"-wal", "-shm"}) {
    if (present(with_suffix(moved_db, suffix)))
      (void)ops.rename(with_suffix(moved_db, suffix), with_suffix(our_db, suffix));
  }
  say(adopted);
  return true;
}

void adopt_web_storage(const fs::path& data_dir, const FileOps& ops) {
  const fs::path sibling = sibling_dir(data_dir);
  for (const char* folder : {"webview/data", "webview/cache"}) {
    const fs::path from = sibling / folder, to = data_dir / folder;
    if (!present(from) || present(to)) continue;
    std::error_code ignored;
    fs::create_directories(to.parent_path(), ignored);
    if (auto error = ops.rename(from, to)) say(std::string(folder) + " move failed: " + error.message());
  }
}

}  // namespace

FileOps system_file_ops() {
  FileOps ops;
  ops.rename = [](const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    return error;
  };
  ops.copy_file = [](const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (!error) fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, error);
    return error;
  };
  return ops;
}

fs::path sibling_dir(const fs::path& data_dir) { return data_dir.parent_path() / SONVEL_SIBLING_BUNDLE_ID; }

void migrate_from_qorm(const fs::path& data_dir, const FileOps& ops) {
  if (!adopt_data_folder(data_dir, ops)) return;
  adopt_web_storage(data_dir, ops);
}

}  // namespace migrate
