// Meeting search: the list search over the meeting columns, the full-text
// index `meeting_fts` (content rule, refresh, rebuild at open) and the
// ranked transcript search with its query-to-terms rule.
#include "storage/search.hpp"

#include "storage/meetings.hpp"
#include "meta_rows.hpp"
#include "text.hpp"

namespace store {
namespace {

// Counts characters in make_snippet, where longer text is cut, but bytes in transcript_source,
// where it only decides when enough text has been gathered.
constexpr std::size_t kSnippetChars = 160;
constexpr std::size_t kMaxTerms = 12;

// Puts a backslash before each LIKE wildcard and before the backslash itself, so that "50%_a"
// becomes "50\%\_a" and matches literally. It works only together with the ESCAPE clause in
// search_meetings.
std::string like_escaped(std::string_view query) {
  std::string out;
  out.reserve(query.size() + 2);
  for (char c : query) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string normalise_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending_space = false;
  text::for_each_char(s, [&](char32_t c, std::string_view bytes) {
    if (core::text::is_white_space(c)) {
      // A run of white space is only remembered here and written as one space when the next
      // visible character comes. Leading and trailing white space therefore leaves nothing behind.
      pending_space = !out.empty();
      return;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += bytes;
  });
  return out;
}

// Joins the summary's lines with single spaces and strips Markdown marks from the start of each
// line only: "## Plan\r\n\n- **Ship** it" gives "Plan Ship** it". A line made up of marks alone,
// such as "---", disappears.
std::string summary_source(std::string_view summary) {
  std::string out;
  std::size_t start = 0;
  while (start <= summary.size()) {
    std::size_t end = summary.find('\n', start);
    if (end == std::string_view::npos) end = summary.size();
    std::string_view line = summary.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t skip = line.find_first_not_of("#*-> `");
    line = skip == std::string_view::npos ? std::string_view{} : line.substr(skip);
    if (!line.empty()) {
      if (!out.empty()) out += ' ';
      out += line;
    }
    if (end == summary.size()) break;
    start = end + 1;
  }
  return out;
}

std::string transcript_source(std::string_view json) {
  // Matches compact JSON only, with no space between the colon and the value.
  constexpr std::string_view kMarker = "\"text\":\"";
  std::string out;
  std::size_t from = 0;
  // The size is tested before each value and a value is added whole, so the result may run past
  // the limit; make_snippet does the final cut.
  while (out.size() < kSnippetChars) {
    std::size_t found = json.find(kMarker, from);
    if (found == std::string_view::npos) break;
    std::size_t begin = found + kMarker.size();
    std::size_t end = begin;
    while (end < json.size() && !(json[end] == '"' && json[end - 1] != '\\')) ++end;
    std::string_view value = core::text::trim(json.substr(begin, end - begin));
    if (!out.empty()) out += ' ';
    out += value;
    from = end;
  }
  return out;
}

Result<std::vector<TranscriptHit>> run_transcript_search(Database& db, const std::string& match,
                                                         std::string_view project_condition,
                                                         const std::vector<std::string>& projects,
                                                         std::uint32_t limit) {
  // The limit is held between 1 and 20, so 0 gives 1 and 50 gives 20.
  std::uint32_t clamped = limit < 1 ? 1 : (limit > 20 ? 20 : limit);
  std::string sql =
      "SELECT f.meeting_id, m.title, snippet(meeting_fts, 2, '**', '**', ' \u2026 ', 12), "
      "m.created_at FROM meeting_fts f JOIN meetings m ON m.id = f.meeting_id "
      "WHERE meeting_fts MATCH ?1";
  // The condition becomes part of the SQL text, so it may hold placeholders only; the project ids
  // themselves go in through bind.
  sql += project_condition;
  // bm25 gives better matches lower values, so ascending order puts the best hit first.
  sql += " ORDER BY bm25(meeting_fts) LIMIT " + std::to_string(clamped);
  auto stmt = TRY(db.prepare(sql));
  stmt.bind(1, match);
  // ?1 is the match expression, so the projects take ?2 onwards in the order of the list.
  int index = 1;
  for (const auto& project : projects) stmt.bind(++index, project);
  std::vector<TranscriptHit> hits;
  while (TRY(stmt.step())) {
    if (sqlite3_column_type(stmt.raw(), 0) != SQLITE_TEXT ||
        sqlite3_column_type(stmt.raw(), 1) != SQLITE_TEXT ||
        sqlite3_column_type(stmt.raw(), 3) != SQLITE_INTEGER)
      return fail("search: a column of an unexpected type");
    hits.push_back({stmt.text(0), stmt.text(1), stmt.text(2), stmt.integer(3)});
  }
  return hits;
}

}  // namespace

Result<std::vector<MeetingMeta>> search_meetings(Database& db, std::string_view query) {
  std::string sql(detail::kMetaSelect);
  sql +=
      " WHERE title LIKE ?1 ESCAPE '\\' OR transcript_json LIKE ?1 ESCAPE '\\' "
      "OR summary LIKE ?1 ESCAPE '\\' OR notes LIKE ?1 ESCAPE '\\' ORDER BY created_at DESC";
  auto stmt = TRY(db.prepare(sql));
  // One bound pattern serves all four columns because each LIKE names ?1. An empty query becomes
  // "%%", which matches any column that is not NULL.
  stmt.bind(1, "%" + like_escaped(query) + "%");
  return detail::read_meta_rows(stmt);
}

// Prefers the summary and turns to the transcript only when the summary is blank. White space is
// collapsed before counting, so the 160 characters are visible text and single spaces; a longer
// text gets an ellipsis on top of them.
std::string make_snippet(std::string_view summary, std::string_view transcript_json) {
  std::string_view trimmed = core::text::trim(summary);
  std::string source = trimmed.empty() ? transcript_source(transcript_json) : summary_source(trimmed);
  std::string normal = normalise_white_space(source);
  if (text::char_count(normal) <= kSnippetChars) return normal;
  return std::string(core::text::trim_end(text::first_chars(normal, kSnippetChars))) + "\u2026";
}

// Speaker names are written in front of their lines, so a search for a name also finds the
// meetings where that person spoke.
std::string fts_content(const FullMeeting& meeting) {
  std::string content;
  for (const auto& s : meeting.segments) content += s.speaker + ": " + s.text + "\n";
  content += meeting.summary + "\n";
  content += meeting.notes;
  if (!meeting.enhanced_notes.empty()) content += "\n" + meeting.enhanced_notes;
  for (const auto& image : meeting.images)
    if (!image.caption.empty()) content += "\n" + image.caption;
  return content;
}

namespace {

// Adds a row without looking for an earlier one. Unless the index is known to be empty, the
// meeting's old rows must be deleted first, or it would be found twice.
Status insert_fts_row(Database& db, const FullMeeting& meeting) {
  TRY(db.execute("INSERT INTO meeting_fts(meeting_id, title, content) VALUES(?1, ?2, ?3)",
                 meeting.id, meeting.title, fts_content(meeting)));
  return {};
}

}  // namespace

Status delete_fts_rows(Database& db, std::string_view meeting_id) {
  // meeting_id is unindexed, so "WHERE meeting_id=?1" on the index makes FTS5
  // read every row's whole content. Finding the rowids in the content table
  // reads only the start of each row; the same rows go.
  auto deleted = db.execute(
      "DELETE FROM meeting_fts WHERE rowid IN (SELECT id FROM meeting_fts_content WHERE c0=?1)",
      meeting_id);
  // Should the statement on the content table fail, the slower delete through the index does the
  // same work, and only its error reaches the caller.
  if (!deleted) TRY(db.execute("DELETE FROM meeting_fts WHERE meeting_id=?1", meeting_id));
  return {};
}

Status refresh_meeting_fts(Database& db, const FullMeeting& meeting) {
  TRY_VOID(delete_fts_rows(db, meeting.id));
  return insert_fts_row(db, meeting);
}

// Builds an OR of quoted terms, so one matching word is enough and ranking does the rest: "a
// budget (Q3)?" gives "budget" OR "Q3". Punctuation is dropped, so no quote can end a term early,
// and a typed AND or NOT is an ordinary word.
std::string transcript_match_expression(std::string_view query) {
  std::string expression;
  std::size_t terms = 0;
  std::string word;
  auto finish_word = [&] {
    // The size is in bytes: a single ASCII letter is dropped, while a single letter outside ASCII
    // is kept. Terms after the twelfth are ignored.
    if (word.size() > 1 && terms < kMaxTerms) {
      if (terms > 0) expression += " OR ";
      expression += "\"" + word + "\"";
      ++terms;
    }
    word.clear();
  };
  text::for_each_char(query, [&](char32_t c, std::string_view bytes) {
    if (core::text::is_white_space(c)) finish_word();
    else if (text::is_alphanumeric(c)) word += bytes;
  });
  // The last word has no white space after it to finish it.
  finish_word();
  return expression;
}

Result<std::vector<TranscriptHit>> search_transcripts(Database& db, std::string_view query,
                                                      const std::optional<std::string>& project_id,
                                                      std::uint32_t limit) {
  std::string match = transcript_match_expression(query);
  // With no usable term there is nothing to match, so the answer is an empty list and not an
  // error.
  if (match.empty()) return std::vector<TranscriptHit>{};
  if (project_id) return run_transcript_search(db, match, " AND m.project_id = ?2", {*project_id}, limit);
  return run_transcript_search(db, match, "", {}, limit);
}

Result<std::vector<TranscriptHit>> search_transcripts_in(Database& db, std::string_view query,
                                                         const std::vector<std::string>& project_ids,
                                                         std::uint32_t limit) {
  // An empty list means no project is allowed, not that all are.
  if (project_ids.empty()) return std::vector<TranscriptHit>{};
  std::string match = transcript_match_expression(query);
  if (match.empty()) return std::vector<TranscriptHit>{};
  std::string condition = " AND m.project_id IN (";
  // SQLite numbers each bare "?" one above the highest so far, so after ?1 three projects get 2, 3
  // and 4, as run_transcript_search binds them.
  for (std::size_t i = 0; i < project_ids.size(); ++i) condition += i == 0 ? "?" : ",?";
  condition += ")";
  return run_transcript_search(db, match, condition, project_ids, limit);
}

void rebuild_fts_if_empty(Database& db) {
  // Only emptiness matters; COUNT(*) would read every row of the index at
  // every start.
  bool known_empty = false;
  auto probe = db.prepare("SELECT EXISTS (SELECT 1 FROM meeting_fts)");
  if (probe) {
    auto row = probe->step();
    if (row && *row) {
      if (probe->integer(0) != 0) return;
      known_empty = true;
    }
  }
  // The ids are collected first, so the read of meetings is closed before the writes begin.
  std::vector<std::string> ids;
  if (auto stmt = db.prepare("SELECT id FROM meetings")) {
    while (true) {
      auto row = stmt->step();
      if (!row || !*row) break;
      ids.push_back(stmt->text(0));
    }
  }
  // One transaction only so that thousands of rows do not each commit; a
  // failed row is skipped as before.
  auto tx = Transaction::begin(db);
  for (const auto& id : ids) {
    auto meeting = get_meeting(db, id);
    // On an index known to be empty there is nothing to delete first.
    if (meeting) (void)(known_empty ? insert_fts_row(db, *meeting) : refresh_meeting_fts(db, *meeting));
  }
  if (tx) (void)tx->commit();
}

}  // namespace store

