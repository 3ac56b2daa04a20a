// Meeting ids that change: re-keying a meeting across every table in one
// transaction, and the aliases that keep old ids working.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "storage/database.hpp"
#include "storage/meeting_records.hpp"

namespace store {

// The form of a meeting id that may become part of a path or an object name:
// 1 to 128 ASCII letters, digits, ".", "_" and "-", starting with a letter or
// a digit (so never "." or ".." and never a separator).
bool is_meeting_id(std::string_view id);

// The current id for an id that may be an old one; never fails.
std::string resolve_meeting_id(Database& db, std::string_view id);

// Moves the meeting and every row that refers to it from old_id to new_id and
// records old_id as an alias. All or nothing. A new id not of the meeting-id
// form is refused.
[[nodiscard]] Result<FullMeeting> rekey_meeting(Database& db, std::string_view old_id,
                                                std::string_view new_id);

// Every old id, ascending.
[[nodiscard]] Result<std::vector<std::string>> list_meeting_id_aliases(Database& db);

}  // namespace store
