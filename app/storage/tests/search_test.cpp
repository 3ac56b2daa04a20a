/*
 * Checks the search side of the store: the short text shown for a meeting, the turning of typed
 * words into a full-text expression, ranked transcript search, the plain list search and the
 * upkeep of the meeting_fts table. The first two are pure functions run over tables of cases. The
 * Search tests add meetings through upsert_meeting, which fills the index as well, so they can
 * search right away. The last test opens one file three times to see when the index is rebuilt.
 */
#include "storage/search.hpp"

#include <gtest/gtest.h>

#include "storage/meetings.hpp"
#include "test_support.hpp"

using store_test::column;
using store_test::scalar;

namespace {

TEST(Snippet, Table) {
  std::string s160(160, 'a');
  // Both strings are 161 characters long, one over the limit. s161 is cut right after its space,
  // which is dropped before the ellipsis, leaving 159 letters. In t161 the double space shrinks to
  // one first, so 160 characters remain and nothing is cut.
  std::string s161 = std::string(159, 'a') + " b";
  std::string t161 = std::string(158, 'a') + "  b";
  struct Case {
    std::string summary;
    std::string transcript;
    std::string snippet;
  };
  // A summary that is not blank wins over the transcript even if stripping its line markers leaves
  // nothing, as in the second case. Markers go only at the start of a line, so the closing
  // backtick in the first case stays. The transcript is scanned and not parsed as JSON: escaped
  // quotes keep their backslashes, and a text that breaks off before its closing quote still
  // counts.
  const Case cases[] = {
      {"## Heading\n- item one\r\n> quoted\n`code`", "", "Heading item one quoted code`"},
      {"# \n- \n> ", R"([{"text":"never used"}])", ""},
      {"   ", R"([{"t0_ms":0,"t1_ms":1,"text":" first ","speaker":"Me"},{"text":"second"}])", "first second"},
      {"", R"([{"text":"say \"hi\" now"}])", R"(say \"hi\" now)"},
      {"", R"([{"text":"cut off at the end)", "cut off at the end"},
      {"", "no marker here", ""},
      {s160, "", s160},
      {s161, "", std::string(159, 'a') + "\u2026"},
      {"", std::string(R"([{"text":")") + t161 + "\"}]", std::string(158, 'a') + " b"},
      {"a\n\n\tb   c", "", "a b c"},
      {std::string(100, 'x') + " " + std::string(100, 'y'), "", std::string(100, 'x') + " " + std::string(59, 'y') + "\u2026"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(store::make_snippet(c.summary, c.transcript), c.snippet) << "case " << i;
  }
  // Characters, not bytes: 161 two-byte letters give 160 of them and "…".
  std::string accents;
  for (int i = 0; i < 161; ++i) accents += "é";
  auto snippet = store::make_snippet(accents, "");
  EXPECT_EQ(snippet, accents.substr(0, 320) + "\u2026");
  // The transcript scan stops once 160 bytes are collected.
  std::string many = "[";
  for (int i = 0; i < 50; ++i) many += R"({"text":"word)" + std::to_string(i) + R"("},)";
  std::string expected;
  // Builds the expected join by hand. word0 to word9 with their spaces take 59 bytes and each
  // later word adds 7, so word23 ends at 157, still short, and word24 brings it to 164. Being over
  // 160, the text is then cut and gets an ellipsis.
  for (int i = 0; expected.size() < 160; ++i) expected += (expected.empty() ? "" : " ") + ("word" + std::to_string(i));
  ASSERT_GT(expected.size(), 160u);  // and word24 is the last one taken
  EXPECT_EQ(store::make_snippet("", many), expected.substr(0, 160) + "\u2026");
}

