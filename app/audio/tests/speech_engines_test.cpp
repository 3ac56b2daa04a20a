// The outside speech engine clients and engine selection, driven against the
// fake helper program (sonvel-asr found through the build-folder variable,
// sonvel-apple-asr through the build-time path), with the tiny whisper model
// pre-placed in the models folder for the whisper fall-back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "audio/asr/apple_engine.hpp"
#include "audio/asr/select.hpp"
#include "audio/asr/sidecar_engine.hpp"
#include "test_dir.hpp"
#include "tiny_whisper_model.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using asr::apple_engine::AppleAsrEngine;
using asr::sidecar_engine::SidecarEngine;

namespace {

// A missing file gives an empty list because the first getline fails. The probe test relies on
// this when no helper ran and no log exists.
std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Writes the model once per process, on first use. The folder holder is static as well, so it
// lives as long as the path that points into it. The check inside the lambda is EXPECT because
// ASSERT does not compile in a function that returns a value.
const fs::path& tiny_model() {
  static TestDir holder;
  static fs::path path = [] {
    fs::path p = holder.path() / "tiny.bin";
    EXPECT_TRUE(fixtures::write_tiny_whisper_model(p.string()));
    return p;
  }();
  return path;
}

// Gives each test its own folder, through which it talks to the fake helpers: rules go in as
// <helper>.script and received requests come back as <helper>.log. The environment variables are
// process-wide, so these tests cannot share a process in parallel.
class SpeechEngines : public ::testing::Test {
 protected:
  // The variables must be set before a helper starts, because a child process gets its environment
  // at launch. The 5 s limits leave room for a slow machine; the test for hanging helpers shortens
  // the ones it needs.
  void SetUp() override {
    ::setenv("SONVEL_FAKE_HELPER_DIR", dir.path().c_str(), 1);
    use_sidecar(true);
    helpers.apple_build_path = FAKE_APPLE_ASR;
    helpers.limits = {.listing = 5s, .probe = 5s, .load = 5s, .chunk = 5s};
  }
  void TearDown() override {
    ::unsetenv("SONVEL_FAKE_HELPER_DIR");
    ::unsetenv(std::string(asr::sidecar_engine::kBuildDirEnv).c_str());
  }
  // The lookup reads the variable on each use, so a test can take the helper away or bring it back
  // between two calls.
  void use_sidecar(bool present) {
    const std::string var(asr::sidecar_engine::kBuildDirEnv);
    if (present) ::setenv(var.c_str(), FAKE_ASR_BUILD_DIR, 1);
    else ::unsetenv(var.c_str());
  }
  // Replaces the earlier rules, one per line: an operation, an action and its argument. Several
  // rules for one operation answer successive requests in order. The stream closes on return, so
  // the script is complete before a helper starts. Tests leave load or begin unscripted where they
  // expect it to succeed.
  void script(const std::string& helper, const std::vector<std::string>& rules) {
    std::ofstream out(dir.path() / (helper + ".script"), std::ios::trunc);
    for (const auto& r : rules) out << r << "\n";
  }
  std::vector<std::string> log(const std::string& helper) { return lines_of(dir.path() / (helper + ".log")); }
  void clear_logs() {
    fs::remove(dir.path() / "sonvel-asr.log");
    fs::remove(dir.path() / "sonvel-apple-asr.log");
  }
  // Copies the helpers as they are now, so later changes to the fixture's helpers do not reach
  // this host. The lambda captures the fixture, which must outlive the host. Skipping an existing
  // model lets a test call this once per case, and the URL is a loopback one where a download is
  // expected to fail.
  asr::EngineHost host_with_model() {
    fs::create_directories(dir.path() / "models");
    fs::copy_file(tiny_model(), dir.path() / "models" / "ggml-base.en.bin", fs::copy_options::skip_existing);
    asr::EngineHost host;
    host.helpers = helpers;
    host.models.models_dir = [this]() -> Result<fs::path> { return dir.path() / "models"; };
    host.models.whisper_url = "http://127.0.0.1:1/none";
    return host;
  }

