// cloud_transcribe through the dispatcher against a fake hosted backend and
// web application on 127.0.0.1: the requests in order with their headers and
// bodies, the two status events, every error text, and what is refused
// before anything is sent.
#include "commands/cloud.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "commands/app_state.hpp"
#include "http_fake.hpp"
#include "recording_sink.hpp"
#include "shell/app_commands.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup.hpp"
#include "storage/settings.hpp"
#include "test_dir.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Runs whole transcription jobs against an in-process HTTP server that plays both the storage
// backend and the web application. The fixture sets up a real application on a temporary data
// folder, points the stored backend address at the fake and writes a small WAV. A test changes the
// fake's replies, runs the command, then compares the answer, the recorded requests, the status
// events and what is left on disk. The fake records on server threads, so its request list is
// shared under a mutex. Replies have to be set before the command runs.
constexpr const char* kToken = "tok-secret-123";
// Differs from the token so that a mix-up of the two headers shows, and so that error texts can be
// searched for each one.
constexpr const char* kKey = "pk-publishable-456";

// One request as plain copies, because the server's own request object does not outlive its
// handler.
struct Seen {
  std::string method;
  std::string path;  // with the query
  std::string authorization;
  std::string apikey;
  std::string content_type;
  std::string body;
};

// The backend and the web application in one fake; replies are set per test.
struct FakeHosted {
  test_support::HttpFake http;
  // Guards seen, which server threads append to while the test thread may read it. The reply
  // fields are set by a test before it starts a job.
  std::mutex mutex;
  std::vector<Seen> seen;
  int upload_status = 200;
  std::string upload_body = "{}";
  int sign_status = 200;
  std::string sign_body = R"({"signedURL":"/object/sign/audio/x.wav?token=abc"})";
  std::string start_body = R"({"id":"job-7"})";
  // Replies to successive polls, in order; the last one repeats once the list is used up. The list
  // must not be empty.
  std::vector<std::string> polls = {R"({"status":"processing"})",
                                    R"({"status":"completed","segments":[{"t0_ms":0,"t1_ms":900,"text":"hello","speaker":"Speaker 1"}]})"};

  // Takes the mutex itself, and std::mutex is not recursive, so a handler must call this before it
  // locks for its own needs.
  void record(const httplib::Request& req) {
    std::lock_guard<std::mutex> held(mutex);
    std::string path = req.path;
    // The server's path comes without the query, so the id is put back: a poll for job-7 is stored
    // as "/api/transcribe?id=job-7".
    if (!req.params.empty()) path += "?id=" + req.get_param_value("id");
    seen.push_back({req.method, path, req.get_header_value("Authorization"), req.get_header_value("apikey"),
                    req.get_header_value("Content-Type"), req.body});
  }

  // Each handler records its request before it fills in a reply, so once the command has an answer
  // the request is already in seen. The handlers hold this, so the object has to stay where it was
  // built.
  FakeHosted() {
    auto& s = http.server;
    s.Post(R"(/storage/v1/object/audio/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = upload_status;
      res.set_content(upload_body, "text/plain");
    });
    s.Post(R"(/storage/v1/object/sign/audio/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = sign_status;
      res.set_content(sign_body, "application/json");
    });
    // The response is left untouched, which the server sends as a plain 200 with no body.
    s.Delete(R"(/storage/v1/object/audio/(.+))", [this](const httplib::Request& req, httplib::Response&) { record(req); });
    s.Post("/api/transcribe", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content(start_body, "application/json");
    });
    s.Get("/api/transcribe", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      std::lock_guard<std::mutex> held(mutex);
      std::size_t polled = 0;
      // Counts the GETs so far, including the one just recorded, so the result is at least 1.
      for (const auto& r : seen) polled += r.method == "GET";
      // With two replies, poll 1 takes index 0, poll 2 index 1, and poll 3 min(3, 2) - 1 = 1
      // again.
      res.set_content(polls[std::min(polled, polls.size()) - 1], "application/json");
    });
    // Started last, so no request can arrive before its route exists.
    http.start();
  }

  // Returns a copy made under the lock, so tests can walk it without holding up or racing the
  // server threads.
  std::vector<Seen> requests() {
    std::lock_guard<std::mutex> held(mutex);
    return seen;
  }
  std::vector<std::string> methods() {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.method + " " + r.path.substr(0, r.path.find("/", 1)));
    return out;
  }
};

