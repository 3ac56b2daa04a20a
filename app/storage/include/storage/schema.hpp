// Opening "sonvel.db" and bringing its schema up to date in place.
//
//   auto db = TRY(store::open(data_dir / "sonvel.db"));
//
// Call once per process, on the start-up thread, before any other storage
// operation; afterwards the caller keeps the Database behind its mutex.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "storage/database.hpp"

namespace store {

// Creates the file's folder when missing, opens the file and runs migrate().
// Any failure closes the connection and answers the error text.
[[nodiscard]] Result<Database> open(const std::filesystem::path& path);

// Creates missing tables and indexes, adds the missing columns of the fixed
// list, runs the one-time backfills, rebuilds an empty full-text index and
// finally runs the auto-filing and folder-rule migrations. Idempotent.
[[nodiscard]] Status migrate(Database& db);

// Where a meeting was made, from its id: "conn-<name>-..." gives <name>,
// "web-..." gives "web", anything else "desktop". Used for new rows and for
// the backfill of older rows, so both agree.
std::string meeting_source_for_id(std::string_view id);

}  // namespace store