  TestDir dir;
  asr::Helpers helpers;
};

}  // namespace

// Drives the lookup with explicit paths instead of the real executable folder and environment. The
// helper beside the executable wins over the release build, which wins over debug, and an empty
// variable counts as unset.
TEST(SidecarLookup, BesideTheExecutableThenReleaseThenDebug) {
  TestDir dir;
  const fs::path beside = dir.path() / "app" / "sonvel-asr";
  const fs::path build = dir.path() / "build";
  // An empty file is enough, since the lookup goes by the path and does not run what it finds.
  auto make = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "";
  };
  struct Case {
    const char* name;
    std::vector<fs::path> files;
    bool beside_known;
    const char* build_dir;  // null: unset
    std::optional<fs::path> found;
  } cases[] = {
      {"nothing", {}, true, nullptr, std::nullopt},
      {"beside wins", {beside, build / "release" / "sonvel-asr"}, true, "build", beside},
      {"release before debug", {build / "release" / "sonvel-asr", build / "debug" / "sonvel-asr"}, true, "build",
       build / "release" / "sonvel-asr"},
      {"debug", {build / "debug" / "sonvel-asr"}, true, "build", build / "debug" / "sonvel-asr"},
      {"empty variable", {build / "release" / "sonvel-asr"}, true, "", std::nullopt},
      {"executable folder unknown", {build / "release" / "sonvel-asr"}, false, "build",
       build / "release" / "sonvel-asr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both trees are cleared first, or a file left by an earlier case could be found in place of
    // the expected one.
    fs::remove_all(dir.path() / "app");
    fs::remove_all(build);
    for (const auto& f : c.files) make(f);
    // The table cannot know the temporary folder, so any non-empty text there stands for the real
    // build path. An empty text is passed on as empty, and null as a null pointer.
    const std::string build_dir = c.build_dir && *c.build_dir ? build.string() : "";
    auto found = asr::sidecar_engine::locate(c.beside_known ? std::optional<fs::path>(beside) : std::nullopt,
                                             c.build_dir ? build_dir.c_str() : nullptr);
    EXPECT_EQ(found, c.found);
  }
}

// Requests are compared as exact text, so key order matters: "bias", "offset_ms", "op", "pcm_b64",
// "speaker", and likewise inside each term. The two helpers name their fields differently: pcm_b64
// and speaker for one, pcm and stream for the other.
TEST(HelperRequests, AreCompactWithKeysInByteOrderAtEveryLevel) {
  asr::EngineBias bias;
  bias.initial_prompt = "Zelk standup";
  bias.terms.push_back({.term = "Zelk", .sounds_like = {"zelc", "selk"}, .weight = 2.0f});
  // Samples travel as little-endian 32-bit floats: 1.0 is the bytes 00 00 80 3F and -1.0 is 00 00
  // 80 BF. Three samples make 12 bytes, which encode to 16 characters without padding.
  const float samples[] = {0.0f, 1.0f, -1.0f};
  EXPECT_EQ(asr::sidecar_engine::engines_request(), R"({"op":"engines"})");
  EXPECT_EQ(asr::sidecar_engine::load_request("parakeet"), R"({"engine":"parakeet","op":"load"})");
  EXPECT_EQ(asr::sidecar_engine::transcribe_request(samples, -250, "Others", bias),
            R"({"bias":{"initial_prompt":"Zelk standup","terms":[{"sounds_like":["zelc","selk"],"term":"Zelk",)"
            R"("weight":2.0}]},"offset_ms":-250,"op":"transcribe","pcm_b64":"AAAAAAAAgD8AAIC/","speaker":"Others"})");
  // An empty bias still writes both of its keys, as null and an empty list, and no samples give an
  // empty string.
  EXPECT_EQ(asr::sidecar_engine::transcribe_request({}, 0, "Me", {}),
            R"({"bias":{"initial_prompt":null,"terms":[]},"offset_ms":0,"op":"transcribe","pcm_b64":"","speaker":"Me"})");
  EXPECT_EQ(asr::apple_engine::status_request(), R"({"op":"status"})");
  EXPECT_EQ(asr::apple_engine::begin_request("Others"), R"({"op":"begin","stream":"Others"})");
  EXPECT_EQ(asr::apple_engine::feed_request(samples, -5, "Me"),
            R"({"offset_ms":-5,"op":"feed","pcm":"AAAAAAAAgD8AAIC/","stream":"Me"})");
  EXPECT_EQ(asr::apple_engine::finish_request(), R"({"op":"finish"})");
}

