// Where an imported meeting came from: one record per import, the latest one
// answering for the meeting, and the set of file names ever imported.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "storage/database.hpp"

namespace store {

struct ImportSource {
  std::string id;
  std::string meeting_id;
  std::string kind;    // "audio", "transcript", "document"
  std::string format;
  std::string original_filename;
  std::string trust_level;  // "verified-audio", "external-unverified", "external-ai-structured"
  std::optional<std::int64_t> media_duration_ms;
  std::optional<std::int64_t> decoded_sample_rate;
  std::int64_t imported_at = 0;

  Json to_json() const;
};

struct NewImportSource {
  std::string kind;
  std::string format;
  std::string original_filename;
  std::string trust_level;
  std::optional<std::int64_t> media_duration_ms;
  std::optional<std::int64_t> decoded_sample_rate;
};

[[nodiscard]] Status record_import_source(Database& db, std::string_view meeting_id,
                                          const NewImportSource& source);
// The meeting's latest import source; none when there is none or the read
// fails.
std::optional<ImportSource> get_import_source(Database& db, std::string_view meeting_id);
// Every distinct file name ever imported, in no defined order.
[[nodiscard]] Result<std::vector<std::string>> list_import_filenames(Database& db);

}  // namespace store