TEST(TranscriptTerms, Table) {
  // Words are split at white space, stripped of punctuation and put in quotes, which turns a typed
  // OR or NEAR into an ordinary word and not an operator. Single ASCII letters are dropped, while
  // "é", two bytes in UTF-8, is kept. If no word is left, the expression is empty.
  const std::pair<std::string, std::string> cases[] = {
      {"a b c", ""},
      {"- roadmap", R"("roadmap")"},
      {"don't e-mail", R"("dont" OR "email")"},
      {"é x", R"("é")"},
      {"Q3  planning\tnow", R"("Q3" OR "planning" OR "now")"},
      {"\"roadmap\" OR NEAR(x", R"("roadmap" OR "OR" OR "NEARx")"},
      {"  ", ""},
  };
  for (const auto& [query, expression] : cases)
    EXPECT_EQ(store::transcript_match_expression(query), expression) << query;

  std::string fifteen;
  // Fifteen words go in and the twelfth is the last to come out, which caps the length of the
  // expression.
  for (int i = 1; i <= 15; ++i) fifteen += "w" + std::to_string(i) + " ";
  auto expression = store::transcript_match_expression(fifteen);
  EXPECT_NE(expression.find("\"w12\""), std::string::npos);
  EXPECT_EQ(expression.find("\"w13\""), std::string::npos);
}

class Search : public store_test::StoreTest {
 protected:
  void add(const std::string& id, std::int64_t at, const std::string& text,
           std::optional<std::string> project = std::nullopt, const std::string& title = "Meeting") {
    store::FullMeeting m;
    m.id = id;
    m.title = title;
    m.created_at = at;
    m.project_id = std::move(project);
    m.segments = {{0, 1, text, "Me"}};
    ASSERT_TRUE(store::upsert_meeting(db(), m, root));
  }
};

TEST_F(Search, TranscriptHitsAreRankedAndMarked) {
  // Three hits in a short text must outrank the single hit in web-2, although web-2 is newer: the
  // order is by relevance, not by time.
  add("web-1", 1, "the roadmap is the roadmap and the roadmap again");
  add("web-2", 2, "once we spoke of a roadmap among many other things said that day");
  add("web-3", 3, "nothing relevant");
  auto hits = store::search_transcripts(db(), "roadmap", std::nullopt, 6);
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].meeting_id, "web-1");
  EXPECT_EQ((*hits)[0].title, "Meeting");
  EXPECT_EQ((*hits)[0].created_at, 1);
  EXPECT_NE((*hits)[0].snippet.find("**roadmap**"), std::string::npos);
  EXPECT_NE((*hits)[1].snippet.find(" … "), std::string::npos) << (*hits)[1].snippet;
  // rfind with position 0 only tries the start of the text, so this is a prefix check that also
  // fixes the order of the first JSON keys.
  EXPECT_EQ((*hits)[0].to_json().dump().rfind(R"({"meeting_id":"web-1","title":"Meeting","snippet":)", 0), 0u);

  EXPECT_TRUE(store::search_transcripts(db(), "a b c", std::nullopt, 6)->empty());
  // Cleaning leaves the words roadmap, NEAR and OR. Passed on raw, the lone quote and the open
  // bracket would be a syntax error in a full-text query.
  auto hostile = store::search_transcripts(db(), "\"roadmap* NEAR( OR", std::nullopt, 6);
  ASSERT_TRUE(hostile) << hostile.error();
  EXPECT_EQ(hostile->size(), 2u);
}

TEST_F(Search, LimitsAndProjects) {
  ASSERT_TRUE(db().execute("INSERT INTO projects (id, name, created_at) VALUES ('p1', 'P', 1)"));
  for (int i = 0; i < 25; ++i)
    add("web-" + std::to_string(i), i, "budget talk", i < 3 ? std::optional<std::string>("p1") : std::nullopt);
  // The limit is held between 1 and 20: 0 still gives one hit, and 50 gives 20 although 25
  // meetings match.
  const std::pair<std::uint32_t, std::size_t> limits[] = {{0, 1}, {1, 1}, {20, 20}, {50, 20}};
  for (auto [limit, count] : limits)
    EXPECT_EQ(store::search_transcripts(db(), "budget", std::nullopt, limit)->size(), count) << limit;
  EXPECT_EQ(store::search_transcripts(db(), "budget", std::string("p1"), 20)->size(), 3u);
  EXPECT_EQ(store::search_transcripts_in(db(), "budget", {"p1", "p2"}, 20)->size(), 3u);
  // An empty list of projects matches nothing, unlike the nullopt above, which means no filter at
  // all.
  EXPECT_TRUE(store::search_transcripts_in(db(), "budget", {}, 20)->empty());
}