// Fixture that gives each test its own data folder, fake server, event sink and application. The
// folder reaches the application through an environment variable, which is why it is set before
// setup runs and cleared at the end.
class CloudTranscribe : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SONVEL_DATA_DIR", dir.path().c_str(), 1);
    app = std::make_unique<commands::AppContext>();
    ASSERT_TRUE(shell::setup(*app));
    // The deleter does nothing because the sink is a member of the fixture; the application only
    // borrows it.
    app->set_events(std::shared_ptr<core::EventSink>(&sink, [](core::EventSink*) {}));
    // Short times let the polling, and the job that never ends, finish within a test run.
    app->manage(std::make_shared<cloud::Timing>(cloud::Timing{5ms, 2000ms, 10s}));
    // Needs the database that setup opened, so it cannot come earlier.
    set_backend(fake.http.base(), kKey);
    dispatcher = std::make_unique<shell::Dispatcher>(*app);
    shell::register_own_commands(*dispatcher);
    fs::create_directories(cloud_dir());
    // The temporary stream closes at the end of the statement, so the bytes are on disk before a
    // command reads them.
    std::ofstream(wav()) << "RIFF-fake-audio";
  }
  void TearDown() override {
    // The dispatcher was built on the application, so it goes first.
    dispatcher.reset();
    app.reset();
    ::unsetenv("SONVEL_DATA_DIR");
  }

  // The lock ends with this method, leaving the database free for the command that follows. A
  // failed ASSERT leaves only this helper; the calling test carries on, marked as failed.
  void set_backend(const std::string& url, const std::string& key) {
    auto db = app->state<commands::AppState>()->db.lock();
    ASSERT_TRUE(store::set_setting(**db, cloud::kBackendUrlSetting, url));
    ASSERT_TRUE(store::set_setting(**db, cloud::kBackendKeySetting, key));
  }
  fs::path cloud_dir() const { return dir.path() / "cloud"; }
  fs::path wav() const { return cloud_dir() / "rec-1.wav"; }

  commands::Answer run(const std::string& path, const std::string& endpoint) {
    return dispatcher->call("cloud_transcribe",
                            Json{{"wavPath", path}, {"accessToken", kToken}, {"endpoint", endpoint}});
  }
  commands::Answer run() { return run(wav().string(), fake.http.base()); }

  // Lists the stages of every job since the test began. A test that runs several jobs has to skip
  // the earlier entries itself.
  std::vector<std::string> stages() {
    std::vector<std::string> out;
    for (const auto& e : sink.named("cloud://status")) out.push_back(e.payload.at("stage").get<std::string>());
    return out;
  }

  TestDir dir;
  FakeHosted fake;
  test_support::RecordingSink sink;
  std::unique_ptr<commands::AppContext> app;
  std::unique_ptr<shell::Dispatcher> dispatcher;
};

}  // namespace

// The default polls answer "processing" and then "completed", which gives two GETs and six
// requests: upload, sign, start, two polls and the delete.
TEST_F(CloudTranscribe, SuccessfulJobSendsTheRequestsInOrderAndDeletesTheWav) {
  auto answer = run();
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, Json::parse(R"([{"t0_ms":0,"t1_ms":900,"text":"hello","speaker":"Speaker 1"}])"));

  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 6u);
  // The command picks the object name, so it is read from the upload and then required unchanged
  // in the signing and delete requests.
  const std::string object = seen[0].path.substr(std::string("/storage/v1/object/audio/").size());
  EXPECT_TRUE(object.starts_with("rec-") && object.ends_with(".wav")) << object;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"POST", "/storage/v1/object/audio/" + object},
      {"POST", "/storage/v1/object/sign/audio/" + object},
      {"POST", "/api/transcribe"},
      {"GET", "/api/transcribe?id=job-7"},
      {"GET", "/api/transcribe?id=job-7"},
      {"DELETE", "/storage/v1/object/audio/" + object}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(seen[i].method, expected[i].first) << i;
    EXPECT_EQ(seen[i].path, expected[i].second) << i;
    EXPECT_EQ(seen[i].authorization, std::string("Bearer ") + kToken) << i;
    const bool storage = seen[i].path.starts_with("/storage/");
    // The key belongs to the storage calls alone. A missing header reads as an empty string, so
    // this also proves that the web application never gets it.
    EXPECT_EQ(seen[i].apikey, storage ? kKey : "") << i;
  }
  EXPECT_EQ(seen[0].content_type, "audio/wav");
  EXPECT_EQ(seen[0].body, "RIFF-fake-audio");
  EXPECT_EQ(Json::parse(seen[1].body), Json::parse(R"({"expiresIn":3600})"));
  // The signed link comes back relative. The command puts the backend address and /storage/v1 in
  // front, so "/object/sign/audio/x.wav?token=abc" becomes a full address the web application can
  // fetch.
  EXPECT_EQ(Json::parse(seen[2].body),
            (Json{{"audioUrl", fake.http.base() + "/storage/v1/object/sign/audio/x.wav?token=abc"}}));
  EXPECT_EQ(stages(), (std::vector<std::string>{"uploading", "transcribing"}));
  // The local recording goes only after success; the failure cases below expect it to stay.
  EXPECT_FALSE(fs::exists(wav()));
}

