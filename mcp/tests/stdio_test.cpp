// sonvel-mcp as a program: scripted sessions compared byte for byte with the
// committed answers, the environment's choice of database, the read-only
// promise and reads while the app holds a write transaction.
//
// SONVEL_UPDATE_GOLDEN=1 rewrites the committed answers from a run.
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "core/json.hpp"
#include "storage/meetings.hpp"
#include "storage/projects.hpp"
#include "storage/schema.hpp"
#include "test_dir.hpp"

namespace fs = std::filesystem;
using mcp_test::read_file;
using mcp_test::run;

namespace {

const fs::path kTests = MCP_TESTS_DIR;

// Creates the file if it is missing. The caller owns the handle and must close it.
sqlite3* open_writable(const fs::path& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  return db;
}

// A failed ASSERT returns from this helper only; the calling test is marked as failed but runs on.
void exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  ASSERT_EQ(rc, SQLITE_OK) << (message ? message : "");
}

// The handle is closed before returning, so the file is complete and unlocked when a test takes
// its bytes or starts the program on it.
void make_database(const fs::path& path, const std::string& sql) {
  sqlite3* db = open_writable(path);
  exec(db, sql);
  sqlite3_close(db);
}

// Builds a call without arguments. The final newline ends the message, as the program reads one
// message per line.
std::string call_line(int id, const std::string& tool) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + tool + R"("}})" + "\n";
}

// The whole reply is compared as bytes, so the keys stand in the alphabetical order in which the
// program prints them. The text goes in as it is and must already be escaped for JSON; isError
// appears only in a failed reply.
std::string tool_reply(int id, const std::string& escaped_text, bool failed = false) {
  return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{"content":[{"text":")" +
         escaped_text + R"(","type":"text"}])" + (failed ? R"(,"isError":true)" : "") + "}}\n";
}

const std::string kCouldNotOpen =
    "error: could not open Sonvel database (is the app installed and has it recorded a meeting?)";

// session_name uses these values as indexes, so its list of names must keep the same order.
enum class Database { Fixture, OddTypes, EmptyFile, MissingFolder, MissingFile };

struct Session {
  const char* name;      // expected answers: sessions/<name>.out
  const char* input;     // sessions/<input>.in
  Database database;
};

// GoogleTest finds this through argument-dependent lookup and names the input by it in messages;
// without it the struct would be printed as raw bytes.
void PrintTo(const Session& session, std::ostream* out) {
  *out << session.name << ".in";
}

// Names each case after its database rather than its transcript, because two cases share the name
// "missing" and GoogleTest needs distinct names within a suite.
std::string session_name(const testing::TestParamInfo<Session>& info) {
  static const char* const names[] = {"Fixture", "OddTypes", "EmptyFile", "MissingFolder",
                                      "MissingFile"};
  return names[static_cast<int>(info.param.database)];
}

}  // namespace

class StdioSession : public testing::TestWithParam<Session> {};

TEST_P(StdioSession, AnswersMatchWholeTranscript) {
  const Session& session = GetParam();
  TestDir scratch{"sonvel-mcp"};
  fs::path db = scratch.path() / "sonvel.db";
  // MissingFile leaves the folder in place without a database in it, while MissingFolder lacks the
  // parent folder too. Both must give the same transcript.
  switch (session.database) {
    case Database::Fixture: make_database(db, read_file(kTests / "fixture.sql")); break;
    case Database::OddTypes: make_database(db, read_file(kTests / "odd_types.sql")); break;
    case Database::EmptyFile: mcp_test::write_file(db, ""); break;
    case Database::MissingFolder: db = scratch.path() / "no-such-folder" / "sonvel.db"; break;
    case Database::MissingFile: break;
  }
  // Taken before the run, so that the check at the end can show that not a single byte of the file
  // changed.
  std::string before = fs::exists(db) ? read_file(db) : "";

  auto input = read_file(kTests / "sessions" / (std::string(session.input) + ".in"));
  auto done = run({"SONVEL_DB=" + db.string()}, input);

  fs::path expected_path = kTests / "sessions" / (std::string(session.name) + ".out");
  // A value starting with 1 rewrites the expected file before it is read back, so the transcript
  // comparison then passes by construction. The checks on standard error, exit status and the
  // database still count.
  if (const char* update = std::getenv("SONVEL_UPDATE_GOLDEN"); update && *update == '1')
    mcp_test::write_file(expected_path, done.out);
  EXPECT_EQ(done.out, read_file(expected_path));
  EXPECT_EQ(done.err, "");
  EXPECT_EQ(done.exit_status, 0);
  // Read-only: the database is neither created nor changed.
  if (session.database == Database::MissingFile || session.database == Database::MissingFolder)
    EXPECT_FALSE(fs::exists(db));
  else
    EXPECT_EQ(read_file(db), before);
}