TEST_F(Search, ListSearchTreatsPercentAndUnderscoreAsText) {
  add("web-1", 1, "x", std::nullopt, "100% done");
  add("web-2", 2, "x", std::nullopt, "1000 done");
  add("web-3", 3, "x", std::nullopt, "snake_case");
  add("web-4", 4, "x", std::nullopt, "snakeXcase");
  add("web-5", 5, "x", std::nullopt, "back\\slash");
  // As LIKE wildcards, "0%" would also find "1000 done" and "e_c" would find "snakeXcase". Case is
  // ignored and the newest comes first. "speaker" is in no title or spoken text, yet it finds all
  // five, because it is a key in the stored transcript JSON.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"0%", {"web-1"}},
      {"e_c", {"web-3"}},
      {"DONE", {"web-2", "web-1"}},
      {"k\\s", {"web-5"}},
      {"speaker", {"web-5", "web-4", "web-3", "web-2", "web-1"}},
  };
  for (const auto& [query, ids] : cases) {
    auto found = store::search_meetings(db(), query);
    ASSERT_TRUE(found) << found.error();
    std::vector<std::string> got;
    for (const auto& m : *found) got.push_back(m.id);
    EXPECT_EQ(got, ids) << query;
  }
}

TEST_F(Search, IndexContentAndRefresh) {
  store::FullMeeting m;
  m.id = "web-1";
  m.title = "T";
  m.segments = {{0, 1, "hello", "Me"}, {2, 3, "there", "Ana"}};
  m.summary = "sum";
  m.notes = "notes";
  EXPECT_EQ(store::fts_content(m), "Me: hello\nAna: there\nsum\nnotes");
  m.enhanced_notes = "more";
  // The image with an empty caption adds nothing, not even a blank line; only "Board" reaches the
  // content.
  m.images = {{"i1", 0, "images/a.png", ""}, {"i2", 0, "images/b.png", "Board"}};
  EXPECT_EQ(store::fts_content(m), "Me: hello\nAna: there\nsum\nnotes\nmore\nBoard");
  ASSERT_TRUE(store::refresh_meeting_fts(db(), m));
  // Refreshing twice must replace the row. A second row for the same meeting would show up as a
  // count of 2.
  ASSERT_TRUE(store::refresh_meeting_fts(db(), m));
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM meeting_fts"), "1");
}

TEST(SearchIndex, EmptiedIndexIsRebuiltAtOpen) {
  store_test::TempDir dir;
  auto path = dir / "sonvel.db";
  {
    auto db = store::open(path);
    ASSERT_TRUE(db);
    for (std::string id : {"web-1", "web-2"}) {
      store::FullMeeting m;
      m.id = id;
      m.title = "T " + id;
      m.segments = {{0, 1, "kickoff", "Me"}};
      ASSERT_TRUE(store::upsert_meeting(*db, m, dir / "root"));
    }
    ASSERT_TRUE(db->execute("DELETE FROM meeting_fts"));
  }
  {
    auto db = store::open(path);
    ASSERT_TRUE(db);
    EXPECT_EQ(column(*db, "SELECT meeting_id FROM meeting_fts ORDER BY meeting_id"),
              (std::vector<std::string>{"web-1", "web-2"}));
    EXPECT_EQ(store::search_transcripts(*db, "kickoff", std::nullopt, 6)->size(), 2u);
    // With rows present nothing is rewritten at the next open.
    ASSERT_TRUE(db->execute("DELETE FROM meeting_fts WHERE meeting_id='web-2'"));
  }
  auto db = store::open(path);
  ASSERT_TRUE(db);
  // web-2 still has its meeting but stays out of the index. Open checks whether the index has
  // rows, not whether it is complete.
  EXPECT_EQ(column(*db, "SELECT meeting_id FROM meeting_fts"), std::vector<std::string>{"web-1"});
}

}  // namespace