// One sample is 4 bytes and needs two padding signs, two are 8 bytes and need one, and three need
// none, so the sample count modulo 3 covers each padding.
TEST(HelperRequests, Base64PadsEveryLength) {
  const float one[] = {1.0f};
  const float two[] = {1.0f, 1.0f};
  EXPECT_EQ(asr::pcm_base64({}), "");
  EXPECT_EQ(asr::pcm_base64(one), "AACAPw==");
  EXPECT_EQ(asr::pcm_base64(two), "AACAPwAAgD8=");
}

TEST_F(SpeechEngines, EngineListingAnswers) {
  struct Case {
    const char* name;
    std::vector<std::string> rules;
    bool helper;
    // No value means the helper gave no usable answer; an empty list means it answered that it has
    // no engines. The two must stay apart.
    std::optional<std::vector<std::string>> listed;
  } cases[] = {
      {"no helper", {}, false, std::nullopt},
      {"list", {R"(engines reply {"ok":true,"engines":["granite","parakeet"]})"}, true,
       std::vector<std::string>{"granite", "parakeet"}},
      {"ok without a list", {R"(engines reply {"ok":true})"}, true, std::nullopt},
      {"empty list", {R"(engines reply {"ok":true,"engines":[]})"}, true, std::vector<std::string>{}},
      {"not ok", {R"(engines reply {"ok":false,"engines":["x"]})"}, true, std::nullopt},
      {"blank line", {"engines blank"}, true, std::nullopt},
      {"log line", {"engines text loading models..."}, true, std::nullopt},
      {"exits", {"engines exit"}, true, std::nullopt},
      {"exits before reading", {"start exit"}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_sidecar(c.helper);
    script("sonvel-asr", c.rules);
    EXPECT_EQ(asr::sidecar_engine::list_engines(helpers), c.listed);
  }
}

TEST_F(SpeechEngines, AHangingHelperIsKilledAtItsTimeLimit) {
  script("sonvel-asr", {"engines hang", "load hang"});
  // Listing and loading have separate limits, and both must be shortened because both operations
  // hang here. The load limit also appears in the expected message as "1 s".
  helpers.limits.listing = 1s;
  helpers.limits.load = 1s;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(asr::sidecar_engine::list_engines(helpers), std::nullopt);
  auto engine = SidecarEngine::start(helpers, "parakeet");
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), "sonvel-asr did not answer within 1 s");
  // The two waits add up to about 2 s, so 10 s leaves slack for a slow machine while still
  // catching a wait that ignores its limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// When the helper refuses, its own reason is the error, with a general text if it gives none. An
