// Note entries: a meeting's notes, one entry per author and note. After each
// change the meeting's `notes` column is derived again from its entries and
// its folder files are rewritten.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "storage/database.hpp"
#include "storage/meeting_records.hpp"

namespace store {

// Ordered by created_at, then id.
[[nodiscard]] Result<std::vector<NoteEntry>> list_note_entries(Database& db,
                                                               std::string_view meeting_id);

[[nodiscard]] Result<std::vector<NoteEntry>> add_note_entry(
    Database& db, std::string_view meeting_id, const std::optional<std::string>& author_id,
    std::string_view author_name, std::string_view text, const std::filesystem::path& save_root);

// Both answer the entries of the entry's meeting; an unknown entry id fails
// with "Query returned no rows" and changes nothing.
[[nodiscard]] Result<std::vector<NoteEntry>> update_note_entry(
    Database& db, std::string_view entry_id, std::string_view text,
    const std::filesystem::path& save_root);
[[nodiscard]] Result<std::vector<NoteEntry>> delete_note_entry(
    Database& db, std::string_view entry_id, const std::filesystem::path& save_root);

// Merges entries from another device (last writer wins by updated_at, ties to
// the incoming entry). An entry for a re-keyed meeting id lands on the
// meeting's current id.
[[nodiscard]] Status upsert_note_entries(Database& db, const std::vector<NoteEntry>& entries,
                                         const std::filesystem::path& save_root);

// Gives the meeting's unclaimed entries an author (names already written stay).
[[nodiscard]] Status claim_note_entries(Database& db, std::string_view meeting_id,
                                        std::string_view author_id, std::string_view author_name);

// Derives `notes` from the entries and rewrites the folder; a meeting id that
// names no meeting is a success with nothing written.
[[nodiscard]] Status rederive_notes_and_write(Database& db, std::string_view meeting_id,
                                              const std::filesystem::path& save_root);

}  // namespace store
