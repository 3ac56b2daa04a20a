// The model commands driven by name through the dispatcher on a data folder
// made per test: the models folder listing, downloads through the registry
// with their events and notification (a scripted server on 127.0.0.1 stands
// in for the model hub), the speech-engine list, and the shared folder.
#include "commands/model_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "recording_sink.hpp"
#include "scripted_http.hpp"
#include "shell/app_commands.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup.hpp"
#include "storage/settings.hpp"
#include "test_dir.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::ScriptedReply;
using test_support::SeenRequest;

namespace {

// This is the SHA-256 digest of the three bytes "abc". The checksum test serves "abd" against it,
// so the digest passes the format check and the comparison is what fails.
constexpr std::string_view kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Makes the parent folders and a file of exactly size bytes. Listings sort by size, so tests pick
// sizes to fix the order. The stream is a temporary, so the file is flushed and closed before the
// function returns.
void write(const fs::path& path, std::size_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'm');
}

// Tests lay out files and script the server first, then call start(), then send commands by name
// through ok() or error(). Results of background downloads come back on another path: events land
// in sink and notifications in notes, both filled while the test thread goes on.
class ModelCommands : public ::testing::Test {
 protected:
  // The folder variables have to be set before start(), because setup opens its data there. The
  // shared folder and the speech-engine build folder are cleared so that values inherited from the
  // calling shell cannot change a listing.
  void SetUp() override {
    ::setenv("SONVEL_DATA_DIR", data.path().c_str(), 1);
    ::unsetenv("ZELK_SHARED_MODELS_DIR");
    ::setenv("SONVEL_FAKE_HELPER_DIR", data.path().c_str(), 1);
    ::unsetenv("SONVEL_ASR_BUILD_DIR");
  }
  void TearDown() override {
    // The dispatcher was built on *app, so it goes first.
    dispatcher.reset();
    // Destroying the context joins a running download thread. That thread still reports to sink
    // and notes, so it must end while those members exist, and before the variables below are
    // cleared.
    app.reset();
    ::unsetenv("SONVEL_DATA_DIR");
    ::unsetenv("ZELK_SHARED_MODELS_DIR");
    ::unsetenv("SONVEL_FAKE_HELPER_DIR");
    ::unsetenv("SONVEL_ASR_BUILD_DIR");
  }
  // Settings are written before the application starts, as a user would have.
  void start(const std::vector<std::pair<std::string, std::string>>& settings = {}) {
    {
      // A first, short-lived context creates the database and stores the settings. db is declared
      // after first, so the lock is released before its context is destroyed, and the block ends
      // before the real application opens the same folder.
      commands::AppContext first;
      ASSERT_TRUE(shell::setup(first));
      auto db = first.state<commands::AppState>()->db.lock();
      for (const auto& [key, value] : settings) ASSERT_TRUE(store::set_setting(**db, key, value));
    }
    app = std::make_unique<commands::AppContext>();
    ASSERT_TRUE(shell::setup(*app));
    // The empty deleter makes this a non-owning pointer, as sink belongs to the fixture. The
    // application must therefore be gone before sink is.
    app->set_events(std::shared_ptr<core::EventSink>(&sink, [](core::EventSink*) {}));
    // The download thread calls this while the test thread may be reading, hence the mutex. Title
    // and body are joined with "|" so that one string comparison checks both.
    registry()->notify = [this](const std::string& title, const std::string& body) {
      std::lock_guard<std::mutex> lock(notes_mutex);
      notes.push_back(title + "|" + body);
    };
    // Waits that the registry makes through this hook return at once, so they add no time to a
    // test.
    registry()->tuning.sleep = [](std::chrono::seconds) {};
    dispatcher = std::make_unique<shell::Dispatcher>(*app);
    shell::register_own_commands(*dispatcher);
  }
  // The server's address goes into the stored settings here, so tests call server.start() before
  // this.
  void start_with_hub() { start({{"models.hub_url", server.base()}}); }
  commands::DownloadRegistry* registry() { return app->state<commands::DownloadRegistry>(); }
  fs::path models() const { return data.path() / "models"; }