// answer that does not parse or lacks `ok` is a bad response, and a blank line counts as one
// rather than being skipped.
TEST_F(SpeechEngines, SidecarStartErrors) {
  struct Case {
    const char* name;
    std::vector<std::string> rules;
    bool helper;
    std::string error;  // a prefix
  } cases[] = {
      {"no helper", {}, false, "sonvel-asr helper not found"},
      {"not ok", {R"(load reply {"ok":false})"}, true, "engine load failed"},
      {"not ok with a reason", {R"(load reply {"ok":false,"error":"no such model"})"}, true, "no such model"},
      {"blank", {"load blank"}, true, "sonvel-asr bad response: "},
      {"not JSON", {"load text warming up"}, true, "sonvel-asr bad response: "},
      {"without ok", {R"(load reply {"engines":[]})"}, true, "sonvel-asr bad response: missing field `ok`"},
      {"exits", {"load exit"}, true, "sonvel-asr exited unexpectedly"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_sidecar(c.helper);
    script("sonvel-asr", c.rules);
    auto engine = SidecarEngine::start(helpers, "parakeet");
    ASSERT_FALSE(engine);
    EXPECT_TRUE(engine.error().starts_with(c.error)) << engine.error();
  }
}

// Each call uses up the next transcribe rule. A refused or unreadable chunk fails that call but
// leaves the engine usable, which is why the following calls still get their own answers until the
// helper exits.
TEST_F(SpeechEngines, SidecarTranscribesChunkByChunk) {
  script("sonvel-asr", {R"(transcribe reply {"ok":true,"segments":[{"t0_ms":100,"t1_ms":900,"text":"hi","speaker":"Me"}]})",
                        R"(transcribe reply {"ok":true})", R"(transcribe reply {"ok":false})",
                        R"(transcribe reply {"ok":false,"error":"gpu lost"})",
                        R"(transcribe reply {"ok":true,"segments":[{"t0_ms":1,"t1_ms":2,"text":"x"}]})",
                        "transcribe exit"});
  auto engine = SidecarEngine::start(helpers, "granite");
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ((*engine)->id(), "granite");
  const float samples[] = {0.0f, 1.0f, -1.0f};
  auto first = (*engine)->transcribe(samples, 8000, "Me", {});
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0], (transcribe::Segment{100, 900, "hi", "Me"}));  // taken as the helper sent it
  // A success without a segments key means that nothing was heard, not that the answer is bad.
  auto second = (*engine)->transcribe(samples, 0, "Me", {});
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->empty());
  EXPECT_EQ((*engine)->transcribe(samples, 0, "Me", {}).error(), "transcription failed");
  EXPECT_EQ((*engine)->transcribe(samples, 0, "Me", {}).error(), "gpu lost");
  // The segment has no speaker, which this client rejects; the Apple client fills it in instead.
  EXPECT_TRUE((*engine)->transcribe(samples, 0, "Me", {}).error().starts_with("sonvel-asr bad response: "));
  EXPECT_EQ((*engine)->transcribe(samples, 0, "Me", {}).error(), "sonvel-asr exited unexpectedly");
  auto after_exit = (*engine)->transcribe(samples, 0, "Me", {});
  ASSERT_FALSE(after_exit);
  // Whether the write or the read notices first depends on when the helper's
  // pipe closes; either way the helper is reported gone.
  EXPECT_TRUE(after_exit.error().starts_with("sonvel-asr write failed: ") ||
              after_exit.error() == "sonvel-asr exited unexpectedly")
      << after_exit.error();
  // Finishing still succeeds with no segments after the helper has gone.
  EXPECT_TRUE((*engine)->finish()->empty());

  auto sent = log("sonvel-asr");
  // The size check stops the test before the indexing below if requests are missing. The exact
  // count is left open, as the calls around the exit are not checked here.
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0], R"({"engine":"granite","op":"load"})");
  EXPECT_EQ(sent[1], asr::sidecar_engine::transcribe_request(samples, 8000, "Me", {}));
}

