/*
 * Runs the local model code against a fake server program and checks replies, emitted events and
 * the server's life. The fixture builds a data folder with tiny model files, whose text tells the
 * fake how loading should go, and an LlmState whose host points at that folder and program. The
 * fake logs every request with its process id, so the tests can tell a reused server from a
 * restarted one. Tests that need another host or server script build a second LlmState, since the
 * host is given at construction.
 */
#include "ai/local_llm.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <sys/stat.h>

#include "core/model_cache.hpp"
#include "recording_sink.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class LocalLlm : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    data = fs::temp_directory_path() / ("sonvel-llm-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(data);
    fs::create_directories(data / "models");
    // The fake reads only the start of each file: "fail-load" makes loading fail with a text,
    // "fail-load-quiet" without one, and anything else loads.
    for (auto [name, text] : std::map<std::string, std::string>{
             {"a.gguf", "model a"}, {"b.gguf", "model b"}, {"bad.gguf", "fail-load"},
             {"quiet.gguf", "fail-load-quiet"}})
      std::ofstream(data / "models" / name) << text;
    log = data / "requests.log";
    ::setenv("SONVEL_FAKE_LLM_LOG", log.c_str(), 1);
    ::setenv("SONVEL_FAKE_LLM_MARK", (data / "crashed").c_str(), 1);
    // Made last, after the folder and the environment variables that a server started from it will
    // inherit.
    state = std::make_unique<local_llm::LlmState>(host());
  }
  void TearDown() override {
    // The state goes first, while its folder and the sink it points at still exist.
    state.reset();
    fs::remove_all(data);
  }
  local_llm::Host host() {
    local_llm::Host h;
    h.app_data_dir = [dir = data]() -> Result<fs::path> { return dir; };
    h.resolve_sidecar = [](std::string_view) -> std::optional<fs::path> { return fs::path(FAKE_SONVEL_LLM); };
    // The sink is a member of the fixture, so the deleter does nothing; deleting it here would
    // free memory the pointer doesn't own.
    h.events = std::shared_ptr<core::EventSink>(&sink, [](core::EventSink*) {});
    return h;
  }
  // "<pid> <op> <model>" lines written by the fake server.
  std::vector<std::string> requests() {
    std::ifstream in(log);
    std::vector<std::string> lines;
    // Drops the process id, which changes from run to run, so tests can compare whole lists such
    // as "load a.gguf", "generate a.gguf".
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
  }
  // A set, so its size is the number of different server processes that received a request,
  // however many requests each one got.
  std::set<std::string> pids() {
    std::ifstream in(log);
    std::set<std::string> out;
    for (std::string line; std::getline(in, line);) out.insert(line.substr(0, line.find(' ')));
    return out;
  }
  Result<std::string> gen(std::string_view file, const std::string& user,
                          std::optional<std::uint32_t> limit = std::nullopt) {
    return local_llm::generate(*state, file, "sys", user, limit);
  }
  // Takes the process lock to look. If the lock can't be had, the answer is also false.
  bool has_process() {
    auto held = state->process.lock();
    return held && (*held)->has_value();
  }

  fs::path data;
  fs::path log;
  test_support::RecordingSink sink;
  std::unique_ptr<local_llm::LlmState> state;
};

}  // namespace

TEST_F(LocalLlm, SameModelTwiceLoadsOnce) {
  auto first = gen("a.gguf", "hello");
  ASSERT_TRUE(first) << first.error();
  // The fake puts the request's values into its reply, so this also pins the defaults: 2048 tokens
  // and temperature 0.3.
  EXPECT_EQ(*first, "a.gguf: hello (max 2048, t 0.3, sys sys)");
  auto second = gen("a.gguf", "again", 77);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, "a.gguf: again (max 77, t 0.3, sys sys)");
  EXPECT_EQ(requests(), (std::vector<std::string>{"load a.gguf", "generate a.gguf", "generate a.gguf"}));
  EXPECT_EQ(pids().size(), 1u);
  EXPECT_EQ(local_llm::running_model(*state), "a.gguf");
  EXPECT_TRUE(fs::exists(data / "logs" / "sonvel-llm.log"));
}

