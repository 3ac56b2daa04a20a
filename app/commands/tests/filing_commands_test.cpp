// The auto-filing, folder automation and sign-in commands: through sonvel-ipc
// on a temporary data folder, and the sign-in wait through the dispatcher.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "core/json.hpp"
#include "run_process.hpp"
#include "shell/app_commands.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup.hpp"
#include "sign_in/msoauth.hpp"
#include "storage/schema.hpp"
#include "test_dir.hpp"

namespace {

using namespace std::chrono_literals;

// Each command runs sonvel-ipc as a process of its own on one temporary folder, so what one call
// leaves for the next is what it stored there.
class FilingIpc : public ::testing::Test {
 protected:
  // SONVEL_TEST_BUILD_DIR must be set, because a std::string cannot be built from the null that
  // getenv gives for a missing variable. The arguments go over as JSON text, with an empty object
  // as the default.
  ProcessResult ipc(const std::string& name, const std::string& args = "{}") {
    std::string tool = std::string(std::getenv("SONVEL_TEST_BUILD_DIR")) + "/app/shell/sonvel-ipc";
    return run_process({tool, name, args}, {"SONVEL_DATA_DIR=" + dir.path().string()});
  }
  // Success means exit status 0 and JSON on standard output. The checks here do not stop the test;
  // output that does not parse comes back as a null Json.
  Json ok(const std::string& name, const std::string& args = "{}") {
    auto result = ipc(name, args);
    EXPECT_EQ(result.status, 0) << name << " " << args << ": " << result.err;
    auto parsed = core::json::parse(result.out);
    EXPECT_TRUE(parsed) << result.out;
    return parsed ? *parsed : Json();
  }
  // A refusal is exit status 1 with the message on standard error. One trailing newline is cut, so
  // the tests can compare the whole message exactly.
  std::string error(const std::string& name, const std::string& args = "{}") {
    auto result = ipc(name, args);
    EXPECT_EQ(result.status, 1) << name << " " << args << ": " << result.out;
    if (!result.err.empty() && result.err.back() == '\n') result.err.pop_back();
    return result.err;
  }
  // Rows written straight into the app's database between calls.
  void sql(const std::string& statements) {
    // The connection belongs to this one call. A failed ASSERT leaves only this helper, and the
    // test that called it carries on.
    auto db = store::open(dir / "sonvel.db");
    ASSERT_TRUE(db) << db.error();
    auto done = db->execute_batch(statements);
    ASSERT_TRUE(done) << done.error();
  }
  // The title is pasted into the JSON unescaped, so it must hold no quote, backslash or control
  // character.
  std::string new_meeting(const std::string& title) {
    Json saved = ok("save_meeting", R"({"input":{"title":")" + title +
                                        R"(","project_id":null,"segments":[],"notes":"","summary":"","images":[]}})");
    return saved.value("id", "");
  }
  struct Refusal {
    std::string command, args, error;
  };
  // The command and its arguments are printed with a mismatch, since the cases share a single line
  // of code.
  void expect_errors(std::initializer_list<Refusal> refusals) {
    for (const auto& r : refusals) EXPECT_EQ(error(r.command, r.args), r.error) << r.command << " " << r.args;
  }
  // An empty folder becomes a JSON null, not an empty string. All the other values are pasted in
  // unescaped, and the confidence is the same 0.9 in each decision.
  static std::string decision(const std::string& meeting, const std::string& status, const std::string& folder,
                              const std::string& run = "sort-1") {
    return R"({"decision":{"meeting_id":")" + meeting + R"(","status":")" + status + R"(","folder_id":)" +
           (folder.empty() ? "null" : "\"" + folder + "\"") +
           R"(,"confidence":0.9,"title_mismatch":false,"reason":"fits","run_id":")" + run + R"(","model":"m1"}})";
  }

  // A fixture object is built for each test, so no test sees the rows or folders of another.
  TestDir dir;
};

