// The model downloaders against a scripted server on 127.0.0.1: statuses,
// ranges, short and empty bodies, trickles and stalls, digests, progress,
// and one download per destination.
#include "audio/models/downloads.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/process.hpp"
#include "core/sha256.hpp"
#include "scripted_http.hpp"
#include "test_dir.hpp"
#include "tiny_whisper_model.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::ScriptedReply;
using test_support::SeenRequest;
using Report = std::pair<std::uint64_t, std::uint64_t>;

namespace {

// Runs the model downloaders against scripted local HTTP servers and compares the result, the
// files on disk, the requests seen and the progress reports. The fixture ties these together: its
// server answers through a callback set before start(), its tuning records back-off waits instead
// of sleeping, and its recorder collects progress. Bytes go to a part file that takes the final
// name only on success, so the failure tests look for a missing destination. Test bodies come from
// a fixed generator, which makes misplaced or repeated bytes show up in a comparison.
std::string make_body(std::size_t size) {
  std::string body(size, '\0');
  std::uint32_t x = 12345;
  for (auto& c : body) {
    // Unsigned arithmetic wraps at 32 bits, and the fixed seed gives the same bytes for the same
    // size on each run. A shorter body is a prefix of a longer one.
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    c = static_cast<char>(x >> 24);
  }
  return body;
}

// A file that cannot be opened reads as an empty string, the same as an empty file, so presence
// has to be tested separately.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces earlier content and closes the file before returning, so a download started next sees
// all the bytes.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// sha256 of "abc"
constexpr std::string_view kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

ScriptedReply ok_body(std::string body) {
  ScriptedReply r;
  r.body = std::move(body);
  return r;
}

// The part of `body` from the request's "bytes=N-" on, as a 206.
ScriptedReply partial(const std::string& body, const SeenRequest& req) {
  const std::string range = req.header("range");
  // Skips the six characters of "bytes=", and stoul stops at the dash: "bytes=1000-" gives 1000. A
  // request without a range makes substr throw, so callers use this only when a range is expected.
  const std::size_t from = std::stoul(range.substr(6));
  ScriptedReply r = ScriptedReply::with_status(206, "Partial Content");
  r.body = body.substr(from);
  // The end position is inclusive: a 5000-byte body from 1000 on is announced as "bytes
  // 1000-4999/5000".
  r.headers.push_back("Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
                      std::to_string(body.size()));
  return r;
}

// Shared state for the download tests. The folder is declared first and so destroyed last, after
// the server and the lists. Callbacks made here keep a pointer to the fixture and must not outlive
// the test.
class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    // Back-off waits are noted in seconds and return at once, so a test can check the schedule
    // without spending the time.
    tuning.sleep = [this](std::chrono::seconds s) { sleeps.push_back(static_cast<int>(s.count())); };
  }
  // Reports from successive downloads in one test go into the same list, which is not cleared in
  // between.
  models::Progress recorder() {
    return [this](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); };
  }
  fs::path dest() const { return dir.path() / "ggml-base.en.bin"; }
  // Spelled out by hand instead of calling part_file, so a change to the naming rule shows up as a
  // failing test.
  fs::path part() const { return dir.path() / "ggml-base.en.part"; }

  TestDir dir;
  test_support::ScriptedServer server;
  models::Tuning tuning;
  std::vector<int> sleeps;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
};

}  // namespace

// Only what follows the last dot is replaced, so the "3.0" in a version stays whole. A name
// without an extension gets ".part" added.
TEST(ModelFiles, PartFileReplacesTheLastExtension) {
  struct Case {
    const char* destination;
    const char* part;
  } cases[] = {{"/m/ggml-base.en.bin", "/m/ggml-base.en.part"},
               {"/m/pyannote-segmentation-3.0.onnx", "/m/pyannote-segmentation-3.0.part"},
               {"/m/model", "/m/model.part"}};
  for (const auto& c : cases) EXPECT_EQ(models::part_file(c.destination), fs::path(c.part)) << c.destination;
}