TEST_F(LocalLlm, ModelSwitchStartsANewServer) {
  ASSERT_TRUE(gen("a.gguf", "x"));
  ASSERT_TRUE(gen("b.gguf", "y"));
  EXPECT_EQ(requests(), (std::vector<std::string>{"load a.gguf", "generate a.gguf", "load b.gguf", "generate b.gguf"}));
  // Another model gets a new process rather than a second load in the old one.
  EXPECT_EQ(pids().size(), 2u);
  EXPECT_EQ(local_llm::running_model(*state), "b.gguf");
}

TEST_F(LocalLlm, CrashedServerIsRestartedOnce) {
  // The fake exits on this prompt until its mark file exists, and creates that file as it goes.
  // The repeated request therefore meets a second process that answers.
  auto out = gen("a.gguf", "crash-once");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "a.gguf: crash-once (max 2048, t 0.3, sys sys)");
  EXPECT_EQ(pids().size(), 2u);

  // This prompt ends the server each time, so the repeat dies as well and the error comes back
  // instead of a third try.
  auto dead = gen("a.gguf", "crash");
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error(), "sonvel-llm exited unexpectedly");
  EXPECT_EQ(local_llm::running_model(*state), "a.gguf");  // a restart keeps the name
  // A server killed from outside is replaced by the next request.
  auto pid = gen("a.gguf", "pid");
  ASSERT_TRUE(pid);
  ::kill(std::stoi(*pid), SIGKILL);
  auto after = gen("a.gguf", "pid");
  ASSERT_TRUE(after) << after.error();
  EXPECT_NE(*after, *pid);
}

TEST_F(LocalLlm, ErrorTexts) {
  struct Case {
    const char* file;
    const char* user;
    // A name with "..", such as "x..gguf", is refused even without a slash. A load error from the
    // server is passed on as it is, and a fixed text stands in when the server gives none.
    const char* error;
  } cases[] = {
      {"", "x", "invalid model file name"},
      {"a/b.gguf", "x", "invalid model file name"},
      {"a\\b.gguf", "x", "invalid model file name"},
      {"x..gguf", "x", "invalid model file name"},
      {"missing.gguf", "x", "local model is not downloaded (Settings \u2192 Local AI models)"},
      {"bad.gguf", "x", "bad model file"},
      {"quiet.gguf", "x", "model load failed"},
      {"a.gguf", "noerror", "generation failed"},
  };
  for (const auto& c : cases) {
    auto out = gen(c.file, c.user);
    ASSERT_FALSE(out) << c.file;
    EXPECT_EQ(out.error(), c.error) << c.file;
  }
  // The last case failed in the generation, not the load, so the model stays loaded.
  EXPECT_EQ(local_llm::running_model(*state), "a.gguf");
  auto empty = gen("a.gguf", "nocontent");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
}

TEST_F(LocalLlm, UnsafeNamesStartNothing) {
  for (const char* name : {"", "../a.gguf", "a/b", "c\\d", "a..b"}) EXPECT_FALSE(gen(name, "x"));
  // The names are refused before a server is started, so there is no log line and no process.
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(has_process());
}

TEST_F(LocalLlm, ServerNotFoundNamesWhereItLooked) {
  local_llm::Host h = host();
  h.resolve_sidecar = [](std::string_view) { return std::optional<fs::path>(); };
  // Used for the message: the second place it names, libexec/sonvel, is found from the parent of
  // this bin folder.
  h.bundled_path = [](std::string_view name) { return std::optional<fs::path>(fs::path("/opt/sonvel/bin") / name); };
  local_llm::LlmState lonely(h);
  auto out = local_llm::generate(lonely, "a.gguf", "s", "u", std::nullopt);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(),
            "sonvel-llm helper not found (looked in: /opt/sonvel/bin/sonvel-llm, "
            "/opt/sonvel/libexec/sonvel/sonvel-llm). Reinstall Sonvel; in a dev build run: " +
                std::string(local_llm::kDevBuildCommand));
}

TEST_F(LocalLlm, StreamEmitsEveryPieceInOrder) {
  std::atomic<bool> cancel{false};
  auto out = local_llm::generate_stream(*state, "a.gguf", "s", "one blank two three", std::nullopt, cancel, "req-1");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "one blank two three ");
  std::string joined;
  for (const auto& e : sink.named("llm://delta")) {
    // The id given to generate_stream comes back in each event, so a listener can tell which
    // request a piece belongs to.
    EXPECT_EQ(e.payload["id"], "req-1");
    joined += e.payload["delta"].get<std::string>();
  }
  EXPECT_EQ(joined, *out);
  // After "blank" the fake also sends an empty line and one of spaces. Both are skipped, leaving
  // one event per word.
  EXPECT_EQ(sink.named("llm://delta").size(), 4u);
  // The server stays for the next request.
  ASSERT_TRUE(gen("a.gguf", "x"));
  EXPECT_EQ(pids().size(), 1u);
}

