// Store benchmark: 10,000 generated meetings of about 5,000 words each.
// Compares store::search_transcripts and store::list_meetings with the same
// queries run straight through the SQLite API, and times re-opening the
// up-to-date database. The generated database is cached beside this program
// (bench-data/), so only the first run pays for generating it.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "storage/database.hpp"
#include "storage/meetings.hpp"
#include "storage/schema.hpp"
#include "storage/search.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMeetings = 10'000;
constexpr int kWordsPerMeeting = 5'000;
// Gives 5,000 / 20 = 250 segments per meeting.
constexpr int kWordsPerSegment = 20;

// Builds 20,000 words of two to four syllables. `pick` covers 0 to 19, which must match the 20
// entries of the syllable table. The same word can come up more than once; duplicates are kept.
std::vector<std::string> make_vocabulary(std::mt19937& rng) {
  const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "ta", "shi", "po", "da", "ve",
                             "zo", "fi", "gu", "be", "ny", "qu", "ra", "so", "te", "xa"};
  std::vector<std::string> words;
  std::uniform_int_distribution<int> count(2, 4), pick(0, 19);
  while (words.size() < 20'000) {
    std::string w;
    for (int n = count(rng); n > 0; --n) w += syllables[pick(rng)];
    words.push_back(w);
  }
  return words;
}

// Skewed toward the front of the vocabulary, like real text.
const std::string& word(const std::vector<std::string>& vocab, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0, 1);
  double x = u(rng);
  // Cubing a uniform x pulls it toward 0: x = 0.5 gives 0.125 * 19,999, index 2499, so half of all
  // draws land in the first eighth of the vocabulary. The vocabulary must not be empty, or size()
  // - 1 would wrap around.
  return vocab[static_cast<std::size_t>(x * x * x * (vocab.size() - 1))];
}

void generate(const fs::path& path) {
  // Built under a temporary name and renamed after the commit, since main takes an existing file
  // as finished. An interrupted run leaves only the .partial file, which the next run removes
  // here.
  fs::path temp = path;
  temp += ".partial";
  fs::remove(temp);
  auto db = store::open(temp);
  if (!db) throw std::runtime_error("open: " + db.error());
  // A fixed seed, so that generating again on the same standard library gives the same words.
  std::mt19937 rng(42);
  auto vocab = make_vocabulary(rng);
  // One transaction around all the inserts; otherwise SQLite would commit each one separately,
  // which is far slower.
  auto tx = store::Transaction::begin(*db);
  auto insert = db->prepare(
      "INSERT INTO meetings (id, title, project_id, created_at, dir_path, transcript_json, notes, "
      "summary, source) VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?6, ?7, 'desktop')");
  if (!insert) throw std::runtime_error(insert.error());
  for (int i = 0; i < kMeetings; ++i) {
    store::FullMeeting m;
    // main rebuilds an id of this form to fetch one meeting, so the two expressions must stay the
    // same.
    m.id = "mtg-" + std::to_string(1'700'000'000'000'000'000LL + i);
    m.title = "Meeting " + word(vocab, rng) + " " + std::to_string(i);
    // One minute apart, so no two meetings tie when the list is ordered by created_at.
    m.created_at = 1'700'000'000'000LL + i * 60'000LL;
    // Every fourth meeting is left without a project, so the list queries meet both cases: meeting
    // 12 has none, meeting 13 gets proj-3.
    if (i % 4 != 0) m.project_id = "proj-" + std::to_string(i % 10);
    for (int s = 0; s < kWordsPerMeeting / kWordsPerSegment; ++s) {
      std::string text;
      for (int w = 0; w < kWordsPerSegment; ++w) text += (w ? " " : "") + word(vocab, rng);
      // Segments start every 5 s and last 4.8 s: s = 1 runs from 5000 to 9800 ms. "Me" speaks
      // segments 0, 3, 6 and so on, "Others" the two between.
      m.segments.push_back({s * 5000LL, s * 5000LL + 4800, text, s % 3 ? "Others" : "Me"});
    }
    for (int w = 0; w < 60; ++w) m.summary += (w ? " " : "") + word(vocab, rng);
    m.notes = "Notes " + word(vocab, rng);
    // The statement is reused for every row, and SQLite refuses new bindings on a stepped
    // statement until it is reset.
    insert->reset();
    insert->bind_all(m.id, m.title, m.project_id, m.created_at,
                     store::to_json_array(m.segments).dump(), m.notes, m.summary);
    if (auto done = insert->run(); !done) throw std::runtime_error(done.error());
    // A fresh index: plain inserts (a refresh would first look for an old row).
    auto fts = db->execute("INSERT INTO meeting_fts(meeting_id, title, content) VALUES(?1, ?2, ?3)",
                           m.id, m.title, store::fts_content(m));
    if (!fts) throw std::runtime_error(fts.error());
    if (i % 1000 == 999) std::fprintf(stderr, "  generated %d meetings\n", i + 1);
  }
  if (auto done = tx->commit(); !done) throw std::runtime_error(done.error());
  fs::rename(temp, path);
}