// The first poll has no status at all and counts as still running. The second is complete but
// lacks segments, which gives an empty array, not an error. Six requests confirm that polling went
// on after the first reply.
TEST_F(CloudTranscribe, CompletedWithoutSegmentsIsAnEmptyTranscript) {
  fake.polls = {"{}", R"({"status":"completed"})"};
  auto answer = run();
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, Json::array());
  EXPECT_EQ(fake.requests().size(), 6u);
}

// Breaks the job at one step per case and checks the same cleanup each time. The object is deleted
// in the backend whatever failed, while the local WAV stays so the recording is not lost.
TEST_F(CloudTranscribe, FailuresKeepTheWavAndStillDeleteTheObject) {
  struct Case {
    std::string name;
    std::function<void(FakeHosted&)> arrange;
    std::string error;  // a text ending in "..." is a prefix
    std::vector<std::string> stages;
  };
  // The second stage is announced after signing has succeeded, so upload and signing failures
  // report only the first.
  const std::vector<std::string> both = {"uploading", "transcribing"};
  // Most cases change one reply and leave the other steps working, so the error can come from that
  // step alone. The last case relies on the one-item poll list repeating until the time limit.
  const std::vector<Case> cases = {
      {"upload refused", [](FakeHosted& f) { f.upload_status = 500, f.upload_body = "disk full"; },
       "audio upload failed (500 Internal Server Error): disk full", {"uploading"}},
      {"sign refused", [](FakeHosted& f) { f.sign_status = 403; }, "signing failed (403)", {"uploading"}},
      {"sign reply without link", [](FakeHosted& f) { f.sign_body = "{}"; },
       "signing failed: missing field `signedURL`", {"uploading"}},
      {"sign reply not JSON", [](FakeHosted& f) { f.sign_body = "<html>"; }, "signing failed: ...", {"uploading"}},
      {"start rejected with a reason", [](FakeHosted& f) { f.start_body = R"({"error":"quota exceeded"})"; },
       "quota exceeded", both},
      {"start rejected without a reason", [](FakeHosted& f) { f.start_body = "{}"; }, "transcription rejected", both},
      {"start reply not JSON", [](FakeHosted& f) { f.start_body = "oops"; }, "transcription request failed: ...", both},
      {"job failed with a reason", [](FakeHosted& f) { f.polls = {R"({"status":"error","error":"bad audio"})"}; },
       "bad audio", both},
      {"job failed without a reason", [](FakeHosted& f) { f.polls = {R"({"status":"error"})"}; },
       "transcription failed", both},
      {"poll reply not JSON", [](FakeHosted& f) { f.polls = {"{"}; }, "transcription poll failed: ...", both},
      {"poll segments malformed", [](FakeHosted& f) { f.polls = {R"({"status":"completed","segments":[{"text":1}]})"}; },
       "transcription poll failed: ...", both},
      {"job never ends", [](FakeHosted& f) { f.polls = {R"({"status":"processing"})"}; }, "transcription timed out",
       both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case starts with default replies and no recorded requests. Its address is
    // new as well, so the stored backend has to be set again.
    FakeHosted hosted;
    c.arrange(hosted);
    set_backend(hosted.http.base(), kKey);
    // The sink is shared by all cases, so the events already there are counted and skipped in the
    // comparison below.
    const std::size_t before = sink.named("cloud://status").size();

    auto answer = run(wav().string(), hosted.http.base());
    ASSERT_FALSE(answer.ok);
    const std::string error = answer.value.get<std::string>();
    // Parser messages vary, so those cases compare only the start: "signing failed: ..." loses its
    // last three characters and is matched as "signing failed: ".
    if (c.error.ends_with("..."))
      EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 3))) << error;
    else
      EXPECT_EQ(error, c.error);
    // Error texts reach the user interface, so neither the token nor the key may appear in them.
    EXPECT_EQ(error.find(kToken), std::string::npos);
    EXPECT_EQ(error.find(kKey), std::string::npos);

    auto seen = hosted.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().method, "DELETE");
    // The first request is the upload, so equal paths mean that the delete names the same object,
    // even when the upload was refused.
    EXPECT_EQ(seen.back().path, seen.front().path);
    std::vector<std::string> got = stages();
    EXPECT_EQ(std::vector<std::string>(got.begin() + static_cast<std::ptrdiff_t>(before), got.end()), c.stages);
    // The next case also depends on this, since all of them send the same file.
    EXPECT_TRUE(fs::exists(wav()));
  }
}

