/*
 * Checks the wiki store, which keeps each page as a database row, a set of facts tied to meetings,
 * and a Markdown file under the root's wiki folder. Pages go in through one upsert call per
 * meeting, and the tests then compare rows, facts and files with each other. Kind and slugged
 * title form the page id and the file name, so the slug rules decide which pages are the same.
 * Reading a page joins the row and its facts with the text of the file.
 */
#include "storage/wiki.hpp"

#include <fstream>

#include "record_fixture.hpp"

using store_test::column;
using store_test::scalar;

namespace {

// A missing file reads as an empty string, so comparing it with expected text fails instead of
// throwing. Binary mode keeps the line ends as written.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One quote is given by default because a page without facts is skipped by the upsert. All facts
// share the time 1000, so time cannot decide their order.
store::WikiPageInput page(std::string kind, std::string title,
                          std::vector<std::string> quotes = {"said so"}) {
  store::WikiPageInput p;
  p.kind = std::move(kind);
  p.title = std::move(title);
  p.content_md = "Body";
  for (auto& q : quotes) p.facts.push_back({q, 1000});
  return p;
}

class Wiki : public store_test::RecordTest {
 protected:
  // Gives the number of pages the store says it wrote. A failure is recorded with its message and
  // answered as 0.
  std::uint64_t upsert(const std::string& meeting, const std::vector<store::WikiPageInput>& pages) {
    auto n = store::upsert_wiki_pages(db(), meeting, pages, root());
    EXPECT_TRUE(n) << n.error();
    return n ? *n : 0;
  }
  // Sorted because a directory iterator promises no order. A wiki folder that does not exist yet
  // gives an empty list.
  std::vector<std::string> wiki_files() {
    std::vector<std::string> names;
    if (std::filesystem::exists(root() / "wiki"))
      for (auto& e : std::filesystem::directory_iterator(root() / "wiki"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(WikiSlug, FollowsTheSlugRule) {
  // Titles are trimmed and lower-cased, accented letters included, and each other character
  // becomes its own dash: " & " gives three. Dashes are not merged, but a title with nothing else
  // left becomes "untitled". Replacement goes by character and not by byte, so the multi-byte sign
  // before the 5 adds one dash.
  struct Case {
    const char* title;
    const char* slug;
  } cases[] = {
      {" Q3 Roadmap & Risks ", "q3-roadmap---risks"},
      {"!!! ... ???", "untitled"},
      {"   ", "untitled"},
      {"", "untitled"},
      {"Caf\u00e9 D\u00e9j\u00e0 Vu", "caf\u00e9-d\u00e9j\u00e0-vu"},
      {"\u00c9cole 2024", "\u00e9cole-2024"},
      {"Stra\u00dfe \u2116 5", "stra\u00dfe---5"},
      {"a/b\\c.d", "a-b-c-d"},
  };
  for (const auto& c : cases) EXPECT_EQ(store::wiki_slug(c.title), c.slug) << c.title;
}

TEST(WikiSlug, LongTitlesFitAFileNameAndStayDistinct) {
  std::string long_ascii(1000, 'a');
  // Differs from the first title only after 1000 equal characters, so plain cutting would give
  // both the same slug.
  std::string other = long_ascii + "b";
  std::string accented;
  for (int i = 0; i < 400; ++i) accented += "\u00e9";
  for (const auto& title : {long_ascii, other, accented}) {
    auto slug = store::wiki_slug(title);
    // "project-" is the longest of the three kind prefixes, and 255 bytes is the usual limit for a
    // file name.
    EXPECT_LE(("project-" + slug + ".md").size(), 255u);
    // Cut at a character boundary: still valid two-byte sequences.
    if (title == accented) {
      // Finds the last accented letter with a dash right after it. An even offset means that whole
      // two-byte letters precede it. If there is no such place, rfind gives npos, which is odd, so
      // the check fails then too.
      EXPECT_EQ(slug.rfind("\u00e9-", std::string::npos) % 2, 0u);
    }
  }
  EXPECT_NE(store::wiki_slug(long_ascii), store::wiki_slug(other));
  // The slug must be repeatable, or saving a long title again would make a second page.
  EXPECT_EQ(store::wiki_slug(long_ascii), store::wiki_slug(long_ascii));
}

TEST_F(Wiki, WritesTheFileAndRowAndSkipsPagesWithoutFacts) {
  plant_meeting("m1", "Kickoff");
  auto p = page("person", "  Dana Smith ");
  p.summary_line = " Leads sales ";
  p.tags = {"sales"};
  p.links = {"Acme"};
  p.content_md = "\n## Notes\nLikes charts.\n\n";
  // The page without facts is neither written nor counted, hence 1 for two pages.
  EXPECT_EQ(upsert("m1", {p, page("topic", "Empty", {})}), 1u);

  EXPECT_EQ(wiki_files(), std::vector<std::string>{"person-dana-smith.md"});
  // Title and summary lose their outer spaces, the body loses its outer blank lines, and the file
  // ends with a single line break.
  EXPECT_EQ(read_file(root() / "wiki/person-dana-smith.md"),
            "# Dana Smith\n\n_Leads sales_\n\n## Notes\nLikes charts.\n");
  auto pages = store::list_wiki_pages(db());
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 1u);
  auto json = pages->at(0).to_json();
  // The update time differs from run to run, so it is removed before the exact comparison.
  json.erase("updated_at");
  EXPECT_EQ(json.dump(),
            R"({"id":"person-dana-smith","kind":"person","title":"Dana Smith",)"
            R"("summary_line":"Leads sales","tags":["sales"],"links":["Acme"],"fact_count":1})");
  EXPECT_EQ(scalar(db(), "SELECT md_path FROM wiki_pages"), "wiki/person-dana-smith.md");
}

TEST_F(Wiki, KindsOtherThanTheThreeWordsBecomeTopic) {
  // Kinds are matched with case, so "Person" is as unknown as "team" and both end up as topic.
  upsert("m1", {page("Person", "A"), page("team", "B"), page("project", "C")});
  EXPECT_EQ(column(db(), "SELECT id FROM wiki_pages ORDER BY id"),
            (std::vector<std::string>{"project-c", "topic-a", "topic-b"}));
}

TEST_F(Wiki, EmptySummaryWritesTwoUnderscores) {
  upsert("m1", {page("topic", "Plain")});
  EXPECT_EQ(read_file(root() / "wiki/topic-plain.md"), "# Plain\n\n__\n\nBody\n");
}

TEST_F(Wiki, TwoPagesWithOneIdInOneCallLeaveTheSecond) {
  auto first = page("topic", "Budget", {"one", "two"});
  // Both titles slug to "budget" and so share the id topic-budget. The second page replaces the
  // facts and the file of the first, yet the count is still 2 because it counts pages handled.
  auto second = page("topic", "budget", {"three"});
  second.content_md = "Second";
  EXPECT_EQ(upsert("m1", {first, second}), 2u);
  EXPECT_EQ(column(db(), "SELECT quote FROM wiki_fact_provenance"),
            std::vector<std::string>{"three"});
  EXPECT_EQ(read_file(root() / "wiki/topic-budget.md"), "# budget\n\n__\n\nSecond\n");
}

TEST_F(Wiki, EachMeetingReplacesOnlyItsOwnFacts) {
  plant_meeting("m1", "First");
  plant_meeting("m2", "Second");
  upsert("m1", {page("topic", "Budget", {"a", "b"})});
  upsert("m2", {page("topic", "BUDGET", {"c"})});
  // Replaces a and b, which came from m1, and leaves c from m2. That makes two facts.
  upsert("m1", {page("topic", "Budget", {"d"})});

  auto pages = store::list_wiki_pages(db());
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 1u);
  EXPECT_EQ(pages->at(0).fact_count, 2);
  EXPECT_EQ(pages->at(0).title, "Budget");  // first write's title stays in the row
  auto detail = store::get_wiki_page(db(), "topic-budget", root());
  ASSERT_TRUE(detail) << detail.error();
  // The heading comes from the latest write, here "Budget" again after the "BUDGET" of m2.
  EXPECT_TRUE(detail->content_md.starts_with("# Budget\n"));
  ASSERT_EQ(detail->facts.size(), 2u);
  // The fact of m2 comes first although m1 sorts before m2, because the facts of m1 were stored
  // anew after it.
  EXPECT_EQ(detail->facts[0].quote, "c");
  EXPECT_EQ(detail->facts[0].meeting_title, "Second");
  EXPECT_EQ(detail->facts[1].quote, "d");

  // Now row and file differ on purpose: the heading follows the new spelling while the listed
  // title stays.
  upsert("m1", {page("topic", "budget", {"e"})});
  EXPECT_TRUE(read_file(root() / "wiki/topic-budget.md").starts_with("# budget\n"));
  EXPECT_EQ(store::list_wiki_pages(db())->at(0).title, "Budget");
}

TEST_F(Wiki, ListIsByKindThenTitleIgnoringCase) {
  // Topics come first and beta stands before Alpha, so insertion order would not pass.
  upsert("m1", {page("topic", "beta"), page("topic", "Alpha"), page("project", "Zed"),
                page("person", "Ann")});
  std::vector<std::string> ids;
  auto pages = store::list_wiki_pages(db());
  ASSERT_TRUE(pages);
  for (auto& p : *pages) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"person-ann", "project-zed", "topic-alpha",
                                           "topic-beta"}));
}