// Runs a and b alternately so that both see the same cache and machine load;
// answers the median of each.
std::pair<double, double> paired_median_ms(int runs, const std::function<void()>& a,
                                           const std::function<void()>& b) {
  std::vector<double> ta, tb;
  for (int i = 0; i < runs; ++i) {
    // Within each pair `a` goes first, then `b`; the pointers let one loop body time either and
    // store into its own list.
    for (auto [work, times] : {std::pair{&a, &ta}, std::pair{&b, &tb}}) {
      auto start = Clock::now();
      (*work)();
      times->push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  std::sort(ta.begin(), ta.end());
  std::sort(tb.begin(), tb.end());
  // The middle element after sorting, which is the exact median for the odd run counts used here.
  // `runs` must be at least 1.
  return {ta[ta.size() / 2], tb[tb.size() / 2]};
}

// The median of one piece of work on its own, for figures that have no direct SQLite counterpart.
// `runs` must be at least 1 here too.
double median_ms(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The same statement store::search_transcripts runs, straight through SQLite.
std::size_t direct_search(sqlite3* db, const std::string& match) {
  sqlite3_stmt* stmt = nullptr;
  // The LIMIT of 20 matches the limit main passes to store::search_transcripts. If either changes,
  // the other must follow, or the ratio compares different amounts of work.
  sqlite3_prepare_v2(db,
                     "SELECT f.meeting_id, m.title, snippet(meeting_fts, 2, '**', '**', ' \u2026 ', 12), "
                     "m.created_at FROM meeting_fts f JOIN meetings m ON m.id = f.meeting_id "
                     "WHERE meeting_fts MATCH ?1 ORDER BY bm25(meeting_fts) LIMIT 20",
                     -1, &stmt, nullptr);
  sqlite3_bind_text(stmt, 1, match.c_str(), -1, SQLITE_TRANSIENT);
  std::size_t bytes = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // Copies each text column into a std::string, so the direct side also pays for fetching and
    // copying its results rather than just stepping.
    for (int c = 0; c < 3; ++c)
      bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c))).size();
    bytes += sqlite3_column_int64(stmt, 3) != 0;
  }
  sqlite3_finalize(stmt);
  return bytes;
}

