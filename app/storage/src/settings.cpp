// Reads and writes of the `settings` table.
#include "storage/settings.hpp"

namespace store {

// A missing key and a failed read both give nullopt, so callers cannot tell them apart.
std::optional<std::string> get_setting(Database& db, std::string_view key) {
  auto stmt = db.prepare("SELECT value FROM settings WHERE key = ?1");
  if (!stmt) return std::nullopt;
  stmt->bind(1, key);
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->text(0);
}

// Inserts the key or overwrites its value in one statement, which needs a unique constraint on
// key.
Status set_setting(Database& db, std::string_view key, std::string_view value) {
  TRY(db.execute(
      "INSERT INTO settings (key, value) VALUES (?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key, value));
  return {};
}

}  // namespace store