TEST_F(Downloads, PlainDownloadWritesThePartFileThenRenamesIt) {
  // 17 bytes past 5 MiB, so the body does not end on a round block and the last short block must
  // be written and reported too.
  const std::string body = make_body(5 * 1024 * 1024 + 17);
  server.respond = [&](const SeenRequest&) { return ok_body(body); };
  server.start();
  ASSERT_TRUE(models::download_if_missing(server.url("/m.bin"), dest(), recorder(), tuning));
  EXPECT_EQ(read_file(dest()), body);
  EXPECT_FALSE(fs::exists(part()));
  // Must stop the test here, because back() on an empty list is undefined.
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), Report(body.size(), body.size()));
  // Equal neighbours are allowed: a final report may repeat the count of the one before.
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].first, reports[i - 1].first);
}

TEST_F(Downloads, AnExistingDestinationIsTakenWithoutARequest) {
  server.start();
  write_file(dest(), "");  // even an empty file counts
  EXPECT_TRUE(models::download_if_missing(server.url("/m.bin"), dest(), recorder(), tuning));
  EXPECT_TRUE(models::download_resumable(server.url("/m.bin"), dest(), std::nullopt, recorder(), tuning));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(reports.empty());
}

// A failed plain download has to leave the destination absent, because a later call would take
// whatever lies there as the finished model.
TEST_F(Downloads, PlainDownloadFailuresLeaveNothingUnderTheFinalName) {
  struct Case {
    const char* name;
    std::function<ScriptedReply()> reply;
    // Left empty where only the failure itself is checked and not its text.
    std::string error;
  } cases[] = {
      {"missing", [] { return ScriptedReply::with_status(404, "Not Found"); }, "download failed: HTTP 404 Not Found"},
      {"empty", [] { return ok_body(""); }, "download incomplete: 0/0 bytes"},
      {"cut short",
       [] {
         auto r = ok_body(make_body(3000));
         r.cut_after = 1000;
         return r;
       },
       ""},
      {"empty without length",
       [] {
         // With no stated length there is nothing to compare the count with, yet an empty body
         // still has to count as incomplete.
         auto r = ok_body("");
         r.state_length = false;
         return r;
       },
       "download incomplete: 0/0 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScriptedServer one;
    one.respond = [&](const SeenRequest&) { return c.reply(); };
    one.start();
    auto done = models::download_if_missing(one.url("/m.bin"), dest(), recorder(), tuning);
    // The destination is shared by the cases. A file left by one of them would make the next
    // succeed without a request and fail here.
    ASSERT_FALSE(done);
    if (!c.error.empty()) {
      EXPECT_EQ(done.error(), c.error);
    }
    EXPECT_FALSE(fs::exists(dest()));
  }
}

TEST_F(Downloads, ABodyWithoutLengthReportsWhatArrivedAsTheTotal) {
  auto reply = ok_body(make_body(3000));
  // Without a stated length the total is unknown until the end, so the last report must use the
  // 3000 bytes received for both numbers.
  reply.state_length = false;
  server.respond = [&](const SeenRequest&) { return reply; };
  server.start();
  ASSERT_TRUE(models::download_if_missing(server.url("/m.bin"), dest(), recorder(), tuning));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), Report(3000, 3000));
}

TEST_F(Downloads, TheTimeLimitIsOnSilenceNotOnTheWholeTransfer) {
  tuning.silence_limit = 1s;
  // Eight pieces with seven gaps take more than twice the one-second limit, so a limit on the
  // whole transfer would fail this download.
  auto trickle = ok_body(make_body(8 * 1000));
  trickle.piece = 1000;
  trickle.gap = 300ms;  // 2.1 s in all, never 1 s silent
  server.respond = [&](const SeenRequest&) { return trickle; };
  server.start();
  ASSERT_TRUE(models::download_if_missing(server.url("/m.bin"), dest(), recorder(), tuning));
  EXPECT_EQ(read_file(dest()), trickle.body);

  test_support::ScriptedServer stalled;
  stalled.respond = [&](const SeenRequest&) {
    auto r = ok_body(make_body(4000));
    // Sends a quarter of the body and then stays silent for three times the limit, so the error
    // must come from the client's own timer.
    r.cut_after = 1000;
    r.silence = 3s;
    return r;
  };
  stalled.start();
  // A fresh name is needed: dest() exists by now and would be accepted without contacting the
  // stalled server.
  const fs::path other = dir.path() / "other.bin";
  auto done = models::download_if_missing(stalled.url("/m.bin"), other, recorder(), tuning);
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("no data for 1 seconds"), std::string::npos) << done.error();
  EXPECT_FALSE(fs::exists(other));
}