  // A failed command is recorded without stopping the test, and the error value is returned in
  // place of the result.
  Json ok(const std::string& name, const Json& args = Json::object()) {
    auto answer = dispatcher->call(name, args);
    EXPECT_TRUE(answer.ok) << name << ": " << answer.value.dump();
    return answer.value;
  }
  // A string error is returned as bare text, so it can be compared without JSON quotes; any other
  // value is returned as its JSON dump.
  std::string error(const std::string& name, const Json& args) {
    auto answer = dispatcher->call(name, args);
    EXPECT_FALSE(answer.ok) << name << ": " << answer.value.dump();
    return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
  }
  // Polls up to 1000 times with 10 ms between tries, about ten seconds. It returns the first
  // matching event sink has ever recorded, so it cannot tell a second download of the same file
  // from the first. On a timeout it records a failure and returns null.
  Json complete_event(const std::string& file) {
    for (int i = 0; i < 1000; ++i) {
      for (const auto& e : sink.named("llm://complete"))
        if (e.payload["file"] == file) return e.payload;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "no llm://complete for " << file;
    return Json();
  }
  std::vector<std::string> notes_seen() {
    std::lock_guard<std::mutex> lock(notes_mutex);
    return notes;
  }

  // Members are destroyed in reverse order, so dispatcher and app go before the notes, the sink,
  // the server and the folder that they use.
  TestDir data;
  test_support::ScriptedServer server;
  test_support::RecordingSink sink;
  std::mutex notes_mutex;
  std::vector<std::string> notes;
  std::unique_ptr<commands::AppContext> app;
  std::unique_ptr<shell::Dispatcher> dispatcher;
};

}  // namespace

TEST_F(ModelCommands, ListsModelFilesLargestFirst) {
  write(models() / "ggml-base.en.bin", 30);
  write(models() / "ggml-small.en.bin", 50);
  write(models() / "model.gguf", 40);
  // At 90 bytes each, these three files would head the list if the partial, hidden or unrelated
  // name were let through.
  write(models() / "model.gguf.part", 90);
  write(models() / ".hidden.gguf", 90);
  write(models() / "notes.txt", 90);
  start();
  Json list = ok("list_local_models");
  ASSERT_EQ(list["models"].size(), 3u);
  EXPECT_EQ(list["models"][0]["file"], "ggml-small.en.bin");
  EXPECT_EQ(list["models"][1]["file"], "model.gguf");
  // The whole row is compared, so an added or renamed field fails here. The label drops the
  // "ggml-" prefix and the ".bin" suffix: "ggml-base.en.bin" becomes "Whisper base.en".
  EXPECT_EQ(list["models"][2],
            (Json{{"file", "ggml-base.en.bin"}, {"path", (models() / "ggml-base.en.bin").string()},
                  {"size_bytes", 30}, {"kind", "asr"}, {"label", "Whisper base.en"}, {"is_base_asr", true},
                  {"in_use", false}}));
  // 30 + 50 + 40; the skipped files do not count.
  EXPECT_EQ(list["total_bytes"], 120);
  EXPECT_EQ(list["dir"], models().string());
}

// The extension picks the kind in either case, but the prefix, the suffix and the base model's
// name are compared exactly. "GGML-x.BIN" is therefore an asr model whose label keeps the full
// file name.
TEST_F(ModelCommands, KindIgnoresCaseButLabelsDoNot) {
  struct Case {
    const char* file;
    std::size_t size;
    const char* kind;
    const char* label;
    bool base;
  } cases[] = {
      {"GGML-x.BIN", 9, "asr", "Whisper GGML-x.BIN", false},
      {"Model.GGUF", 8, "llm", "Model.GGUF", false},
      {"GGML-base.en.bin", 7, "asr", "Whisper GGML-base.en", false},  // only the suffix matches
      {"pyannote-segmentation-3.0.onnx", 6, "diarization", "Speaker segmentation (pyannote)", false},
      {"speaker-embedding-titanet-en.onnx", 5, "diarization", "Speaker voiceprints (TitaNet)", false},
      {"other.onnx", 4, "diarization", "other", false},
      {"Notes.PART", 3, "", "", false},
  };
  // Sizes fall from 9 to 4 in table order, so row i of the listing belongs to cases[i]. The
  // seventh file is a partial download and gets no row, which is why the loop below stops at 6.
  for (const auto& c : cases) write(models() / c.file, c.size);
  start();
  app->state<commands::AppState>()->recording_active->store(true);
  Json list = ok("list_local_models");
  ASSERT_EQ(list["models"].size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(cases[i].file);
    const Json& m = list["models"][i];
    EXPECT_EQ(m["file"], cases[i].file);
    EXPECT_EQ(m["kind"], cases[i].kind);
    EXPECT_EQ(m["label"], cases[i].label);
    EXPECT_EQ(m["is_base_asr"], cases[i].base);
    EXPECT_EQ(m["in_use"], std::string(cases[i].kind) != "llm");  // a recording may use speech models
  }
}