INSTANTIATE_TEST_SUITE_P(
    Mcp, StdioSession,
    testing::Values(Session{"main", "main", Database::Fixture},
                    Session{"odd_types", "odd_types", Database::OddTypes},
                    Session{"empty", "empty", Database::EmptyFile},
                    Session{"missing", "missing", Database::MissingFolder},
                    Session{"missing", "missing", Database::MissingFile}),
    session_name);

// A database made the way the app makes it (its whole schema, the triggers
// and the list tables that come with store::open) with a project and a
// meeting saved through the store: every read tool finds them.
TEST(McpOverAppDatabase, ReadsWhatTheStoreSaved) {
  TestDir scratch{"sonvel-mcp"};
  const fs::path path = scratch.path() / "sonvel.db";
  std::string id;
  std::int64_t created_at = 0;
  std::string project_id;
  {
    // The block ends the store's lifetime before the file's bytes are taken and the program
    // starts. The ids and the time are declared outside it because the requests and expected texts
    // need them later.
    auto db = store::open(path);
    ASSERT_TRUE(db) << db.error();
    auto project = store::create_project(*db, "Alpha", std::nullopt);
    ASSERT_TRUE(project) << project.error();
    project_id = project->id;
    store::SaveMeetingInput in;
    in.title = "Weekly sync";
    in.project_id = project_id;
    // The start times come back as minutes and seconds: 61000 ms is 61 s, shown as [1:01], and
    // 125000 ms is 125 s, shown as [2:05].
    in.segments = {{61000, 62000, "Ship it", "Ana"}, {125000, 126000, "Agreed", "Ben"}};
    in.notes = "Bring snacks";
    in.summary = "Ship on Friday";
    auto meeting = store::insert_meeting(*db, in, scratch.path() / "meetings", scratch.path() / "captures");
    ASSERT_TRUE(meeting) << meeting.error();
    id = meeting->id;
    created_at = meeting->created_at;
  }
  const std::string before = read_file(path);
  // Written out here because call_line sends no arguments, and these two tools need an id and a
  // query.
  const std::string get = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_meeting",)"
                          R"("arguments":{"id":")" + id + R"("}}})" "\n";
  const std::string search = R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"search_meetings",)"
                             R"("arguments":{"query":"snacks"}}})" "\n";
  auto done = run({"SONVEL_DB=" + path.string()}, call_line(1, "list_projects") + call_line(2, "list_meetings") + get + search);
  EXPECT_EQ(done.err, "");
  EXPECT_EQ(done.exit_status, 0);

  std::vector<std::string> texts;
  std::istringstream lines(done.out);
  for (std::string line; std::getline(lines, line);) {
    // With exceptions turned off, a malformed line gives a discarded value, so the test can fail
    // with the line itself in the message.
    auto answer = core::Json::parse(line, nullptr, false);
    ASSERT_FALSE(answer.is_discarded()) << line;
    EXPECT_FALSE(answer["result"].contains("isError")) << line;
    texts.push_back(answer["result"]["content"][0]["text"].get<std::string>());
  }
  const std::string epoch = std::to_string(created_at);
  // Answers are expected in the order of the requests, one text for each. The search finds the
  // meeting through a word that stands only in its notes, and its row carries has_summary, which
  // the plain list does not.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "- Alpha (id=" + project_id + ")",
                       "- Weekly sync (id=" + id + ", epoch_ms=" + epoch + ")",
                       "# Weekly sync\n(epoch_ms=" + epoch +
                           ")\n\n## Summary\nShip on Friday\n\n## Notes\nBring snacks\n\n## Transcript\n"
                           "[1:01] Ana: Ship it\n[2:05] Ben: Agreed\n",
                       "- Weekly sync (id=" + id + ", epoch_ms=" + epoch + ", has_summary=true)",
                   }));
  EXPECT_EQ(read_file(path), before);
}