// The "Me" stream is begun by start itself, and "Others" by its first chunk; the second "Others"
// chunk sends no begin. The exact log at the end proves both.
TEST_F(SpeechEngines, AppleEngineBeginsEachStreamOnceAndConvertsSegments) {
  script("sonvel-apple-asr",
         {R"(feed reply {"ok":true,"segments":[{"t0_ms":-20,"t1_ms":-5,"text":"a"},{"t0_ms":50,"t1_ms":40,"text":"b","speaker":"Ann"}]})",
          R"(feed reply {"ok":true})", R"(finish reply {"ok":true,"segments":[{"t0_ms":7,"t1_ms":9,"text":"end"}]})"});
  auto engine = AppleAsrEngine::start(helpers);
  ASSERT_TRUE(engine) << engine.error();
  const float samples[] = {1.0f};
  auto first = (*engine)->transcribe(samples, 3000, "Others", {});
  ASSERT_TRUE(first) << first.error();
  // Negative times become 0, so -20 to -5 gives 0 to 0, and an end before its start is raised to
  // it, so 50 to 40 gives 50 to 50. A missing speaker takes the stream's name, while "Ann" is
  // kept. The chunk offset of 3000 is not added.
  EXPECT_EQ(*first, (asr::Segments{{0, 0, "a", "Others"}, {50, 50, "b", "Ann"}}));
  auto second = (*engine)->transcribe(samples, 4000, "Others", {});
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->empty());
  auto last = (*engine)->finish();
  ASSERT_TRUE(last);
  // The final segments belong to no single chunk, so a missing speaker becomes "Me" even though
  // the last chunk came from "Others".
  EXPECT_EQ(*last, (asr::Segments{{7, 9, "end", "Me"}}));
  // Neither this call nor the second finish reaches the helper: the log compared below ends with
  // the one finish request.
  EXPECT_EQ((*engine)->transcribe(samples, 0, "Me", {}).error(), "Apple Speech engine already finished");
  EXPECT_TRUE((*engine)->finish()->empty());
  EXPECT_EQ(log("sonvel-apple-asr"),
            (std::vector<std::string>{R"({"op":"begin","stream":"Me"})", R"({"op":"begin","stream":"Others"})",
                                      asr::apple_engine::feed_request(samples, 3000, "Others"),
                                      asr::apple_engine::feed_request(samples, 4000, "Others"),
                                      R"({"op":"finish"})"}));
}

// The inner scope destroys the engine without a call to finish. The helper is scripted to hang on
// that request, so the destructor must not depend on getting an answer.
TEST_F(SpeechEngines, AnAppleEngineDroppedUnfinishedSaysFinishAndIsKilled) {
  script("sonvel-apple-asr", {"finish hang"});
  {
    auto engine = AppleAsrEngine::start(helpers);
    ASSERT_TRUE(engine) << engine.error();
  }
  auto sent = log("sonvel-apple-asr");
  // The helper writes its log in another process, perhaps after the destructor has returned, so
  // the test polls for up to 100 * 10 ms = 1 s for the begin and finish lines.
  for (int i = 0; i < 100 && sent.size() < 2; ++i) {
    std::this_thread::sleep_for(10ms);
    sent = log("sonvel-apple-asr");
  }
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], R"({"op":"finish"})");
}

TEST_F(SpeechEngines, AppleEngineErrors) {
  struct Case {
    const char* name;
    std::vector<std::string> rules;
    // A non-empty text means that start must fail, and the transcribe step is then skipped.
    std::string start_error;      // empty: starts
    std::string transcribe_error;
  } cases[] = {
      {"begin refused", {R"(begin reply {"ok":false})"}, "Apple Speech begin failed", ""},
      {"begin refused with reason", {R"(begin reply {"ok":false,"error":"no permission"})"}, "no permission", ""},
      {"not JSON", {"begin text hello"}, "sonvel-apple-asr bad response: ", ""},
      {"second begin refused", {R"(begin reply {"ok":true})", R"(begin reply {"ok":false})"}, "",
       "Apple Speech begin failed"},
      {"feed refused", {R"(feed reply {"ok":false})"}, "", "Apple Speech feed failed"},
      {"segment without times", {R"(feed reply {"ok":true,"segments":[{"text":"x"}]})"}, "",
       "sonvel-apple-asr bad response: missing field `t0_ms`"},
  };
  const float samples[] = {0.5f};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script("sonvel-apple-asr", c.rules);
    auto engine = AppleAsrEngine::start(helpers);
    if (!c.start_error.empty()) {
      ASSERT_FALSE(engine);
      EXPECT_TRUE(engine.error().starts_with(c.start_error)) << engine.error();
      continue;
    }
    ASSERT_TRUE(engine) << engine.error();
    // Start has already begun "Me", so the first "Others" chunk triggers a second begin. That is
    // how the case with two begin rules fails here rather than at start.
    auto got = (*engine)->transcribe(samples, 0, "Others", {});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with(c.transcribe_error)) << got.error();
  }
}