TEST_F(LocalLlm, StreamErrors) {
  struct Case {
    const char* user;
    // The "streamerror" line also carries a delta, and the error wins. A server that dies here
    // isn't replaced for a second try, which would emit the first piece again.
    const char* error;
  } cases[] = {
      {"a streamerror", "stream broke"},
      {"a die", "sonvel-llm exited during stream"},
  };
  std::atomic<bool> cancel{false};
  for (const auto& c : cases) {
    auto out = local_llm::generate_stream(*state, "a.gguf", "s", c.user, std::nullopt, cancel, "r");
    ASSERT_FALSE(out) << c.user;
    EXPECT_EQ(out.error(), c.error);
  }
  // Kept out of the table because only the start of this text is fixed; the parser's own words
  // follow it.
  auto bad = local_llm::generate_stream(*state, "a.gguf", "s", "a badline", std::nullopt, cancel, "r");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("sonvel-llm bad stream line: ")) << bad.error();
}

TEST_F(LocalLlm, CancelBeforeTheFirstLineKillsTheServer) {
  ASSERT_TRUE(gen("a.gguf", "warm up"));
  std::atomic<bool> cancel{true};
  auto out = local_llm::generate_stream(*state, "a.gguf", "s", "a b c", std::nullopt, cancel, "r");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "");
  // The server has to go: it would keep writing lines for the dropped request, and the next
  // request would read them as its own answer. The model name is cleared with it.
  EXPECT_FALSE(has_process());
  EXPECT_EQ(local_llm::running_model(*state), std::nullopt);
}

TEST_F(LocalLlm, CancelAfterThreePiecesReturnsThoseThree) {
  std::atomic<bool> cancel{false};
  sink.on_event = [&](const test_support::RecordingSink::Event&) {
    // Runs as each event is emitted, so the flag is set before the fourth piece, which the fake
    // holds back for 100 ms.
    if (sink.named("llm://delta").size() == 3) cancel = true;
  };
  auto out = local_llm::generate_stream(*state, "a.gguf", "s", "slow slow slow slow slow slow slow", std::nullopt,
                                        cancel, "r");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "slow slow slow ");
  EXPECT_FALSE(has_process());
}

TEST_F(LocalLlm, CancelWorksWhenTheServerStopsAnswering) {
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    // Waits for "first" to be emitted, at most 5 s, so the thread ends even if no event comes.
    sink.wait_for_count(1, 5s);
    cancel = true;
  });
  auto start = std::chrono::steady_clock::now();
  // After one piece the fake sends nothing more, so the cancel must be noticed without a new line
  // to read.
  auto out = local_llm::generate_stream(*state, "a.gguf", "s", "first hang", std::nullopt, cancel, "r");
  // Joined before the ASSERT, since an early return would destroy a running thread and end the
  // process.
  canceller.join();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "first ");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_FALSE(has_process());
}

TEST_F(LocalLlm, UnloadDoesNotWaitForARunningGeneration) {
  ASSERT_TRUE(gen("a.gguf", "warm up"));
  // Starts as a success, so the later check passes only if the thread stored an error.
  Result<std::string> hung = std::string();
  std::thread generation([&] { hung = gen("a.gguf", "hang"); });
  // Wait until the request reached the server.
  for (int i = 0; i < 200 && requests().size() < 3; ++i) std::this_thread::sleep_for(10ms);
  auto start = std::chrono::steady_clock::now();
  local_llm::unload(*state);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  // The name is already cleared here, before the generation's thread has been joined.
  EXPECT_EQ(local_llm::running_model(*state), std::nullopt);
  generation.join();
  ASSERT_FALSE(hung);
  // The generation sees its server end, but reports the unload rather than an unexpected exit and
  // starts no new server.
  EXPECT_EQ(hung.error(), "local model was unloaded");
  EXPECT_FALSE(has_process());
  // The next generation starts a fresh server.
  auto again = gen("a.gguf", "back");
  ASSERT_TRUE(again) << again.error();
}