// A url needs https and the exact lower-case host. Sharing the first letters is not enough:
// "huggingface.co.evil.example" is a different host. File names with a path in them and digests of
// the wrong form are refused as well.
TEST_F(ModelCommands, DownloadsAreRestrictedToTheHub) {
  start();
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"url", "http://huggingface.co/a/b.gguf"}, {"file", "b.gguf"}},
       "model downloads are restricted to huggingface.co"},
      {{{"url", "https://HuggingFace.co/a/b.gguf"}, {"file", "b.gguf"}},
       "model downloads are restricted to huggingface.co"},
      {{{"url", "https://huggingface.co.evil.example/b.gguf"}, {"file", "b.gguf"}},
       "model downloads are restricted to huggingface.co"},
      {{{"url", "https://huggingface.co/a/b.gguf"}, {"file", "../b.gguf"}}, "invalid model file name"},
      // a catalogue model the build has no address for
      {{{"url", ""}, {"file", "gemma-3-4b-it-Q4_K_M.gguf"}}, "this model is not available in this build"},
      {{{"url", "https://huggingface.co/a/b.gguf"}, {"file", "b.gguf"}, {"sha256", "abc"}}, "invalid SHA-256 digest"},
  };
  for (const auto& c : cases) EXPECT_EQ(error("start_model_download", c.args), c.error) << c.args.dump();
  // A refused start leaves no row behind in the registry.
  EXPECT_EQ(ok("model_download_status"), Json::array());
}

TEST_F(ModelCommands, AHubAddressSettingIsTakenOnlyWhenSafe) {
  start({{"models.hub_url", "http://example.com"}});
  EXPECT_EQ(error("start_model_download", {{"url", "http://example.com/a.gguf"}, {"file", "a.gguf"}}),
            "model downloads are restricted to huggingface.co");
}

TEST_F(ModelCommands, ADownloadRunsInTheBackgroundAndReportsEveryStep) {
  // Five MiB is large enough to yield several progress events, which the comparison further down
  // needs.
  const std::string body(5 * 1024 * 1024, 'w');
  server.respond = [&](const SeenRequest&) {
    ScriptedReply r;
    r.body = body;
    return r;
  };
  server.start();
  start_with_hub();
  // The command answers null as soon as the download is under way; the outcome arrives later as an
  // event.
  EXPECT_EQ(ok("start_model_download", {{"url", server.url("/org/m/resolve/main/m.gguf")},
                                        {"file", "m.gguf"},
                                        {"label", "Tiny chat"}}),
            Json(nullptr));
  EXPECT_EQ(complete_event("m.gguf"), (Json{{"file", "m.gguf"}, {"ok", true}}));
  EXPECT_EQ(fs::file_size(models() / "m.gguf"), body.size());
  // Finished downloads stay in the status list. Reading it straight after the event relies on the
  // row being marked done before the event is sent.
  EXPECT_EQ(ok("model_download_status"),
            (Json::array({Json{{"file", "m.gguf"},
                               {"downloaded", body.size()},
                               {"total", body.size()},
                               {"status", "done"},
                               {"error", nullptr}}})));
  auto progress = sink.named("llm://progress");
  ASSERT_GE(progress.size(), 2u);
  // Progress may repeat a value but must not go backwards, and the last event has to report the
  // full size.
  for (std::size_t i = 1; i < progress.size(); ++i)
    EXPECT_GE(progress[i].payload["downloaded"], progress[i - 1].payload["downloaded"]);
  EXPECT_EQ(progress.back().payload, (Json{{"file", "m.gguf"}, {"downloaded", body.size()}, {"total", body.size()}}));
  dispatcher.reset();
  app.reset();  // joins the download thread, which notifies after its last event
  EXPECT_EQ(notes_seen(), std::vector<std::string>{"Local model ready|Tiny chat finished downloading and is ready to use."});
}