// Availability needs both ok and available to be true; silence, garbage or a refusal all count as
// no. A negative answer is remembered like a positive one.
TEST_F(SpeechEngines, TheOnDeviceProbeAsksOnceAndNeedsAnExplicitYes) {
  struct Case {
    const char* name;
    std::vector<std::string> rules;
    bool helper;
    bool available;
  } cases[] = {
      {"yes", {R"(status reply {"ok":true,"available":true})"}, true, true},
      {"no", {R"(status reply {"ok":true,"available":false})"}, true, false},
      {"silent on availability", {R"(status reply {"ok":true})"}, true, false},
      {"not ok", {R"(status reply {"ok":false,"available":true})"}, true, false},
      {"garbage", {"status text ?"}, true, false},
      {"no helper", {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log grows across runs, so without this the count below would include requests from
    // earlier cases.
    clear_logs();
    script("sonvel-apple-asr", c.rules);
    asr::Helpers fresh = helpers;
    // Copying the helpers shares the cache behind the pointer, so each case needs a new one or it
    // would get the previous case's answer.
    fresh.apple_probe = std::make_shared<asr::ProbeCache>();
    if (!c.helper) fresh.apple_build_path.clear();
    EXPECT_EQ(asr::apple_engine::available(fresh), c.available);
    EXPECT_EQ(asr::apple_engine::available(fresh), c.available);
    // Two questions leave one request in the log, so the second was answered from the cache.
    EXPECT_EQ(log("sonvel-apple-asr").size(), c.helper ? 1u : 0u);
  }
}

// The flag in the expected choice is true when a named engine could not be had and whisper took
// its place. An empty or blank name picks whisper without the flag. Names are trimmed but
// case-sensitive, so "Parakeet" and even "Whisper" fall back. For "apple" the separate
// availability flag decides, not the list.
TEST(EngineChoice, ResolvesTheRequestedName) {
  const std::vector<std::string> both{"parakeet", "granite"};
  const std::vector<std::string> apple_too{"apple", "parakeet"};
  struct Case {
    const char* requested;
    std::vector<std::string> ids;
    bool apple;
    asr::Choice choice;
  } cases[] = {
      {"whisper", {}, false, {"whisper", false}},
      {"  whisper \t", {}, false, {"whisper", false}},
      {"Whisper", both, false, {"whisper", true}},
      {"", both, true, {"whisper", false}},
      {"   ", both, true, {"whisper", false}},
      {"apple", {}, true, {"apple", false}},
      {"apple", apple_too, false, {"whisper", true}},
      {"parakeet", both, false, {"parakeet", false}},
      {" parakeet ", both, false, {"parakeet", false}},
      {"parakeet", {}, false, {"whisper", true}},
      {"Parakeet", both, false, {"whisper", true}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(asr::resolve_choice(c.requested, c.ids, c.apple), c.choice) << "[" << c.requested << "]";
}

// A note appears when a named engine is replaced, and it tells an engine that is unavailable from
// one that failed to start. It quotes the name as requested, so " apple" keeps its leading space.
TEST_F(SpeechEngines, CreateEngineFallsBackToWhisperWithOneNote) {
  struct Case {
    const char* requested;
    std::vector<std::string> asr_rules;
    std::vector<std::string> apple_rules;
    std::string engine;
    std::optional<std::string> note;
  } cases[] = {
      {"", {}, {}, "whisper", std::nullopt},
      {" whisper ", {}, {}, "whisper", std::nullopt},
      {"granite", {}, {}, "whisper",
       "Transcription engine \"granite\" isn't available on this device \u2014 using Whisper instead."},
      {" apple", {}, {}, "whisper",
       "Transcription engine \" apple\" isn't available on this device \u2014 using Whisper instead."},
      {"parakeet", {R"(engines reply {"ok":true,"engines":["parakeet"]})"}, {}, "parakeet", std::nullopt},
      {"parakeet", {R"(engines reply {"ok":true,"engines":["parakeet"]})", R"(load reply {"ok":false,"error":"boom"})"},
       {}, "whisper", "Transcription engine \"parakeet\" failed to start (boom) \u2014 using Whisper instead."},
      {"apple", {}, {R"(status reply {"ok":true,"available":true})"}, "apple", std::nullopt},
      {"apple", {}, {R"(status reply {"ok":true,"available":true})", R"(begin reply {"ok":false,"error":"denied"})"},
       "whisper", "Apple Speech couldn't start (denied) \u2014 using Whisper instead."},
  };
  for (const auto& c : cases) {
    // Several rows request the same engine, so the trace adds the last rule to tell them apart.
    SCOPED_TRACE(std::string("[") + c.requested + "] " + (c.asr_rules.empty() ? "" : c.asr_rules.back()));
    // Rows without sidecar rules get an explicit empty list, so "granite" is missing because the
    // helper said so.
    script("sonvel-asr", c.asr_rules.empty() ? std::vector<std::string>{"engines reply {\"ok\":true,\"engines\":[]}"}
                                             : c.asr_rules);
    script("sonvel-apple-asr", c.apple_rules);
    auto host = host_with_model();
    // Set after the host has copied the fixture's helpers, and renewed per case, so an earlier
    // answer about Apple Speech cannot decide this one.
    host.helpers.apple_probe = std::make_shared<asr::ProbeCache>();
    auto made = asr::create_engine(host, c.requested, nullptr);
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(made->engine);
    EXPECT_EQ(made->engine->id(), c.engine);
    EXPECT_EQ(made->note, c.note);
  }
}

TEST_F(SpeechEngines, CreateEngineFailsOnlyWhenWhisperCannotRun) {
  use_sidecar(false);
  auto host = host_with_model();
  // With neither the sidecar nor the model in place, falling back to whisper requires a download,
  // and that error is what the caller gets.
  fs::remove(dir.path() / "models" / "ggml-base.en.bin");
  auto missing = asr::create_engine(host, "granite", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("download failed: ")) << missing.error();

  // The temporary stream closes at the end of this statement, so the bad file is complete before
  // the next call. Because a file is now present, the failure moves from the download to the load.
  std::ofstream(dir.path() / "models" / "ggml-base.en.bin") << "not a model";
  auto broken = asr::create_engine(host, "whisper", nullptr);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("failed to load model: ")) << broken.error();
}

// Whisper comes first, then Apple Speech, then the sidecar's engines in the order it reported
// them. An engine without a known label, such as "other-x", is shown by its id.
TEST_F(SpeechEngines, EngineListRowsInOrder) {
  script("sonvel-asr", {R"(engines reply {"ok":true,"engines":["granite","parakeet","other-x"]})"});
  script("sonvel-apple-asr", {R"(status reply {"ok":true,"available":true})"});
  EXPECT_EQ(asr::list_all_engines(helpers),
            (std::vector<asr::EngineInfo>{{"whisper", "Whisper (accuracy \u2014 default)", true, true},
                                          {"apple", "Apple Speech (on-device)", true, false},
                                          {"granite", "Granite (experimental)", true, false},
                                          {"parakeet", "Parakeet (speed)", true, false},
                                          {"other-x", "other-x", true, false}}));

  use_sidecar(false);
  helpers.apple_build_path.clear();
  // The first listing stored a yes in the old cache, which could keep Apple Speech in the list
  // after its helper is gone. With both helpers missing, whisper alone remains.
  helpers.apple_probe = std::make_shared<asr::ProbeCache>();
  EXPECT_EQ(asr::list_all_engines(helpers),
            (std::vector<asr::EngineInfo>{{"whisper", "Whisper (accuracy \u2014 default)", true, true}}));
}