// The target would serve a usable body, so following the redirect would make the download succeed.
// The empty request list shows that the target was not even contacted.
TEST_F(Downloads, RedirectsToPlainHttpAreNotFollowed) {
  test_support::ScriptedServer target;
  target.respond = [](const SeenRequest&) { return ok_body("model"); };
  target.start();
  server.respond = [&](const SeenRequest&) {
    auto r = ScriptedReply::with_status(302, "Found");
    r.headers.push_back("Location: " + target.url("/m.bin"));
    return r;
  };
  server.start();
  auto done = models::download_if_missing(server.url("/m.bin"), dest(), recorder(), tuning);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("download failed: ")) << done.error();
  EXPECT_TRUE(target.requests().empty());
  EXPECT_FALSE(fs::exists(dest()));
}

// Each case starts from a 1000-byte part, so the first request must ask for "bytes=1000-". The
// status then decides: 206 continues the part, 200 replaces it, and 416 drops it and starts over.
TEST_F(Downloads, ResumeSendsTheRangeAndJudgesTheAnswer) {
  const std::string body = make_body(5000);
  struct Case {
    const char* name;
    std::function<ScriptedReply(const SeenRequest&, int)> reply;  // (request, index)
    std::size_t requests;
  } cases[] = {
      {"206 appends", [&](const SeenRequest& req, int) { return partial(body, req); }, 1},
      {"200 restarts", [&](const SeenRequest&, int) { return ok_body(body); }, 1},
      {"416 deletes and asks again without a range",
       [&](const SeenRequest& req, int) {
         // Refuses only requests that carry a range, so the download can finish only if the second
         // request leaves it out.
         return req.header("range").empty() ? ok_body(body) : ScriptedReply::with_status(416, "Range Not Satisfiable");
       },
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestDir here;
    const fs::path destination = here.path() / "model.gguf";
    // A part that does not match the body: only a real append keeps it.
    write_file(here.path() / "model.part",
               std::string(c.name).starts_with("206") ? body.substr(0, 1000) : std::string(1000, 'x'));
    test_support::ScriptedServer one;
    int index = 0;
    one.respond = [&](const SeenRequest& req) { return c.reply(req, index++); };
    one.start();
    ASSERT_TRUE(models::download_resumable(one.url("/m"), destination, std::nullopt, recorder(), tuning));
    // For 200 and 416 the part held 1000 'x' bytes, so equality proves they were dropped. For 206
    // it held the true beginning, and the server sent just the other 4000 bytes.
    EXPECT_EQ(read_file(destination), body);
    auto seen = one.requests();
    ASSERT_EQ(seen.size(), c.requests);
    EXPECT_EQ(seen.front().header("range"), "bytes=1000-");
    if (seen.size() > 1) {
      EXPECT_EQ(seen[1].header("range"), "");
    }
    // Starting over after a 416 is not treated as a server failure, so no back-off is spent on it.
    EXPECT_TRUE(sleeps.empty());
  }
}

// A 503 may pass, so it is tried five times with four waits between, each double the last. The
// part is left unchanged, so a later call can continue from its five bytes.
TEST_F(Downloads, ServerErrorsAreRetriedWithBackOffThenKeepThePart) {
  write_file(part(), "12345");
  server.respond = [](const SeenRequest&) { return ScriptedReply::with_status(503, "Service Unavailable"); };
  server.start();
  auto done = models::download_resumable(server.url("/m"), dest(), std::nullopt, recorder(), tuning);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), models::kInterrupted);
  EXPECT_EQ(server.requests().size(), 5u);
  EXPECT_EQ(sleeps, (std::vector<int>{2, 4, 8, 16}));
  EXPECT_EQ(read_file(part()), "12345");
  EXPECT_FALSE(fs::exists(dest()));
}