TEST_F(LocalLlm, UnloadWhenIdleStopsTheServer) {
  ASSERT_TRUE(gen("a.gguf", "x"));
  local_llm::unload(*state);
  EXPECT_FALSE(has_process());
  EXPECT_EQ(local_llm::running_model(*state), std::nullopt);
  local_llm::unload(*state);  // nothing running: no effect
}

TEST_F(LocalLlm, MaybeUnloadOnlyWhenIdleLongEnough) {
  local_llm::maybe_unload(*state, 1);  // never used: nothing to do
  ASSERT_TRUE(gen("a.gguf", "x"));
  // The limit is in milliseconds here, while spawn_idle_monitor takes seconds.
  local_llm::maybe_unload(*state, 60'000);
  EXPECT_TRUE(has_process());
  std::this_thread::sleep_for(30ms);
  // The model has been idle for 30 ms, above the limit of 10, so only this count keeps it loaded.
  state->in_flight = 1;  // a generation waiting for the lock
  local_llm::maybe_unload(*state, 10);
  EXPECT_TRUE(has_process());
  state->in_flight = 0;
  local_llm::maybe_unload(*state, 10);
  EXPECT_FALSE(has_process());
  EXPECT_EQ(local_llm::running_model(*state), std::nullopt);
}

TEST_F(LocalLlm, IdleMonitorNeverStopsARunningGeneration) {
  // A limit of 1 s, checked every 50 ms. The monitor starts first, so it ticks all through the
  // generation below.
  local_llm::spawn_idle_monitor(*state, 1, 50ms);
  std::atomic<bool> cancel{false};
  // About 1.5 s of pieces: longer than the 1 s idle limit.
  std::string slow;
  for (int i = 0; i < 15; ++i) slow += "slow ";
  auto out = local_llm::generate_stream(*state, "a.gguf", "s", slow, std::nullopt, cancel, "r");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, slow);
  EXPECT_TRUE(has_process());
  // The idle time counts from the end of the generation.
  bool stopped = false;
  // Polls for up to 100 × 50 ms = 5 s, leaving ample room for the 1 s limit and a tick.
  for (int i = 0; i < 100 && !stopped; ++i) {
    std::this_thread::sleep_for(50ms);
    stopped = !has_process();
  }
  EXPECT_TRUE(stopped);
}

TEST(LocalLlmSettings, IdleUnloadSecs) {
  struct Case {
    // Spaces around the number and a plus sign are accepted. Missing, negative, non-numeric and
    // too large values all fall back to 300, while "0" stays 0 and turns unloading off.
    std::optional<std::string> setting;
    std::uint64_t secs;
  } cases[] = {{std::nullopt, 300}, {"0", 0},    {" 120 ", 120}, {"+45", 45},
               {"-5", 300},         {"abc", 300}, {"", 300},      {"99999999999999999999999", 300}};
  for (const auto& c : cases) EXPECT_EQ(local_llm::idle_unload_secs(c.setting), c.secs) << c.setting.value_or("<none>");
}

// A limit of 0 means "never unload": neither the monitor nor a direct check
// may stop a model that has sat idle far longer than any tick.
TEST_F(LocalLlm, ZeroLimitNeverUnloads) {
  ASSERT_TRUE(gen("a.gguf", "x"));
  local_llm::spawn_idle_monitor(*state, 0, 1ms);
  std::this_thread::sleep_for(50ms);
  // Taken as an ordinary limit, 0 ms would long be passed after the 50 ms sleep, so zero needs its
  // own case.
  local_llm::maybe_unload(*state, 0);
  EXPECT_TRUE(has_process());
  EXPECT_EQ(local_llm::running_model(*state), "a.gguf");
}

