// Reading the rows of the meeting lists and the list search into
// `MeetingMeta`: the stored list heads, never the long columns.
#include "meta_rows.hpp"

#include "core/text.hpp"
#include "storage/search.hpp"

namespace store::detail {

Result<std::vector<MeetingMeta>> read_meta_rows(Statement& stmt) {
  std::vector<MeetingMeta> out;
  while (TRY(stmt.step())) {
    MeetingMeta meta;
    meta.id = stmt.text(0);
    meta.title = stmt.text(1);
    meta.project_id = stmt.optional_text(2);
    meta.created_at = stmt.integer(3);
    meta.has_summary = stmt.integer(4) != 0;
    meta.snippet = stmt.text(5);
    meta.is_favorite = stmt.integer(6) != 0;
    out.push_back(std::move(meta));
  }
  return out;
}

}  // namespace store::detail