// Unlike a 503, a 404 is final: one request, no wait, and the status text goes to the caller.
TEST_F(Downloads, AMissingFileFailsAtOnce) {
  server.respond = [](const SeenRequest&) { return ScriptedReply::with_status(404, "Not Found"); };
  server.start();
  auto done = models::download_resumable(server.url("/m"), dest(), std::nullopt, recorder(), tuning);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "download failed: HTTP 404 Not Found");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(Downloads, DigestsAreComparedIgnoringCase) {
  server.respond = [](const SeenRequest&) { return ok_body("abc"); };
  server.start();
  std::string upper(kAbcDigest);
  // The cast to unsigned char is needed because toupper is undefined for negative values. The
  // digits of the digest stay as they are.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(models::download_resumable(server.url("/m"), dest(), upper, recorder(), tuning));
  EXPECT_EQ(read_file(dest()), "abc");
}

// The body has the right length and one wrong byte, so only the digest can reject it. The part
// must go as well, or a later resume would build on bytes that already failed, and asking again is
// not tried.
TEST_F(Downloads, ADigestMismatchDiscardsThePartAndIsFinal) {
  server.respond = [](const SeenRequest&) { return ok_body("abd"); };
  server.start();
  const std::string expected(kAbcDigest);
  auto done = models::download_resumable(server.url("/m"), dest(), expected, recorder(), tuning);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("checksum mismatch (expected " + expected + ", got ")) << done.error();
  // Only the ends of the message are fixed; the computed digest stands between them.
  EXPECT_TRUE(done.error().ends_with(") \u2014 download discarded")) << done.error();
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(fs::exists(part()));
  EXPECT_FALSE(fs::exists(dest()));
}

// The server sends only "bc" for "bytes=1-". The digest is that of "abc", so it matches only if
// the "a" already on disk is hashed first.
TEST_F(Downloads, ADigestOfAResumedFileCoversTheBytesAlreadyThere) {
  write_file(part(), "a");
  server.respond = [](const SeenRequest& req) { return partial("abc", req); };
  server.start();
  ASSERT_TRUE(models::download_resumable(server.url("/m"), dest(), std::string(kAbcDigest), recorder(), tuning));
  EXPECT_EQ(read_file(dest()), "abc");
}

TEST_F(Downloads, MalformedDigestsAreRefusedBeforeAnyTransfer) {
  server.start();
  // Too short, one character short, one too long, and the right length of 64 with a 'g', which is
  // not a hex digit.
  for (const std::string& digest :
       std::vector<std::string>{"abc", std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
    auto done = models::download_resumable(server.url("/m"), dest(), digest, recorder(), tuning);
    ASSERT_FALSE(done) << digest;
    EXPECT_EQ(done.error(), "invalid SHA-256 digest");
  }
  // A digest that could not match must be refused before any bytes are fetched.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Downloads, ProgressNeverGoesBackAndEndsAtTheTotal) {
  // After the 100000 bytes on disk 7240035 remain, enough for three full 2 MiB steps and a shorter
  // rest.
  const std::string body = make_body(7 * 1024 * 1024 + 3);
  write_file(part(), body.substr(0, 100000));
  server.respond = [&](const SeenRequest& req) { return partial(body, req); };
  server.start();
  ASSERT_TRUE(models::download_resumable(server.url("/m"), dest(), std::nullopt, recorder(), tuning));
  ASSERT_GE(reports.size(), 4u);  // the start, three 2 MiB steps, the end
  // Progress starts at the bytes already on disk, and the total is the whole file and not just the
  // part still to come.
  EXPECT_EQ(reports.front(), Report(100000, body.size()));
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].first, reports[i - 1].first);
    EXPECT_EQ(reports[i].second, body.size());
  }
  EXPECT_EQ(reports.back().first, body.size());
}