// Three meetings take different ways: a is filed, b lands in the review queue, and c is renamed,
// skipped and then sorted by hand. The counts further down depend on this order of calls.
TEST_F(FilingIpc, AutoFilingCommands) {
  // Comparing the dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(ok("autosort_stats").dump(),
            R"({"unsorted":0,"review":0,"auto":0,"manual":0,"skipped":0,"last_run_id":null,"last_run_count":0})");
  std::string a = new_meeting("Alpha");
  std::string b = new_meeting("Beta");
  std::string c = new_meeting("Gamma");
  // The folders are inserted directly so that their ids are known beforehand and can be used in
  // the decisions.
  sql("INSERT INTO projects(id, name, created_at) VALUES ('p1', 'Work', 1), ('p2', 'Home', 2)");

  // An "auto" decision that names an existing folder moves the meeting there and answers with the
  // updated meeting.
  Json filed = ok("autosort_record", decision(a, "auto", "p1"));
  EXPECT_EQ(filed["result"], "filed");
  EXPECT_EQ(filed["meeting"]["id"], a);
  EXPECT_EQ(filed["meeting"]["project_id"], "p1");
  // The folder on disk carries the project's name, Work, and not its id, p1.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Sonvel Meetings" / "Work"));
  // A meeting that is already filed stays where it is: the later decision for p2 answers "kept"
  // and returns no meeting.
  EXPECT_EQ(ok("autosort_record", decision(a, "auto", "p2")).dump(), R"({"result":"kept","meeting":null})");
  // A folder id that does not exist is no error. The decision is queued, and the review queue
  // below shows its status changed from "auto" to "review" with the unknown id kept.
  EXPECT_EQ(ok("autosort_record", decision(b, "auto", "gone")).dump(), R"({"result":"queued","meeting":null})");
  // Only c is left, because a has been filed and b waits for review.
  EXPECT_EQ(ok("autosort_candidates"), Json::array({c}));
  Json queue = ok("autosort_review_queue");
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0]["folder_id"], "gone");
  EXPECT_EQ(queue[0]["status"], "review");
  EXPECT_EQ(ok("autosort_recent", R"({"limit":50})").size(), 1u);
  // A limit of 0 means no rows, not an unlimited list.
  EXPECT_EQ(ok("autosort_recent", R"({"limit":0})"), Json::array());

  // A re-keyed id reaches the meeting's current id.
  ok("rekey_meeting", R"({"oldId":")" + c + R"(","newId":"mtg-renamed"})");
  // The skip uses the old id on purpose. The next call gets "kept" for mtg-renamed, which shows
  // that the skip reached the renamed meeting.
  EXPECT_EQ(ok("autosort_skip", R"({"meetingId":")" + c + R"("})"), nullptr);
  EXPECT_EQ(ok("autosort_record", decision("mtg-renamed", "auto", "p1")).dump(), R"({"result":"kept","meeting":null})");
  // Each meeting is counted once: b in review, a as auto, c as skipped. Both a and b carried
  // sort-1, yet the run's count is 1, because b was queued and not filed.
  EXPECT_EQ(ok("autosort_stats").dump(),
            R"({"unsorted":0,"review":1,"auto":1,"manual":0,"skipped":1,"last_run_id":"sort-1","last_run_count":1})");
  // Without a folderId the command clears the skip, so the meeting is a candidate again on the
  // next line.
  EXPECT_EQ(ok("autosort_mark_manual", R"({"meetingId":")" + c + R"("})"), nullptr);
  EXPECT_EQ(ok("autosort_candidates"), Json::array({"mtg-renamed"}));
  // With a folderId the same command counts the meeting as sorted by hand.
  EXPECT_EQ(ok("autosort_mark_manual", R"({"meetingId":"mtg-renamed","folderId":"p2"})"), nullptr);
  EXPECT_EQ(ok("autosort_stats")["manual"], 1);

  // The undo answers with the meetings it took out and the folder each was in. Here that is only
  // a, since b was never filed by the run.
  EXPECT_EQ(ok("autosort_undo_run", R"({"runId":"sort-1"})").dump(),
            R"([{"meeting_id":")" + a + R"(","folder_id":"p1"}])");
  EXPECT_EQ(ok("get_meeting", R"({"id":")" + a + R"("})")["project_id"], nullptr);
  // Undoing the same run again finds nothing left to take back and answers an empty list, not an
  // error.
  EXPECT_EQ(ok("autosort_undo_run", R"({"runId":"sort-1"})"), Json::array());
}

