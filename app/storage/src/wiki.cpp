// Wiki pages (`wiki_pages`), their files under save root / "wiki", and fact
// provenance (`wiki_fact_provenance`). Storing the pages of a meeting is all
// or nothing: rows go in one transaction and the files are staged beside
// their targets and renamed into place only after the commit.
#include "storage/wiki.hpp"
#include "core/files.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdio>

#include "record_util.hpp"
#include "storage/ids.hpp"

namespace store {
namespace {

// A page file is "<kind>-<slug>.md"; the longest kind is "project".
constexpr std::size_t kNameMax = 255;
// This is 255 - 3 - 8 = 244 bytes. The other kinds have shorter prefixes, so a slug within this
// limit fits with each of them.
constexpr std::size_t kSlugMaxBytes = kNameMax - std::string_view(".md").size() -
                                      std::string_view("project-").size();
constexpr std::string_view kDeletedMeeting = "(deleted meeting)";

// An unknown kind becomes "topic", which limits the prefix of page ids and file names to three
// words. The comparison is case-sensitive, so "Person" becomes "topic" too.
std::string normalize_kind(std::string_view kind) {
  if (kind == "topic" || kind == "project" || kind == "person") return std::string(kind);
  return "topic";
}

// Full Unicode lower-casing (root locale); invalid UTF-8 is passed through
// with each bad byte replaced by U+FFFD.
std::u16string to_lower_utf16(std::string_view text) {
  // No UTF-8 sequence yields more UTF-16 units than it has bytes, so the byte count is enough; the
  // extra unit leaves room for a terminator.
  std::u16string wide(text.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  wide.resize(length);
  // Lower-casing can lengthen text: U+0130 becomes "i" plus a combining dot, two units for one. If
  // the conversion fails, the text is returned without lower-casing.
  std::u16string lower(wide.size() * 3 + 1, u'\0');
  status = U_ZERO_ERROR;
  auto lower_length =
      u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(),
                   static_cast<int32_t>(wide.size()), "", &status);
  if (U_FAILURE(status)) return wide;
  lower.resize(lower_length);
  return lower;
}

bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

// A code point that cannot be encoded, such as a lone surrogate, is dropped and out stays as it
// was.
void append_utf8(std::string& out, UChar32 c) {
  char buffer[4];
  int32_t offset = 0;
  UBool error = false;
  U8_APPEND(buffer, offset, 4, c, error);
  if (!error) out.append(buffer, offset);
}

std::string trim_hyphens(std::string_view s) {
  while (!s.empty() && s.front() == '-') s.remove_prefix(1);
  while (!s.empty() && s.back() == '-') s.remove_suffix(1);
  return std::string(s);
}

// This is 64-bit FNV-1a. Its result becomes part of stored page ids through fit_file_name, so a
// change here would give long titles new ids and detach them from their existing pages.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Cuts a slug to fit a file name, at a character boundary, and appends a
// hash of the whole slug so that long titles that share their start stay
// distinct pages.
std::string fit_file_name(std::string slug) {
  if (slug.size() <= kSlugMaxBytes) return slug;
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(slug)));
  // Leaves room for a hyphen and 16 hex digits: 244 - 1 - 16 = 227 bytes of slug. The loop below
  // steps back while the byte at the cut is a UTF-8 continuation byte, so a character that
  // straddles the limit is left out whole.
  std::size_t cut = kSlugMaxBytes - 1 - 16;
  while (cut > 0 && (static_cast<unsigned char>(slug[cut]) & 0xc0) == 0x80) --cut;
  // Trimmed again because the cut can fall right after a hyphen, which would double the one added
  // before the hash.
  auto head = trim_hyphens(std::string_view(slug).substr(0, cut));
  return head + "-" + hash;
}

// Text that does not parse as a list of strings counts as an empty list, so one bad row does not
// make list_wiki_pages fail.
std::vector<std::string> parse_text_list(std::string_view text) {
  auto parsed = core::json::parse(text);
  if (!parsed) return {};
  auto list = core::json::decode<std::vector<std::string>>(*parsed);
  return list ? std::move(*list) : std::vector<std::string>{};
}

// A file written under a temporary name, with the path it is to take. store_pages collects these,
// and upsert_wiki_pages renames or discards them.
struct StagedFile {
  std::filesystem::path temp;
  std::filesystem::path target;
};

// Removal errors are ignored because both callers are already returning the failure that led here.
void discard(const std::vector<StagedFile>& staged) {
  for (const auto& file : staged) {
    std::error_code ignored;
    std::filesystem::remove(file.temp, ignored);
  }
}

