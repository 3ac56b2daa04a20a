// The wiki: pages about topics, projects and people extracted from meetings,
// one Markdown file per page under save root / "wiki", an index row per
// page, and the provenance of every fact (meeting, moment, quoted words).
// Each meeting replaces only its own facts on a page. Pages are never
// deleted; facts of a deleted meeting show "(deleted meeting)".
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "storage/database.hpp"

namespace store {

struct WikiFactInput {
  std::string quote;
  std::optional<std::int64_t> t_ms;

  [[nodiscard]] static Result<WikiFactInput> from_json(const Json& value);
};

struct WikiPageInput {
  std::string kind;  // "topic", "project", "person"; anything else is "topic"
  std::string title;
  std::string summary_line;
  std::vector<std::string> tags;
  std::vector<std::string> links;
  std::string content_md;
  std::vector<WikiFactInput> facts;

  [[nodiscard]] static Result<WikiPageInput> from_json(const Json& value);
};

struct WikiPageRow {
  std::string id;
  std::string kind;
  std::string title;
  std::string summary_line;
  std::vector<std::string> tags;
  std::vector<std::string> links;
  std::int64_t updated_at = 0;
  std::int64_t fact_count = 0;  // over all meetings

  Json to_json() const;
};

struct WikiFact {
  std::string meeting_id;
  std::string meeting_title;  // "(deleted meeting)" when it no longer exists
  std::optional<std::int64_t> t_ms;
  std::string quote;

  Json to_json() const;
};

struct WikiPageDetail {
  std::string id;
  std::string kind;
  std::string title;
  std::string summary_line;
  std::string content_md;  // the whole file
  std::vector<WikiFact> facts;

  Json to_json() const;
};

// Lower-cased, every character that is not a letter or digit turned into
// "-", hyphens at both ends removed; "untitled" when nothing is left. A slug
// too long for a file name is cut and given a hash of the whole slug.
std::string wiki_slug(std::string_view title);

// Writes the pages of one meeting (pages without facts are skipped), all or
// nothing; answers the number stored.
[[nodiscard]] Result<std::uint64_t> upsert_wiki_pages(Database& db, std::string_view meeting_id,
                                                      const std::vector<WikiPageInput>& pages,
                                                      const std::filesystem::path& save_root);
// By kind, then title without regard to case.
[[nodiscard]] Result<std::vector<WikiPageRow>> list_wiki_pages(Database& db);
// "wiki page not found" for an unknown id; an unreadable file reads as "".
[[nodiscard]] Result<WikiPageDetail> get_wiki_page(Database& db, std::string_view page_id,
                                                   const std::filesystem::path& save_root);

}  // namespace store