TEST_F(Wiki, DetailOfUnknownDeletedFileAndDeletedMeeting) {
  auto unknown = store::get_wiki_page(db(), "topic-nothing", root());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "wiki page not found");

  // No meeting "gone" is planted, so its fact must still be read, with a placeholder for the
  // title.
  upsert("gone", {page("topic", "Orphan", {"q"})});
  std::filesystem::remove(root() / "wiki/topic-orphan.md");
  auto detail = store::get_wiki_page(db(), "topic-orphan", root());
  ASSERT_TRUE(detail) << detail.error();
  // A lost file leaves the text empty but does not make the page unreadable.
  EXPECT_EQ(detail->content_md, "");
  ASSERT_EQ(detail->facts.size(), 1u);
  EXPECT_EQ(detail->to_json()["facts"][0].dump(),
            R"j({"meeting_id":"gone","meeting_title":"(deleted meeting)","t_ms":1000,"quote":"q"})j");
}

TEST_F(Wiki, StoredPathLeadingOutOfTheWikiFolderIsNotRead) {
  upsert("m1", {page("topic", "Secret")});
  std::ofstream(root() / "outside.md") << "private";
  // The path begins with "wiki/" but resolves to a file beside that folder, so comparing the
  // prefix alone would not be enough.
  exec("UPDATE wiki_pages SET md_path='wiki/../outside.md'");
  auto detail = store::get_wiki_page(db(), "topic-secret", root());
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->content_md, "");

  // This path has no "..": it leaves the folder through a link back to the root, so links must be
  // resolved before the check.
  std::filesystem::create_directory_symlink(root(), root() / "wiki" / "link");
  exec("UPDATE wiki_pages SET md_path='wiki/link/outside.md'");
  EXPECT_EQ(store::get_wiki_page(db(), "topic-secret", root())->content_md, "");
}