TEST_F(Downloads, AStalledTransferResumesOnTheNextAttempt) {
  tuning.silence_limit = 1s;
  const std::string body = make_body(4000);
  server.respond = [&](const SeenRequest& req) {
    // Only a resumed request carries a range, so the first answer stalls and the next one delivers
    // the rest.
    if (!req.header("range").empty()) return partial(body, req);
    auto r = ok_body(body);
    r.cut_after = 1500;
    r.silence = 3s;
    return r;
  };
  server.start();
  ASSERT_TRUE(models::download_resumable(server.url("/m"), dest(), std::nullopt, recorder(), tuning));
  EXPECT_EQ(read_file(dest()), body);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The 1500 bytes received before the stall were kept, so the second attempt asks for the
  // remaining 2500.
  EXPECT_EQ(seen[1].header("range"), "bytes=1500-");
  EXPECT_EQ(sleeps, std::vector<int>{2});
}

// The connection ends after 1000 of 3000 bytes. The short part must not take the final name; it
// becomes the starting point of the next request.
TEST_F(Downloads, AShortBodyIsRetriedNotRenamed) {
  const std::string body = make_body(3000);
  int served = 0;
  server.respond = [&](const SeenRequest& req) {
    if (served++ == 0) {
      auto r = ok_body(body);
      r.cut_after = 1000;
      return r;
    }
    return partial(body, req);
  };
  server.start();
  ASSERT_TRUE(models::download_resumable(server.url("/m"), dest(), std::nullopt, recorder(), tuning));
  EXPECT_EQ(read_file(dest()), body);
  EXPECT_EQ(server.requests().back().header("range"), "bytes=1000-");
}

TEST_F(Downloads, OneDownloadPerDestinationAtATime) {
  const std::string body = make_body(200 * 1000);
  auto reply = ok_body(body);
  // Ten pieces with nine gaps of 20 ms last about 180 ms, so the second call, 50 ms later, arrives
  // while the first is still running.
  reply.piece = 20 * 1000;
  reply.gap = 20ms;
  server.respond = [&](const SeenRequest&) { return reply; };
  server.start();
  Status first, second;
  // No progress callback in either thread: the recorder would append to one unguarded vector from
  // both.
  std::thread a([&] { first = models::download_if_missing(server.url("/m"), dest(), nullptr, tuning); });
  std::this_thread::sleep_for(50ms);
  std::thread b([&] { second = models::download_resumable(server.url("/m"), dest(), std::nullopt, nullptr, tuning); });
  // Both threads are joined before the checks, since they write the two results and use locals of
  // this test.
  a.join();
  b.join();
  EXPECT_TRUE(first) << first.error();
  EXPECT_TRUE(second) << second.error();
  // One request for two successes: the second caller waits and then finds the finished file. The
  // rule holds across both download functions, as each thread uses a different one.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(read_file(dest()), body);
}

TEST_F(Downloads, APartFileDeletedMidwayNeverBecomesTheModel) {
  auto reply = ok_body(make_body(100 * 1000));
  // Ten pieces with gaps of 30 ms keep the transfer going for about 270 ms, which leaves time to
  // delete the part while it is being filled.
  reply.piece = 10 * 1000;
  reply.gap = 30ms;
  server.respond = [&](const SeenRequest&) { return reply; };
  server.start();
  std::thread remover([&] {
    // Polls for about a second at most, so the thread ends even if no part appears. Removing a
    // file that is not there is no error.
    for (int i = 0; i < 200 && !fs::exists(part()); ++i) std::this_thread::sleep_for(5ms);
    fs::remove(part());
  });
  auto done = models::download_if_missing(server.url("/m"), dest(), nullptr, tuning);
  // Joined before the first ASSERT, which returns from the test: destroying a thread that is still
  // joinable ends the program.
  remover.join();
  ASSERT_FALSE(done);
  // On POSIX, writes to an open file go on working after its name is removed, so successful writes
  // alone do not prove that a model is there.
  EXPECT_FALSE(fs::exists(dest()));
}