// Covers both stages of refusal: arguments that do not decode, and a decoded decision with a
// status the command does not know.
TEST_F(FilingIpc, AutoFilingRefusals) {
  std::string m = new_meeting("Alpha");
  // The first four cases fail while the decision is decoded, where a null confidence and a missing
  // one give different messages. The status "maybe" decodes as a string and is refused afterwards.
  // A limit of 10.0 is refused although it is a whole number, because it is written as a floating
  // point value.
  expect_errors({
      {"autosort_record", R"({"decision":"x"})",
       R"(invalid args `decision` for command `autosort_record`: invalid type: string "x", expected struct SortDecision)"},
      {"autosort_record",
       R"({"decision":{"meeting_id":"m","status":"auto","confidence":null,"title_mismatch":false,"reason":""}})",
       "invalid args `decision` for command `autosort_record`: invalid type: null, expected f64"},
      {"autosort_record", R"({"decision":{"meeting_id":"m","status":"auto","title_mismatch":false,"reason":""}})",
       "invalid args `decision` for command `autosort_record`: missing field `confidence`"},
      {"autosort_record",
       R"({"decision":{"meeting_id":"m","status":"auto","confidence":1,"title_mismatch":"yes","reason":""}})",
       R"(invalid args `decision` for command `autosort_record`: invalid type: string "yes", expected a boolean)"},
      {"autosort_record", decision(m, "maybe", ""), "unknown sort status: maybe"},
      {"autosort_recent", "{}", "invalid args `limit` for command `autosort_recent`: command autosort_recent missing required key limit"},
      {"autosort_recent", R"({"limit":10.0})",
       "invalid args `limit` for command `autosort_recent`: invalid type: floating point `10.0`, expected i64"},
  });
  // The meeting is still a candidate, so the refused decision about it left no mark.
  EXPECT_EQ(ok("autosort_candidates"), Json::array({m}));
}

// Follows one rule from its first save through a run and its item records to its deletion, so each
// block relies on the rule and run made before it.
TEST_F(FilingIpc, FolderAutomationCommands) {
  // An empty id asks for a new rule; the id and the times come from the command. The config is a
  // string that itself holds JSON, hence the escaped quotes.
  Json rule = ok("folder_rule_save", R"({"rule":{"id":"","project_id":"p1","name":"Weekly digest","enabled":true,
      "config":"{\"cadence\":\"weekly\"}","last_run_at":null,"last_period":null,"created_at":0,"updated_at":0}})");
  std::string id = rule["id"];
  EXPECT_TRUE(id.starts_with("frule-")) << id;
  EXPECT_GT(rule["created_at"].get<std::int64_t>(), 0);
  // A first save gives both times the same value.
  EXPECT_EQ(rule["created_at"], rule["updated_at"]);
  EXPECT_EQ(ok("folder_rules_list"), Json::array({rule}));
  // A null projectId works like a missing one and lists all rules, whereas an id without rules
  // gives an empty list.
  EXPECT_EQ(ok("folder_rules_list", R"({"projectId":null})"), Json::array({rule}));
  EXPECT_EQ(ok("folder_rules_list", R"({"projectId":"p2"})"), Json::array());
  // Looking up an unknown rule answers null, while finishing an unknown run further down is an
  // error.
  EXPECT_EQ(ok("folder_rule_get", R"({"id":"frule-0"})"), nullptr);

  // The first claim opens a run. Until it is finished, a second claim on the rule gets no run and
  // busy set to true, even with another period and trigger.
  Json claim = ok("folder_rule_claim", R"({"ruleId":")" + id + R"(","periodKey":"weekly:2026-W51","trigger":"schedule"})");
  EXPECT_EQ(claim["busy"], false);
  std::string run = claim["run"]["id"];
  EXPECT_EQ(ok("folder_rule_claim", R"({"ruleId":")" + id + R"(","periodKey":"manual:1","trigger":"manual"})").dump(),
            R"({"run":null,"busy":true})");
  // The count is sent as a string, so the call fails on its arguments, and the next check finds
  // the run still "running".
  EXPECT_EQ(error("folder_rule_finish", R"({"runId":")" + run + R"(","status":"done","meetingCount":"2","detail":"{}"})"),
            R"(invalid args `meetingCount` for command `folder_rule_finish`: invalid type: string "2", expected i64)");
  EXPECT_EQ(ok("folder_rule_runs", R"({"limit":50})")[0]["status"], "running");
  EXPECT_EQ(ok("folder_rule_finish", R"({"runId":")" + run +
                                         R"(","status":"done","meetingCount":2,"outputId":null,"detail":"{}"})"),
            nullptr);
  Json finished = ok("folder_rule_runs", R"({"ruleId":")" + id + R"(","limit":50})")[0];
  EXPECT_EQ(finished["status"], "done");
  EXPECT_EQ(finished["output_id"], nullptr);
  // After the finish the rule carries the period key its run was claimed with.
  EXPECT_EQ(ok("folder_rule_get", R"({"id":")" + id + R"("})")["last_period"], "weekly:2026-W51");
  EXPECT_EQ(error("folder_rule_finish", R"({"runId":"frrun-1","status":"done","meetingCount":0,"detail":"{}"})"),
            "no such run: frrun-1");

  // The same failure is reported three times. The first two answers repeat "failed" and the third
  // turns into "gave_up", so the order of this list is the order of the calls.
  for (std::string expected : {"failed", "failed", "gave_up"})
    EXPECT_EQ(ok("folder_rule_record_item", R"({"ruleId":")" + id +
                                                R"(","meetingId":"mtg-1","action":"tasks","status":"failed","detail":"{}"})"),
              expected);
  // An item that was given up counts as done: it is listed here and is absent from the unfinished
  // ones below.
  EXPECT_EQ(ok("folder_rule_items_done", R"({"ruleId":")" + id + R"(","action":"tasks"})"), Json::array({"mtg-1"}));
  EXPECT_EQ(ok("folder_rule_items_done", R"({"ruleId":"frule-0","action":"tasks"})"), Json::array());
  EXPECT_EQ(ok("folder_rule_items_unfinished", R"({"ruleId":")" + id + R"("})"), Json::array());
  EXPECT_EQ(error("folder_rule_record_item", R"({"ruleId":"r","meetingId":"m","action":"a","status":"later","detail":""})"),
            "unknown item status: later");
  // An empty list of projects selects nothing; it does not stand for all projects.
  EXPECT_EQ(ok("folder_rule_meetings", R"({"projectIds":[]})"), Json::array());
  EXPECT_EQ(ok("folder_reports_list", R"({"projectIds":[],"limit":5})"), Json::array());
  EXPECT_EQ(ok("folder_reports_list", R"({"projectIds":["p1"],"limit":0})"), Json::array());

  EXPECT_EQ(ok("folder_rule_delete", R"({"id":")" + id + R"("})"), nullptr);
  EXPECT_EQ(ok("folder_rules_list"), Json::array());
  // The finished run was listed before the delete and is no longer listed after it. A negative
  // limit is accepted as an argument.
  EXPECT_EQ(ok("folder_rule_runs", R"({"limit":-1})"), Json::array());
}