// Runs inside the transaction opened by upsert_wiki_pages and leaves the commit to it. staged is
// filled through a reference so that, after a failure halfway, the caller still knows which
// temporary files to remove.
Status store_pages(Database& db, std::string_view meeting_id,
                   const std::vector<WikiPageInput>& pages, const std::filesystem::path& save_root,
                   std::vector<StagedFile>& staged, std::uint64_t& count) {
  const auto now = now_millis();
  // The update leaves out kind and title, so a page keeps the title it was first stored with. "Q3
  // Plan!" and "q3 plan" both give the slug "q3-plan" and so meet in one row if their kinds match.
  auto upsert_page = TRY(db.prepare(
      "INSERT INTO wiki_pages(id,kind,title,summary_line,tags_json,links_json,md_path,updated_at) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8) ON CONFLICT(id) DO UPDATE SET "
      "summary_line=excluded.summary_line, tags_json=excluded.tags_json, "
      "links_json=excluded.links_json, md_path=excluded.md_path, updated_at=excluded.updated_at"));
  auto clear_facts = TRY(
      db.prepare("DELETE FROM wiki_fact_provenance WHERE wiki_page_id=?1 AND meeting_id=?2"));
  auto insert_fact = TRY(db.prepare(
      "INSERT INTO wiki_fact_provenance(id,wiki_page_id,meeting_id,t_ms,quote,created_at) "
      "VALUES(?1,?2,?3,?4,?5,?6)"));

  for (const auto& page : pages) {
    // A page without facts is skipped whole: it gets no row and no file and is not counted. Facts
    // stored earlier for it stay.
    if (page.facts.empty()) continue;
    auto kind = normalize_kind(page.kind);
    auto page_id = kind + "-" + wiki_slug(page.title);
    auto md_path = "wiki/" + page_id + ".md";
    auto title = std::string(rec::trim(page.title));
    auto summary = std::string(rec::trim(page.summary_line));

    auto content = "# " + title + "\n\n_" + summary + "_\n\n" +
                   std::string(rec::trim(page.content_md)) + "\n";
    auto target = save_root / md_path;
    auto temp = TRY(core::stage_file(target, content));
    // Recorded before the statements below run, so that a failing one still gets this file
    // discarded.
    staged.push_back({temp, target});

    upsert_page.reset();
    upsert_page.bind_all(page_id, kind, title, summary, Json(page.tags).dump(),
                         Json(page.links).dump(), md_path, now);
    TRY_VOID(upsert_page.run());
    // Only the facts of this meeting are cleared. Storing a meeting again therefore does not
    // duplicate its quotes, and facts from other meetings stay on the page.
    clear_facts.reset();
    clear_facts.bind_all(page_id, meeting_id);
    TRY_VOID(clear_facts.run());
    for (const auto& fact : page.facts) {
      insert_fact.reset();
      insert_fact.bind_all(gen_id("fact"), page_id, meeting_id, fact.t_ms, fact.quote, now);
      TRY_VOID(insert_fact.run());
    }
    ++count;
  }
  return {};
}

}  // namespace

Result<WikiFactInput> WikiFactInput::from_json(const Json& value) {
  core::json::RecordReader r(value, "WikiFactInput");
  if (!r.ok()) return core::fail(r.error());
  WikiFactInput fact;
  fact.quote = TRY(r.required<std::string>("quote"));
  fact.t_ms = TRY(r.optional<std::int64_t>("t_ms"));
  return fact;
}

Result<WikiPageInput> WikiPageInput::from_json(const Json& value) {
  core::json::RecordReader r(value, "WikiPageInput");
  if (!r.ok()) return core::fail(r.error());
  WikiPageInput page;
  page.kind = TRY(r.required<std::string>("kind"));
  page.title = TRY(r.required<std::string>("title"));
  page.summary_line = TRY(rec::absent_as<std::string>(r, "summary_line", ""));
  page.tags = TRY(rec::absent_as<std::vector<std::string>>(r, "tags", {}));
  page.links = TRY(rec::absent_as<std::vector<std::string>>(r, "links", {}));
  page.content_md = TRY(r.required<std::string>("content_md"));
  page.facts = TRY(rec::absent_as<std::vector<WikiFactInput>>(r, "facts", {}));
  return page;
}

Json WikiPageRow::to_json() const {
  return Json{{"id", id},
              {"kind", kind},
              {"title", title},
              {"summary_line", summary_line},
              {"tags", tags},
              {"links", links},
              {"updated_at", updated_at},
              {"fact_count", fact_count}};
}

Json WikiFact::to_json() const {
  return Json{{"meeting_id", meeting_id},
              {"meeting_title", meeting_title},
              {"t_ms", rec::or_null(t_ms)},
              {"quote", quote}};
}

Json WikiPageDetail::to_json() const {
  Json list = Json::array();
  for (const auto& fact : facts) list.push_back(fact.to_json());
  return Json{{"id", id},
              {"kind", kind},
              {"title", title},
              {"summary_line", summary_line},
              {"content_md", content_md},
              {"facts", list}};
}