TEST_F(ModelCommands, ARepeatedStartWhileDownloadingDoesNothing) {
  server.respond = [&](const SeenRequest&) {
    ScriptedReply r;
    r.body = std::string(40000, 'w');
    // Ten pieces of 4000 bytes with 30 ms gaps keep the transfer going for roughly 300 ms, so the
    // second start arrives while the first is still running.
    r.piece = 4000;
    r.gap = 30ms;
    return r;
  };
  server.start();
  start_with_hub();
  const Json args{{"url", server.url("/m.gguf")}, {"file", "m.gguf"}};
  EXPECT_EQ(ok("start_model_download", args), Json(nullptr));
  EXPECT_EQ(ok("start_model_download", args), Json(nullptr));
  complete_event("m.gguf");
  // The second start also answered null, so the proof that it did nothing is here: one request
  // reached the server and one completion was sent.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(sink.named("llm://complete").size(), 1u);
}

TEST_F(ModelCommands, AChecksumMismatchEndsInError) {
  server.respond = [](const SeenRequest&) {
    ScriptedReply r;
    r.body = "abd";
    return r;
  };
  server.start();
  start_with_hub();
  ok("start_model_download", {{"url", server.url("/m.gguf")}, {"file", "m.gguf"}, {"sha256", kAbcDigest}});
  Json done = complete_event("m.gguf");
  EXPECT_EQ(done["ok"], false);
  const std::string text = done["error"].get<std::string>();
  // Only the opening of the message is pinned, up to the expected digest. The status row must then
  // carry the same text as the event.
  EXPECT_TRUE(text.starts_with("checksum mismatch (expected " + std::string(kAbcDigest))) << text;
  Json status = ok("model_download_status");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]["status"], "error");
  EXPECT_EQ(status[0]["error"], text);
  EXPECT_TRUE(notes_seen().empty());
  // A file that fails its checksum must not be left under the final name, where a listing would
  // offer it as a usable model.
  EXPECT_FALSE(fs::exists(models() / "m.gguf"));
}

// Only a literal false under "modelReady" silences the notification. A value of another type, text
// that does not parse and a missing key all leave it on.
TEST_F(ModelCommands, TheModelReadyNotificationFollowsThePreference) {
  server.respond = [](const SeenRequest&) {
    ScriptedReply r;
    r.body = "abc";
    return r;
  };
  server.start();
  struct Case {
    const char* prefs;
    bool shown;
  } cases[] = {{R"({"modelReady":false})", false}, {R"({"modelReady":"no"})", true}, {"{not json", true},
               {R"({"other":1})", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefs);
    // Each round downloads the same file name, so the previous round's model is removed first.
    fs::remove_all(models());
    notes.clear();
    start({{"models.hub_url", server.base()}, {"notification_prefs", c.prefs}});
    // The sink outlives each application and still holds earlier completions. The wait below
    // therefore looks for a growing count, where complete_event() would return the old event at
    // once.
    const auto before = sink.named("llm://complete").size();
    ok("start_model_download", {{"url", server.url("/m.gguf")}, {"file", "m.gguf"}});
    for (int i = 0; i < 500 && sink.named("llm://complete").size() == before; ++i) std::this_thread::sleep_for(10ms);
    dispatcher.reset();
    app.reset();  // joins the download thread, which notifies after its last event
    EXPECT_EQ(notes_seen().size(), c.shown ? 1u : 0u);
  }
}

TEST_F(ModelCommands, TheEngineListAnswersEvenWhenTheHelperHangs) {
  start();
  EXPECT_EQ(ok("list_asr_engines"),
            (Json::array({Json{{"id", "whisper"}, {"label", "Whisper (accuracy \u2014 default)"}, {"available", true},
                               {"is_default", true}}})));

  ::setenv("SONVEL_ASR_BUILD_DIR", FAKE_ASR_BUILD_DIR, 1);
  // The script lies in the folder SetUp() named for the fake helper, and makes it hang when asked
  // for its engines.
  std::ofstream(data.path() / "sonvel-asr.script") << "engines hang\n";
  // Shortens the wait for the helper to one second. The check below allows ten, which leaves room
  // for a slow machine.
  app->state<commands::SpeechHelpers>()->helpers.limits.listing = 1s;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(ok("list_asr_engines").size(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);

  // Opening the file again replaces the old script. The new engine shows up in the next listing,
  // so the earlier timeout is not remembered.
  std::ofstream(data.path() / "sonvel-asr.script") << R"(engines reply {"ok":true,"engines":["parakeet"]})" << "\n";
  Json rows = ok("list_asr_engines");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], (Json{{"id", "parakeet"}, {"label", "Parakeet (speed)"}, {"available", true}, {"is_default", false}}));
}