TEST_F(Wiki, FailureChangesNoRowAndNoFile) {
  upsert("m1", {page("topic", "Kept", {"old"})});
  auto before = read_file(root() / "wiki/topic-kept.md");
  fail_inserts_when("wiki_fact_provenance", "quote", "bad");
  auto changed = page("topic", "Kept", {"new"});
  changed.content_md = "Changed";
  auto result =
      store::upsert_wiki_pages(db(), "m1", {changed, page("topic", "Other", {"bad"})}, root());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "boom");
  // Lists the whole folder, so a leftover file of any name would show.
  EXPECT_EQ(wiki_files(), std::vector<std::string>{"topic-kept.md"});
  EXPECT_EQ(read_file(root() / "wiki/topic-kept.md"), before);
  EXPECT_EQ(column(db(), "SELECT quote FROM wiki_fact_provenance"),
            std::vector<std::string>{"old"});
  EXPECT_EQ(column(db(), "SELECT id FROM wiki_pages"), std::vector<std::string>{"topic-kept"});
}

TEST_F(Wiki, LongTitleIsStored) {
  EXPECT_EQ(upsert("m1", {page("project", std::string(600, 'x'))}), 1u);
  auto files = wiki_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_LE(files[0].size(), 255u);
  // The shortened slug is not spelled out here, so the id is taken from the row.
  auto id = scalar(db(), "SELECT id FROM wiki_pages");
  EXPECT_TRUE(store::get_wiki_page(db(), id, root())->content_md.starts_with("# xxx"));
}

TEST(WikiJson, PageInputDefaultsAndErrors) {
  auto ok = store::WikiPageInput::from_json(
      *core::json::parse(R"({"kind":"topic","title":"T","content_md":"c"})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->facts.empty());
  EXPECT_EQ(ok->summary_line, "");
  struct Case {
    const char* json;
    // An error inside a fact is reported with the same plain text as one at the top level, without
    // naming the fact.
    const char* error;
  } cases[] = {
      {R"({"kind":"topic","title":"T"})", "missing field `content_md`"},
      {R"({"kind":"topic","title":"T","content_md":"c","facts":[{"t_ms":1}]})",
       "missing field `quote`"},
      {R"({"kind":"topic","title":"T","content_md":"c","facts":[{"quote":"q","t_ms":1.5}]})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"kind":"topic","title":"T","content_md":"c","tags":"a"})",
       "invalid type: string \"a\", expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = store::WikiPageInput::from_json(*core::json::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