// Unlike projectId, which may be null, limit must be an integer. The status "started" is a valid
// string and so gets past decoding, but a run cannot be finished with it.
TEST_F(FilingIpc, FolderAutomationRefusals) {
  expect_errors({
      {"folder_rules_list", R"({"projectId":5})",
       "invalid args `projectId` for command `folder_rules_list`: invalid type: integer `5`, expected a string"},
      {"folder_rule_runs", R"({"limit":2.5})",
       "invalid args `limit` for command `folder_rule_runs`: invalid type: floating point `2.5`, expected i64"},
      {"folder_rule_runs", R"({"limit":null})",
       "invalid args `limit` for command `folder_rule_runs`: invalid type: null, expected i64"},
      {"folder_rule_save",
       R"({"rule":{"id":"","project_id":"p1","name":"n","enabled":true,"created_at":0,"updated_at":0}})",
       "invalid args `rule` for command `folder_rule_save`: missing field `config`"},
      {"folder_rule_save", R"({"rule":"x"})",
       R"(invalid args `rule` for command `folder_rule_save`: invalid type: string "x", expected struct FolderRule)"},
      {"folder_rule_finish", R"({"runId":"r","status":"started","meetingCount":0,"detail":"{}"})",
       "unknown run status: started"},
  });
}

// Every call is a new process, so a listener opened by one call is not there for the next, and the
// wait always finds none.
TEST_F(FilingIpc, SignInCommands) {
  // 70000 is above 65535, the largest u16, and -1 is below its range. The second token address
  // only begins with the Microsoft host name; its real host ends in .example.
  expect_errors({
      {"oauth_loopback_listen", R"({"portPreference":70000})",
       "invalid args `portPreference` for command `oauth_loopback_listen`: invalid value: integer `70000`, expected u16"},
      {"oauth_loopback_listen", R"({"portPreference":-1})",
       "invalid args `portPreference` for command `oauth_loopback_listen`: invalid value: integer `-1`, expected u16"},
      {"oauth_loopback_wait", "{}", "no sign-in listener is active — call oauth_loopback_listen first"},
      {"ms_token_request", R"({"url":"http://127.0.0.1:9/token","body":"code=1"})",
       "Refusing token request to a non-Microsoft endpoint."},
      {"ms_token_request", R"({"url":"https://login.microsoftonline.com.example/t","body":"code=1"})",
       "Refusing token request to a non-Microsoft endpoint."},
  });
  // With no preferred port, whether left out or null, the command picks one and answers with its
  // number.
  EXPECT_GT(ok("oauth_loopback_listen").get<int>(), 0);
  EXPECT_GT(ok("oauth_loopback_listen", R"({"portPreference":null})").get<int>(), 0);
  // Cancelling with no listener open is no error.
  EXPECT_EQ(ok("oauth_loopback_cancel"), nullptr);
}