TEST_F(Downloads, AWriteErrorFailsAndLeavesNoModel) {
  // A child with a file size limit stands in for a full disk.
  server.respond = [](const SeenRequest&) { return ok_body(make_body(300 * 1000)); };
  server.start();
  for (const char* mode : {"plain", "resumable"}) {
    SCOPED_TRACE(mode);
    // The last argument, 100000, lies below the 300000-byte body, so writing fails partway. Using
    // a child process keeps the limit away from the test program itself.
    core::process::Spec spec{.program = FETCH_MODEL_TOOL,
                             .args = {server.url("/m"), dest().string(), mode, "100000"}};
    auto run = core::process::run(spec, "", 30s);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_status, 1);
    // "File too large" is the system's text for EFBIG, so the cause of the write error must reach
    // the output.
    EXPECT_NE(run->out.find("File too large"), std::string::npos) << run->out;
    EXPECT_FALSE(fs::exists(dest()));
  }
}

TEST_F(Downloads, EnsureModelFetchesTheWhisperModelIntoTheModelsFolder) {
  // Written under another name, because a file already at dest() would be accepted without a
  // request.
  ASSERT_TRUE(fixtures::write_tiny_whisper_model((dir.path() / "tiny.bin").string()));
  const std::string model = read_file(dir.path() / "tiny.bin");
  server.respond = [&](const SeenRequest& req) {
    // Any other path gets a 404, so success also shows that the configured address was requested
    // unchanged.
    return req.path == "/ggml-base.en.bin" ? ok_body(model) : ScriptedReply::with_status(404, "Not Found");
  };
  server.start();
  models::ModelHost host{.models_dir = [&]() -> Result<fs::path> { return dir.path(); },
                         .whisper_url = server.url("/ggml-base.en.bin"),
                         .tuning = tuning};
  auto path = models::ensure_model(host, recorder());
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, dest());
  EXPECT_EQ(read_file(dest()), model);

  // The folder's error must come back word for word, even though the model from the first call is
  // already on disk.
  host.models_dir = []() -> Result<fs::path> { return core::fail("HOME not set"); };
  auto failed = models::ensure_model(host, recorder());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "HOME not set");
}