// The variables the program reads itself (nothing is inherited here): each
// case puts a database with one project named after the place it is found.
TEST(McpEnvironment, ChoosesDatabaseLikeTheApp) {
  TestDir scratch{"sonvel-mcp"};
  const fs::path& root = scratch.path();
  // The label becomes the project's name, so the answer tells which file was opened. It is pasted
  // into the SQL between single quotes and so must not contain one.
  auto place = [&](const fs::path& path, const std::string& label) {
    fs::create_directories(path.parent_path());
    make_database(path, "CREATE TABLE projects (id TEXT, name TEXT);"
                        "INSERT INTO projects VALUES ('p', '" + label + "');");
  };
  place(root / "explicit.db", "explicit");
  place(root / "qorm.db", "qorm");
  place(root / "data" / "sonvel.db", "data dir");
  place(root / "xdg" / SONVEL_BUNDLE_ID / "sonvel.db", "xdg");
  place(root / "home" / ".local/share" / SONVEL_BUNDLE_ID / "sonvel.db", "home");

  struct Case {
    std::vector<std::string> env;
    std::string answer;
  };
  const std::string r = root.string();
  // Every file named here exists except the one with the \xff byte and the one under nobody-home,
  // so an answer shows precedence rather than a fallback to whichever file is present. The \xff
  // value is not valid UTF-8 and gives way to QORM_DB, whereas an empty SONVEL_DB still wins and
  // then fails to open.
  const std::vector<Case> cases = {
      {{"SONVEL_DB=" + r + "/explicit.db", "QORM_DB=" + r + "/qorm.db"}, "- explicit (id=p)"},
      {{"QORM_DB=" + r + "/qorm.db", "SONVEL_DATA_DIR=" + r + "/data"}, "- qorm (id=p)"},
      {{"SONVEL_DB=" + r + "/\xff.db", "QORM_DB=" + r + "/qorm.db"}, "- qorm (id=p)"},
      {{"SONVEL_DB=", "QORM_DB=" + r + "/qorm.db"}, kCouldNotOpen},
      {{"SONVEL_DATA_DIR=" + r + "/data", "XDG_DATA_HOME=" + r + "/xdg"}, "- data dir (id=p)"},
      {{"SONVEL_DATA_DIR=", "XDG_DATA_HOME=" + r + "/xdg", "HOME=" + r + "/home"}, "- xdg (id=p)"},
      {{"XDG_DATA_HOME=relative/xdg", "HOME=" + r + "/home"}, "- home (id=p)"},
      {{"HOME=" + r + "/home"}, "- home (id=p)"},
      {{"HOME=" + r + "/nobody-home"}, kCouldNotOpen},
  };
  for (const auto& c : cases) {
    auto done = run(c.env, call_line(1, "list_projects"));
    // The isError flag is expected exactly where the answer is the could-not-open text.
    EXPECT_EQ(done.out, tool_reply(1, c.answer, c.answer == kCouldNotOpen)) << c.env.front();
  }
  // A failed lookup must not create the folder it looked in.
  EXPECT_FALSE(fs::exists(root / "nobody-home"));
}

// The app may be writing while an assistant reads: the call waits for the
// lock (busy timeout) and then answers from the committed data.
TEST(McpConcurrency, CallWaitsOutAWriteTransaction) {
  // BEGIN IMMEDIATE takes a reserved lock, which still lets others read; BEGIN EXCLUSIVE shuts
  // readers out until the commit.
  for (const char* begin : {"BEGIN IMMEDIATE", "BEGIN EXCLUSIVE"}) {
    TestDir scratch{"sonvel-mcp"};
    fs::path path = scratch.path() / "sonvel.db";
    // The database keeps SQLite's default rollback journal. In WAL mode an exclusive transaction
    // would not block readers and the second round would have nothing to wait for.
    make_database(path, "CREATE TABLE projects (id TEXT, name TEXT);"
                        "INSERT INTO projects VALUES ('p1', 'Before');");
    sqlite3* writer = open_writable(path);
    exec(writer, begin);
    exec(writer, "UPDATE projects SET name = 'After'");

    // The run blocks until the program ends, so it needs its own thread while this one holds the
    // lock. With a deferred launch the program would start only at get(), after the commit, and
    // never meet the lock.
    auto session = std::async(std::launch::async, [&] {
      return run({"SONVEL_DB=" + path.string()}, call_line(1, "list_projects"));
    });
    bool exclusive = std::string(begin) == "BEGIN EXCLUSIVE";
    // An exclusive lock keeps the reader waiting; under a reserved one it
    // reads at once, which the old name in its answer shows.
    const bool waiting = session.wait_for(std::chrono::milliseconds(1500)) == std::future_status::timeout;
    // Only the exclusive round checks the timing; the reserved one is judged by the name in its
    // answer.
    if (exclusive) {
      EXPECT_TRUE(waiting);
    }
    // The commit has to come before session.get(), which would otherwise wait on a reader that is
    // itself waiting for this lock.
    exec(writer, "COMMIT");
    sqlite3_close(writer);

    auto done = session.get();
    EXPECT_EQ(done.out, tool_reply(1, exclusive ? "- After (id=p1)" : "- Before (id=p1)"))
        << begin;
    EXPECT_EQ(done.exit_status, 0);
  }
}