// The path passes the folder check and the first stage is announced before the read fails. The
// delete is sent all the same, though no upload took place, so it is the only request.
TEST_F(CloudTranscribe, MissingWavInsideTheFolderStillDeletesTheObject) {
  fs::remove(wav());
  auto answer = run();
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "could not read audio: No such file or directory");
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "DELETE");
  EXPECT_EQ(stages(), std::vector<std::string>{"uploading"});
}

// Covers the checks made ahead of the first request and event: a configured backend, the scheme of
// both addresses, and a file inside the recordings folder.
TEST_F(CloudTranscribe, RefusesBeforeSendingAnything) {
  const fs::path outside = dir.path() / "elsewhere.wav";
  std::ofstream(outside) << "secret";
  // The link's own path lies in the folder but its target does not, so a check on the spelling
  // alone would accept it.
  fs::create_symlink(outside, cloud_dir() / "link.wav");
  struct Case {
    std::string name;
    std::string backend;
    std::string endpoint;
    std::string path;
    std::string error;
  };
  const std::string base = fake.http.base();
  const std::string good = wav().string();
  const std::vector<Case> cases = {
      {"no backend", "", base, good, "cloud transcription is not configured"},
      {"blank backend", "  ", base, good, "cloud transcription is not configured"},
      {"plain http endpoint", base, "http://example.com", good, "endpoint must use https: http://example.com"},
      {"loopback name inside another host", base, "http://127.0.0.1.example.com",
       good, "endpoint must use https: http://127.0.0.1.example.com"},
      {"user part naming loopback", base, "http://127.0.0.1@example.com", good,
       "endpoint must use https: http://127.0.0.1@example.com"},
      {"plain http backend", "http://storage.example.com", base, good,
       "hosted backend address must use https: http://storage.example.com"},
      {"file outside", base, base, outside.string(), "audio file is outside the recordings folder: " + outside.string()},
      {"climbing out", base, base, (cloud_dir() / ".." / "elsewhere.wav").string(),
       "audio file is outside the recordings folder: " + (cloud_dir() / ".." / "elsewhere.wav").string()},
      {"link leading out", base, base, (cloud_dir() / "link.wav").string(),
       "audio file is outside the recordings folder: " + (cloud_dir() / "link.wav").string()},
      {"relative path", base, base, "cloud/rec-1.wav", "audio file is outside the recordings folder: cloud/rec-1.wav"},
      {"the folder itself", base, base, cloud_dir().string(),
       "audio file is outside the recordings folder: " + cloud_dir().string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_backend(c.backend, kKey);
    auto answer = run(c.path, c.endpoint);
    ASSERT_FALSE(answer.ok);
    // The message repeats the address or path as it was given, so ".." and link names appear
    // unresolved.
    EXPECT_EQ(answer.value, c.error);
  }
  // Checked once after the loop, so it covers every case: no request was sent and no stage
  // announced.
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(sink.events().empty());
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(wav()));
}

TEST_F(CloudTranscribe, HttpsAddressesPassTheCheck) {
  // Nothing listens there; the job gets as far as the upload.
  set_backend("https://127.0.0.1:1", kKey);
  auto answer = run(wav().string(), "https://app.example.com");
  ASSERT_FALSE(answer.ok);
  // An upload error, not an https one, shows that both addresses were accepted.
  EXPECT_TRUE(answer.value.get<std::string>().starts_with("audio upload failed: ")) << answer.value.dump();
  EXPECT_EQ(stages(), std::vector<std::string>{"uploading"});
}