TEST_F(ModelCommands, PrivateModelsAreAdoptedIntoTheSharedFolder) {
  TestDir shared;
  ::setenv("ZELK_SHARED_MODELS_DIR", shared.path().c_str(), 1);
  write(models() / "a.gguf", 10);
  write(models() / "a.part", 3);
  start();
  Json list = ok("list_local_models");
  EXPECT_EQ(list["dir"], shared.path().string());
  ASSERT_EQ(list["models"].size(), 1u);
  EXPECT_EQ(list["models"][0]["path"], (shared.path() / "a.gguf").string());
  // Only the finished model is adopted; the partial download stays out of the shared folder.
  EXPECT_FALSE(fs::exists(shared.path() / "a.part"));

  // Deleting it removes the private name too, or the next listing would adopt it again.
  EXPECT_EQ(ok("delete_local_llm", {{"file", "a.gguf"}}), Json(nullptr));
  EXPECT_FALSE(fs::exists(models() / "a.gguf"));
  EXPECT_EQ(ok("list_local_models")["models"].size(), 0u);
}

TEST(ModelGlue, EngineHostReadsTheWhisperAddressSetting) {
  TestDir data;
  ::setenv("SONVEL_DATA_DIR", data.path().c_str(), 1);
  commands::AppContext app;
  ASSERT_TRUE(shell::setup(app));
  struct Case {
    const char* value;
    std::string url;
  } cases[] = {{"https://mirror.example/ggml-base.en.bin", "https://mirror.example/ggml-base.en.bin"},
               {"http://127.0.0.1:9/m.bin", "http://127.0.0.1:9/m.bin"},
               {"http://mirror.example/m.bin", std::string(models::kDefaultWhisperUrl)},
               {"", std::string(models::kDefaultWhisperUrl)}};
  for (const auto& c : cases) {
    {
      // The inner block frees the database lock before engine_host() reads the setting just
      // written. The host is built again in each round, so the change is seen without a restart.
      auto db = app.state<commands::AppState>()->db.lock();
      ASSERT_TRUE(store::set_setting(**db, models::kWhisperUrlSetting, c.value));
    }
    EXPECT_EQ(commands::engine_host(app).models.whisper_url, c.url) << c.value;
  }
  auto dir = commands::engine_host(app).models.models_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, data.path() / "models");

  test_support::RecordingSink sink;
  app.set_events(std::shared_ptr<core::EventSink>(&sink, [](core::EventSink*) {}));
  commands::model_progress_events(app)(5, 10);
  ASSERT_EQ(sink.named("model://progress").size(), 1u);
  EXPECT_EQ(sink.named("model://progress")[0].payload.dump(), R"({"downloaded":5,"total":10})");
  // sink is declared after app and so is destroyed before it. Swapping in a null sink keeps the
  // context from holding a pointer to a dead object.
  app.set_events(std::make_shared<core::NullEventSink>());
  ::unsetenv("SONVEL_DATA_DIR");
}

TEST_F(ModelCommands, ClosingTheApplicationStopsARunningDownload) {
  server.respond = [](const SeenRequest&) {
    ScriptedReply r;
    r.body = std::string(10000, 'w');
    // The reply stops after 1000 of its 10000 bytes and then stays silent for 20 s, leaving the
    // download thread waiting for data.
    r.cut_after = 1000;
    r.silence = 20s;
    return r;
  };
  server.start();
  start_with_hub();
  ok("start_model_download", {{"url", server.url("/m.gguf")}, {"file", "m.gguf"}});
  // Waits up to five seconds for the first progress event, so that closing happens in mid-transfer
  // and not before the download has begun.
  for (int i = 0; i < 500 && sink.named("llm://progress").empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(sink.named("llm://progress").empty());
  const auto began = std::chrono::steady_clock::now();
  dispatcher.reset();
  app.reset();
  // Five seconds is well below the 20 s of silence, so passing means the wait was broken off and
  // not sat out.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  // A download stopped by closing is reported neither as finished nor as failed.
  EXPECT_TRUE(sink.named("llm://complete").empty());
  EXPECT_FALSE(fs::exists(models() / "m.gguf"));
  EXPECT_TRUE(fs::exists(models() / "m.part"));  // kept for a later resume
}
