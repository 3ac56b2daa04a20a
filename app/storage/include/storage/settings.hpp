// The key/value table `settings`: persistent preferences and markers, values
// always text. Callers hold the database lock.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "storage/database.hpp"

namespace store {

// The stored value, or nothing when the key was never written. Database
// errors also read as nothing.
std::optional<std::string> get_setting(Database& db, std::string_view key);

// Inserts or replaces the value of `key`.
[[nodiscard]] Status set_setting(Database& db, std::string_view key, std::string_view value);

}  // namespace store