// A line longer than 1 MiB is answered with a parse error and dropped as it
// arrives: the session goes on and the process never holds the line.
TEST(McpInput, OverlongLineIsRefusedWithoutBeingKept) {
  TestDir scratch{"sonvel-mcp"};
  auto input = scratch.path() / "input";
  {
    // Written in pieces: this process stays small, so the child's peak
    // memory is its own.
    std::ofstream out(input, std::ios::binary);
    // The pad string is left open here and closed after the loop, so the line is well-formed JSON
    // and its length is the only ground for refusing it.
    out << R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")";
    // 1 << 20 is 1,048,576 bytes, and 64 of them make a 64 MiB line while this process holds a
    // single piece.
    std::string piece(1 << 20, 'x');
    for (int i = 0; i < 64; ++i) out << piece;
    out << "\"}}\n" << R"({"jsonrpc":"2.0","id":2,"method":"ping"})" << "\n";
  }
  // The database does not exist, which shows that a ping is answered without one.
  auto done = run({"SONVEL_DB=" + (scratch.path() / "none.db").string()}, mcp_test::InputFile{input});
  // The refused line carried id 1, but its answer has a null id because the line is dropped
  // unparsed. The answer to id 2 shows that reading resumed at the next newline.
  EXPECT_EQ(done.out,
            R"({"error":{"code":-32700,"message":"parse error: line longer than 1 MiB"},"id":null,"jsonrpc":"2.0"})"
            "\n"
            R"({"id":2,"jsonrpc":"2.0","result":{}})"
            "\n");
  EXPECT_EQ(done.exit_status, 0);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's own memory would be counted
  // For RUSAGE_CHILDREN, ru_maxrss is the peak of the largest child waited for so far, in
  // kilobytes on Linux, so children of earlier tests in this process count too. The limit of 32 *
  // 1024 is 32 MiB, half the length of the line.
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  EXPECT_LT(usage.ru_maxrss, 32 * 1024) << "kilobytes at most in the child, for a 64 MiB line";
#endif
}

// Deep nesting never reaches the parser and ids that JSON-RPC does not allow
// are not echoed: each such line is answered and the session goes on.
TEST(McpInput, DeepNestingAndOddIdsAreAnsweredAsErrors) {
  TestDir scratch{"sonvel-mcp"};
  // Each pair is a line and its answer. The 100,000 brackets stay far below 1 MiB, so depth and
  // not length refuses them. An id nested 200 deep is refused for depth before its type is looked
  // at, while 100 arrays inside params, 102 levels with the two objects around them, still pass.
  const std::string lines[][2] = {
      {std::string(100000, '['),
       R"({"error":{"code":-32700,"message":"parse error: nested too deeply"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":)" + std::string(200, '[') + std::string(200, ']') + R"(,"method":"ping"})",
       R"({"error":{"code":-32700,"message":"parse error: nested too deeply"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":{"a":[1]},"method":"ping"})",
       R"({"error":{"code":-32600,"message":"invalid request: id must be a string, a number or null"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})",
       R"({"error":{"code":-32600,"message":"invalid request: id must be a string, a number or null"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":true,"method":"nothing"})",
       R"({"error":{"code":-32600,"message":"invalid request: id must be a string, a number or null"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":"s","method":"ping","params":{"deep":)" + std::string(100, '[') + std::string(100, ']') + "}}",
       R"({"id":"s","jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":-2.5,"method":"ping"})", R"({"id":-2.5,"jsonrpc":"2.0","result":{}})"},
  };
  // All lines go through one session, so an answer too many, too few or out of order breaks the
  // comparison, and a line that ended the session would lose the answers after it.
  std::string input, expected;
  for (const auto& [line, answer] : lines) {
    input += line + "\n";
    expected += answer + "\n";
  }
  auto done = run({"SONVEL_DB=" + (scratch.path() / "none.db").string()}, input);
  EXPECT_EQ(done.out, expected);
  EXPECT_EQ(done.exit_status, 0);
}