TEST_F(Downloads, AWhisperModelDownloadIsCheckedBeforeItReplacesAnything) {
  ASSERT_TRUE(fixtures::write_tiny_whisper_model((dir.path() / "tiny.bin").string()));
  const std::string model = read_file(dir.path() / "tiny.bin");
  core::Sha256 digest;
  digest.update(model);
  const std::string model_sha = digest.hex();
  // The server callback reads this by reference, so each case changes the answer just by assigning
  // it before the download.
  std::string served;
  server.respond = [&](const SeenRequest&) { return ok_body(served); };
  server.start();

  std::string no_tensor_records = model;
  no_tensor_records.resize(no_tensor_records.size() / 2);  // cut inside the weights
  // Only the first byte differs from a working model, so the magic alone must cause the rejection.
  std::string bad_magic = model;
  bad_magic[0] = 'X';
  std::string impossible_header = model;
  // The header is a four-byte magic followed by 32-bit fields, so the fifth field starts at offset
  // 4 + 4 * 4 = 20.
  impossible_header[4 + 4 * 4] = 0x7f;  // n_audio_layer
  // Offset 23 is the high byte in little-endian order. 0x7f leaves the sign bit clear, so the
  // layer count reads as a huge positive number, at least 0x7f000000, and not as a negative one.
  impossible_header[4 + 4 * 4 + 3] = 0x7f;

  struct Case {
    std::string name;
    std::string body;
    std::optional<std::uint64_t> size;
    std::string sha256;
    std::string error_start;  // empty: kept as the model
  };
  // The two wrong pins go with the intact model, so only the pin can reject it. The size pin is
  // off by a single byte, and its message gives the size received.
  const Case cases[] = {
      {"25 attacker bytes", "\x7f" "ELF not a whisper model!", {}, "", "the downloaded model is not a whisper model file"},
      {"bad magic", bad_magic, {}, "", "the downloaded model is not a whisper model file"},
      {"impossible header", impossible_header, {}, "", "the downloaded model is not a whisper model file"},
      {"truncated weights", no_tensor_records, {}, "", "the downloaded model is not a whisper model file"},
      {"wrong pinned size", model, model.size() + 1, "", "the downloaded model has " + std::to_string(model.size())},
      {"wrong pinned digest", model, {}, std::string(kAbcDigest), "checksum mismatch (expected " + std::string(kAbcDigest)},
      {"pinned size and digest", model, model.size(), model_sha, ""},
      {"no pins", model, {}, "", ""},
  };
  for (const auto& c : cases) {
    // A model kept by an earlier case would be accepted without a request and hide the body served
    // for this one. Removing an absent file does nothing.
    fs::remove(dest());
    served = c.body;
    models::ModelHost host{.models_dir = [&]() -> Result<fs::path> { return dir.path(); },
                           .whisper_url = server.url("/ggml-base.en.bin"),
                           .whisper_size = c.size,
                           .whisper_sha256 = c.sha256,
                           .tuning = tuning};
    auto path = models::ensure_model(host, recorder());
    // Holds for both outcomes: a kept model has been renamed, and a rejected one must not remain
    // as a part to resume.
    EXPECT_FALSE(fs::exists(part())) << c.name;
    if (c.error_start.empty()) {
      ASSERT_TRUE(path) << c.name << ": " << path.error();
      EXPECT_EQ(read_file(dest()), model) << c.name;
      continue;
    }
    ASSERT_FALSE(path) << c.name;
    EXPECT_TRUE(path.error().starts_with(c.error_start)) << c.name << ": " << path.error();
    EXPECT_FALSE(fs::exists(dest())) << c.name;
  }
}

TEST_F(Downloads, AModelFileOthersCanWriteIsRefused) {
  ASSERT_TRUE(fixtures::write_tiny_whisper_model(dest().string()));
  models::ModelHost host{.models_dir = [&]() -> Result<fs::path> { return dir.path(); },
                         .whisper_url = "http://127.0.0.1:9/ggml-base.en.bin",
                         .tuning = tuning};
  // Accepted first, so the refusal below can only come from the changed permissions.
  ASSERT_TRUE(models::ensure_model(host, recorder()));
  // 0666 gives write access to the group and to others. The content stays a valid model, yet the
  // mode alone must lead to a refusal.
  fs::permissions(dest(), fs::perms(0666));
  auto refused = models::ensure_model(host, recorder());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "refused the model file " + dest().string() + ": it is writable by other users");

  const fs::path onnx = dir.path() / "pyannote-segmentation-3.0.onnx";
  write_file(onnx, "weights");
  // 0646 lets the group only read, so the write bit for others is the only unwanted one here.
  fs::permissions(onnx, fs::perms(0646));
  EXPECT_FALSE(models::download_if_missing("http://127.0.0.1:9/model.onnx", onnx, recorder(), tuning));
}

TEST_F(Downloads, ADownloadedModelIsNotWritableByOthersUnderAnOpenUmask) {
  server.respond = [](const SeenRequest&) { return ok_body("weights"); };
  server.start();
  // With a umask of 0 a file created as 0666 keeps all its write bits, while the common 022 would
  // reduce it to 0644 and hide the difference. The umask belongs to the whole process, so it is
  // put back before the ASSERT, which may leave the test early.
  const mode_t old = ::umask(0);
  auto done = models::download_if_missing(server.url("/model.onnx"), dest(), recorder(), tuning);
  ::umask(old);
  ASSERT_TRUE(done) << done.error();
  // Masks out the two write bits and ignores the others, so the test does not fix the exact mode.
  EXPECT_EQ(fs::status(dest()).permissions() & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
}