// Each character that is not a letter or digit becomes its own hyphen and runs are not merged, so
// "A & B" gives "a---b". Titles without any letter or digit all give "untitled" and share one page
// per kind. The slug is part of the page id, so changing these rules would detach existing pages.
std::string wiki_slug(std::string_view title) {
  auto lower = to_lower_utf16(title);
  std::string slug;
  int32_t i = 0;
  const auto length = static_cast<int32_t>(lower.size());
  while (i < length) {
    UChar32 c;
    U16_NEXT(lower.data(), i, length, c);
    if (is_alphanumeric(c)) append_utf8(slug, c);
    else slug += '-';
  }
  slug = trim_hyphens(slug);
  if (slug.empty()) return "untitled";
  return fit_file_name(std::move(slug));
}

Result<std::uint64_t> upsert_wiki_pages(Database& db, std::string_view meeting_id,
                                        const std::vector<WikiPageInput>& pages,
                                        const std::filesystem::path& save_root) {
  TRY_VOID(core::create_private_folders(save_root / "wiki"));
  std::vector<StagedFile> staged;
  std::uint64_t count = 0;
  {
    auto tx = Transaction::begin(db);
    if (!tx) return core::fail(tx.error());
    // The result is checked by hand instead of with TRY, since the staged files have to be removed
    // before returning.
    auto stored = store_pages(db, meeting_id, pages, save_root, staged, count);
    if (stored) stored = tx->commit();
    if (!stored) {
      discard(staged);
      return core::fail(stored.error());
    }
  }
  for (std::size_t i = 0; i < staged.size(); ++i) {
    std::error_code ec;
    std::filesystem::rename(staged[i].temp, staged[i].target, ec);
    if (ec) {
      // Files before i are already in place under their final names; only the entry that failed
      // and those after it can still have a temporary file.
      discard(std::vector<StagedFile>(staged.begin() + static_cast<std::ptrdiff_t>(i),
                                      staged.end()));
      return core::fail(ec.message());
    }
  }
  return count;
}

Result<std::vector<WikiPageRow>> list_wiki_pages(Database& db) {
  // The subquery gives 0 for a page without facts, where an inner join would drop the page. NOCASE
  // folds only ASCII letters, so "Ä" and "ä" sort apart.
  auto stmt = TRY(db.prepare(
      "SELECT p.id,p.kind,p.title,p.summary_line,p.tags_json,p.links_json,p.updated_at,"
      "(SELECT COUNT(*) FROM wiki_fact_provenance f WHERE f.wiki_page_id=p.id) "
      "FROM wiki_pages p ORDER BY p.kind, p.title COLLATE NOCASE"));
  std::vector<WikiPageRow> rows;
  while (TRY(stmt.step()))
    rows.push_back({stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3),
                    parse_text_list(stmt.text(4)), parse_text_list(stmt.text(5)),
                    stmt.integer(6), stmt.integer(7)});
  return rows;
}

// The row must exist, but the file need not: when it cannot be read, the page comes back with an
// empty content_md instead of an error.
Result<WikiPageDetail> get_wiki_page(Database& db, std::string_view page_id,
                                     const std::filesystem::path& save_root) {
  WikiPageDetail detail;
  std::string md_path;
  {
    auto stmt = db.prepare("SELECT kind,title,summary_line,md_path FROM wiki_pages WHERE id=?1");
    if (!stmt) return core::fail("wiki page not found");
    stmt->bind(1, page_id);
    auto row = stmt->step();
    if (!row || !*row) return core::fail("wiki page not found");
    detail.id = page_id;
    detail.kind = stmt->text(0);
    detail.title = stmt->text(1);
    detail.summary_line = stmt->text(2);
    md_path = stmt->text(3);
  }
  // The stored path is only followed while it stays inside the wiki folder.
  if (auto file = rec::resolve_inside(save_root / "wiki", save_root, md_path))
    detail.content_md = rec::read_text_file(*file).value_or("");

  // The left join keeps facts whose meeting row is gone, and COALESCE gives them the placeholder
  // title.
  auto facts = TRY(db.prepare(
      "SELECT f.meeting_id, COALESCE(m.title, ?2), f.t_ms, f.quote FROM wiki_fact_provenance f "
      "LEFT JOIN meetings m ON m.id = f.meeting_id WHERE f.wiki_page_id=?1 "
      "ORDER BY f.created_at, f.rowid"));
  facts.bind(1, page_id).bind(2, kDeletedMeeting);
  while (TRY(facts.step()))
    detail.facts.push_back(
        {facts.text(0), facts.text(1), facts.optional_integer(2), facts.text(3)});
  return detail;
}

}  // namespace store