std::size_t direct_list(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT m.id, m.title, m.project_id, m.created_at, h.has_summary, "
                     "h.snippet, m.is_favorite FROM meetings m "
                     "JOIN meeting_list_heads h ON h.meeting_id = m.id ORDER BY m.created_at DESC",
                     -1, &stmt, nullptr);
  std::size_t rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string id(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    std::string title(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
    // SQLite hands back a null pointer for a NULL column, and a std::string cannot be built from
    // one. Meetings without a project take the empty string instead.
    const unsigned char* project = sqlite3_column_text(stmt, 2);
    std::string project_id = project ? reinterpret_cast<const char*>(project) : "";
    auto created = sqlite3_column_int64(stmt, 3);
    std::string summary(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 4)));
    std::string transcript(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 5)));
    auto favorite = sqlite3_column_int64(stmt, 6);
    // Adds 1 per row here, as the generated creation times are large positive numbers; the sum
    // makes use of both integer columns.
    rows += (created + favorite) != -1;
  }
  sqlite3_finalize(stmt);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  // Without an argument, the data goes beside the executable, found through Linux's
  // /proc/self/exe, so the cache does not depend on the working directory.
  fs::path data_dir = argc > 1 ? fs::path(argv[1]) : fs::read_symlink("/proc/self/exe").parent_path() / "bench-data";
  fs::create_directories(data_dir);
  // The sizes in this name are typed by hand. An existing file is reused as it is, so a change to
  // the constants or to generate() needs a new name to take effect.
  fs::path path = data_dir / "store-10000x5000-v1.db";
  if (!fs::exists(path)) {
    std::fprintf(stderr, "generating %s (once)\n", path.c_str());
    auto start = Clock::now();
    generate(path);
    std::fprintf(stderr, "  took %.0f s\n",
                 std::chrono::duration<double>(Clock::now() - start).count());
  }

  // Re-opening the up-to-date database: no rebuild, no per-meeting work.
  std::int64_t changes_after = 0;
  double open_ms = median_ms(7, [&] {
    auto db = store::open(path);
    if (!db) throw std::runtime_error(db.error());
    // Counts rows changed since this connection was opened, so 0 means that opening wrote nothing.
    // The value of the last run is the one reported.
    changes_after = sqlite3_total_changes64(db->raw());
  });

  auto db = store::open(path);
  if (!db) {
    std::fprintf(stderr, "open failed: %s\n", db.error().c_str());
    return 1;
  }
  // The direct queries use the store's own connection, so both sides share one page cache and the
  // same settings.
  sqlite3* raw = db->raw();

  const char* queries[] = {"kalo budget", "mineru", "tashi pove", "roadmap zofi", "dakaru lone"};
  double store_search = 0, direct = 0;
  for (const char* query : queries) {
    // Built outside the timed work, so the direct side is not charged for turning the query into a
    // match expression.
    std::string match = store::transcript_match_expression(query);
    auto [mine, theirs] = paired_median_ms(
        9,
        [&] {
          auto hits = store::search_transcripts(*db, query, std::nullopt, 20);
          if (!hits) throw std::runtime_error(hits.error());
        },
        [&] { direct_search(raw, match); });
    // Sums the medians over all queries, so the printed ratio weighs slow queries more than quick
    // ones.
    store_search += mine;
    direct += theirs;
  }
  auto [list_store, list_direct] = paired_median_ms(
      11,
      [&] {
        auto list = store::list_meetings(*db, std::nullopt);
        // A short list would make the timing meaningless, so anything but all 10,000 meetings ends
        // the run.
        if (!list || list->size() != kMeetings) throw std::runtime_error("list failed");
      },
      [&] { direct_list(raw); });

  // The meeting with i = 5000, from the middle of the generated range.
  std::string some_id = "mtg-" + std::to_string(1'700'000'000'000'000'000LL + kMeetings / 2);
  auto some = store::get_meeting(*db, some_id);
  double refresh_ms = median_ms(5, [&] {
    // The transaction is never committed, so each run starts from the same index and the cached
    // database keeps its content.
    auto tx = store::Transaction::begin(*db);
    if (!some || !store::refresh_meeting_fts(*db, *some)) throw std::runtime_error("refresh failed");
  });

  std::printf("meetings: %d x ~%d words\n", kMeetings, kWordsPerMeeting);
  std::printf("search_transcripts: %.2f ms vs direct %.2f ms (sum of %zu query medians), ratio %.2f (target <= 1.3)\n",
              store_search, direct, std::size(queries), store_search / direct);
  std::printf("list_meetings: %.2f ms vs a SELECT of the stored heads %.2f ms, ratio %.2f (target <= 1.2, < 100 ms)\n",
              list_store, list_direct, list_store / list_direct);
  std::printf("re-open up-to-date database: %.2f ms median, rows written at open: %lld (target: 0, < 50 ms)\n",
              open_ms, static_cast<long long>(changes_after));
  std::printf("refresh_meeting_fts of one meeting (rolled back): %.2f ms median\n", refresh_ms);
  // The targets are printed for the reader and do not affect the exit status.
  return 0;
}