TEST_F(LocalLlm, ScriptedServerErrors) {
  struct Case {
    // The first `read l` takes the load request and the second the generation. The script that
    // exits after one read thus fails during the load, the others once the model is loaded.
    const char* script;  // body of a shell script standing in for the server
    const char* error;   // the start of the error text
  } cases[] = {
      {"read l; echo '{\"ok\":true}'; while read l; do echo 'garbage'; done", "sonvel-llm bad response: "},
      {"read l; echo '{\"ok\":true}'; while read l; do echo '{\"content\":\"x\"}'; done",
       "sonvel-llm bad response: missing field `ok`"},
      {"read l; echo '{\"ok\":true}'; read l; exit 0", "sonvel-llm exited unexpectedly"},
      {"read l; exit 0", "sonvel-llm exited unexpectedly"},
  };
  for (const auto& c : cases) {
    fs::path script = data / "server.sh";
    std::ofstream(script) << "#!/bin/sh\n" << c.script << "\n";
    fs::permissions(script, fs::perms::owner_all);
    local_llm::Host h = host();
    h.resolve_sidecar = [script](std::string_view) { return std::optional<fs::path>(script); };
    // A new state for each script, so no server or loaded name carries over from the case before.
    local_llm::LlmState scripted(h);
    auto out = local_llm::generate(scripted, "a.gguf", "s", "u", std::nullopt);
    ASSERT_FALSE(out) << c.script;
    EXPECT_TRUE(out.error().starts_with(c.error)) << out.error();
  }
}

TEST_F(LocalLlm, ServerThatCannotStart) {
  // The path is found, unlike in ServerNotFoundNamesWhereItLooked, but the file has no execute
  // permission, so the start itself fails.
  fs::path not_executable = data / "sonvel-llm";
  std::ofstream(not_executable) << "not a program";
  local_llm::Host h = host();
  h.resolve_sidecar = [not_executable](std::string_view) { return std::optional<fs::path>(not_executable); };
  local_llm::LlmState broken(h);
  auto out = local_llm::generate(broken, "a.gguf", "s", "u", std::nullopt);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "could not start sonvel-llm: Permission denied");
  EXPECT_EQ(local_llm::running_model(broken), std::nullopt);
}

TEST_F(LocalLlm, PoisonedProcessLock) {
  try {
    auto held = state->process.lock();
    // Thrown while `held` is alive, so the lock is released by unwinding. After that, both kinds
    // of generation are refused.
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  auto out = gen("a.gguf", "x");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "llm state poisoned");
  std::atomic<bool> cancel{false};
  auto streamed = local_llm::generate_stream(*state, "a.gguf", "s", "x", std::nullopt, cancel, "r");
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error(), "llm state poisoned");
  // Set by hand, because no generation can load a model any more.
  local_llm::set_loaded(*state, "a.gguf");
  local_llm::unload(*state);  // only the loaded name can be cleared
  EXPECT_EQ(local_llm::running_model(*state), std::nullopt);
}

TEST_F(LocalLlm, ModelFoldersArePrivateAndOnesOthersCanWriteAreRefused) {
  const fs::path app_data = data / "fresh" / "app";
  // None of these levels exist yet, so the test also covers the folders made on the way to the
  // last one.
  const fs::path shared = data / "shared" / "deep" / "models";
  ::setenv("ZELK_SHARED_MODELS_DIR", shared.c_str(), 1);
  local_llm::Host h = host();
  h.app_data_dir = [app_data]() -> Result<fs::path> { return app_data; };
  h.shared_models_dir = [](const fs::path& private_dir) { return zelk_model_cache::shared_dir_adopting({private_dir}); };

  // With no mask, the permissions checked below come from the code alone. The mask belongs to the
  // whole process, so it is put back right after the call.
  const mode_t old = ::umask(0);
  auto dir = local_llm::models_dir(h);
  ::umask(old);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, shared);
  for (const auto& made : {data / "fresh", app_data, app_data / "models", data / "shared", data / "shared" / "deep", shared})
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;

  // A shared folder others can write is passed over for the private one.
  fs::permissions(shared, fs::perms(0777));
  dir = local_llm::models_dir(h);
  ::unsetenv("ZELK_SHARED_MODELS_DIR");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, app_data / "models");

  // Now the private folder is writable by others as well. It is refused rather than tightened, and
  // with nothing left to fall back on the call fails.
  fs::permissions(app_data / "models", fs::perms(0777));
  dir = local_llm::models_dir(h);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "refused the model folder " + (app_data / "models").string() + ": it is writable by other users");

  // A model file others can write is never loaded.
  fs::permissions(data / "models" / "a.gguf", fs::perms(0666));
  auto out = gen("a.gguf", "x");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "refused the model file " + (data / "models" / "a.gguf").string() + ": it is writable by other users");
  // The check comes before the server is started, so not even a load was sent.
  EXPECT_TRUE(requests().empty());
}