// The wait is asynchronous: it runs on a dispatcher worker while the redirect
// and the cancel arrive from elsewhere.
class SignInDispatch : public ::testing::Test {
 protected:
  // The variable has to be set before shell::setup, so that the app starts on the temporary
  // folder.
  void SetUp() override {
    ::setenv("SONVEL_DATA_DIR", dir.path().c_str(), 1);
    ASSERT_TRUE(shell::setup(app));
    dispatcher = std::make_unique<shell::Dispatcher>(app);
    shell::register_own_commands(*dispatcher);
  }
  // The dispatcher is shut down while the app it works on still exists.
  void TearDown() override {
    dispatcher->shutdown();
    ::unsetenv("SONVEL_DATA_DIR");
  }
  // The call blocks until the wait is answered, so it gets a thread of its own. The future of
  // std::async also waits in its destructor, so a test that stops early does not end before the
  // call does.
  std::future<shell::Answer> wait(Json args = Json::object()) {
    return std::async(std::launch::async, [this, args] { return dispatcher->call("oauth_loopback_wait", args); });
  }
  // The status line the listener answers a request with.
  static std::string status_of(int port, const std::string& target) {
    int fd = connect_to(port);
    if (fd < 0) return "refused";
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // The array is zeroed and at most 31 bytes are read, so the text stays terminated. The longest
    // line expected, "HTTP/1.1 400 Bad Request", is 24 characters and fits.
    char head[32] = {};
    ::recv(fd, head, sizeof head - 1, MSG_WAITALL);
    ::close(fd);
    std::string line(head);
    return line.substr(0, line.find('\r'));
  }
  // On success the caller owns the descriptor and must close it. On failure it is closed here and
  // -1 is returned.
  static int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  TestDir dir;
  commands::AppContext app;
  // Declared after the app, so it is destroyed before the app it was built on.
  std::unique_ptr<shell::Dispatcher> dispatcher;
};

TEST_F(SignInDispatch, TheWaitAnswersTheRedirectsQuery) {
  // Listening comes first because the redirect needs the port. A browser that connects before the
  // wait has reached its worker is queued by the listening socket.
  int port = dispatcher->call("oauth_loopback_listen", Json::object()).value.get<int>();
  auto answer = wait();
  int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  std::string request = "GET /?code=0.AX%2Fy&state=St4te HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // The expected status line has exactly 15 characters, and the sixteenth byte stays zero to end
  // the string.
  char head[16] = {};
  ASSERT_GT(::recv(fd, head, 15, MSG_WAITALL), 0);
  EXPECT_STREQ(head, "HTTP/1.1 200 OK");
  ::close(fd);
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  auto result = answer.get();
  EXPECT_TRUE(result.ok);
  // The answer is the query as it was sent, without the leading "/?" and with %2F still encoded.
  EXPECT_EQ(result.value, "code=0.AX%2Fy&state=St4te");
}

// A redirect with another state and one with no state at all both get a 400, and neither ends the
// wait.
TEST_F(SignInDispatch, AWaitWithItsStateTakesOnlyTheRedirectCarryingIt) {
  int port = dispatcher->call("oauth_loopback_listen", Json::object()).value.get<int>();
  auto answer = wait(Json{{"expectedState", "s-1"}});
  EXPECT_EQ(status_of(port, "/?code=stolen&state=s-2"), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(status_of(port, "/?error=access_denied"), "HTTP/1.1 400 Bad Request");
  // A wait of zero seconds only looks at the future, and shows that the call is still pending
  // after the two refused requests.
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(status_of(port, "/?code=mine&state=s-1"), "HTTP/1.1 200 OK");
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  auto result = answer.get();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.value, "code=mine&state=s-1");
}

TEST_F(SignInDispatch, CancelEndsTheWaitAtOnce) {
  int port = dispatcher->call("oauth_loopback_listen", Json{{"portPreference", nullptr}}).value.get<int>();
  auto answer = wait();
  // Gives the wait time to start on its worker, so that the cancel meets a running wait.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(dispatcher->call("oauth_loopback_cancel", Json::object()).value, nullptr);
  ASSERT_EQ(answer.wait_for(1s), std::future_status::ready);
  auto result = answer.get();
  EXPECT_FALSE(result.ok);
  // A cancelled wait gives the same message as one that ran out of time.
  EXPECT_EQ(result.value, "Timed out waiting for the browser sign-in. Try connecting again.");
  // Asking for the same port again succeeds only if the cancel has released it.
  EXPECT_EQ(dispatcher->call("oauth_loopback_listen", Json{{"portPreference", port}}).value, port);
}

}  // namespace
