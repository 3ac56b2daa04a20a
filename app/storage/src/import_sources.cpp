// Import sources (`import_sources`): the provenance of imported meetings.
#include "storage/import_sources.hpp"

#include "record_util.hpp"
#include "storage/ids.hpp"

namespace store {

// Keeps a row for each recorded import of a meeting and reads back the newest one or the distinct
// file names. Recording stamps the row with a fresh id and the current time, and the lookup sorts
// by that time. The lookup answers none both when the meeting has no row and when the query fails,
// whereas a failed insert is reported to the caller.
Json ImportSource::to_json() const {
  return Json{{"id", id},
              {"meeting_id", meeting_id},
              {"kind", kind},
              {"format", format},
              {"original_filename", original_filename},
              {"trust_level", trust_level},
              {"media_duration_ms", rec::or_null(media_duration_ms)},
              {"decoded_sample_rate", rec::or_null(decoded_sample_rate)},
              {"imported_at", imported_at}};
}

Status record_import_source(Database& db, std::string_view meeting_id,
                            const NewImportSource& source) {
  TRY(db.execute(
      "INSERT INTO import_sources(id,meeting_id,kind,format,original_filename,trust_level,"
      "media_duration_ms,decoded_sample_rate,imported_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)",
      gen_id("imp"), meeting_id, source.kind, source.format, source.original_filename,
      source.trust_level, source.media_duration_ms, source.decoded_sample_rate, now_millis()));
  return {};
}

std::optional<ImportSource> get_import_source(Database& db, std::string_view meeting_id) {
  // rowid: of two imports within one millisecond the later one wins.
  auto stmt = db.prepare(
      "SELECT id,meeting_id,kind,format,original_filename,trust_level,media_duration_ms,"
      "decoded_sample_rate,imported_at FROM import_sources WHERE meeting_id=?1 "
      "ORDER BY imported_at DESC, rowid DESC LIMIT 1");
  if (!stmt) return std::nullopt;
  stmt->bind(1, meeting_id);
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  const auto& s = *stmt;
  // Columns are read by position: the SELECT list, these indexes and the field order of
  // ImportSource must change together.
  return ImportSource{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), s.text(5),
                      s.optional_integer(6), s.optional_integer(7), s.integer(8)};
}

Result<std::vector<std::string>> list_import_filenames(Database& db) {
  auto stmt = TRY(db.prepare("SELECT DISTINCT original_filename FROM import_sources"));
  std::vector<std::string> names;
  while (true) {
    auto row = stmt.step();
    // The end of the rows and a failed step both stop here, and the names gathered so far are
    // returned.
    if (!row || !*row) break;
    // DISTINCT still yields one row for NULL; it is passed over here, as is any value not stored
    // as text.
    if (sqlite3_column_type(stmt.raw(), 0) != SQLITE_TEXT) continue;
    names.push_back(stmt.text(0));
  }
  return names;
}

}  // namespace store
