// Whole-program run of a cloud recording: `sonvel` as the browser host on a
// fresh data folder, the tests' private sound server as its microphone, and
// a fake hosted backend and web application on 127.0.0.1. The recording
// lives in the sonvel process, so every command goes through POST /ipc/NAME.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <regex>
#include <thread>

#include "audio/wav.hpp"
#include "core/json.hpp"
#include "browser_host_client.hpp"
#include "core/process.hpp"
#include "http_fake.hpp"
#include "pulse_daemon.hpp"
#include "storage/schema.hpp"
#include "storage/settings.hpp"
#include "test_dir.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using core::Json;

namespace {

using Host = BrowserHostClient;

}  // namespace

// Follows one recording through its whole life: settings stored, host started, sound recorded to a
// WAV file, the file transcribed through the fake backend, and both copies deleted. Each step uses
// what the one before it left, so the checks that later steps rest on are ASSERTs.
TEST(RecordingWholeProgram, CloudRecordingThroughTheBrowserHost) {
  auto& pulse = test_support::PulseDaemon::shared();
  ASSERT_TRUE(pulse.ready()) << pulse.problem();
  TestDir data, home;

  test_support::HttpFake hosted;
  std::vector<std::string> seen;
  // The handlers run on the fake server's threads while the test reads the list from its own, so
  // both sides take this mutex.
  std::mutex mutex;
  auto note = [&](const httplib::Request& req) {
    std::lock_guard<std::mutex> held(mutex);
    seen.push_back(req.method + " " + req.path);
  };
  // A handler that sets no status or body answers 200, which is enough for the upload and the
  // delete.
  hosted.server.Post(R"(/storage/v1/object/audio/(.+))", [&](const auto& req, auto&) { note(req); });
  hosted.server.Post(R"(/storage/v1/object/sign/audio/(.+))", [&](const auto& req, auto& res) {
    note(req);
    res.set_content(R"({"signedURL":"/object/sign/audio/a.wav?token=s"})", "application/json");
  });
  hosted.server.Delete(R"(/storage/v1/object/audio/(.+))", [&](const auto& req, auto&) { note(req); });
  hosted.server.Post("/api/transcribe", [&](const auto& req, auto& res) {
    note(req);
    res.set_content(R"({"id":"j1"})", "application/json");
  });
  // The same path with GET asks for the job's state. It reports completion at once, so one request
  // of this kind is expected.
  hosted.server.Get("/api/transcribe", [&](const auto& req, auto& res) {
    note(req);
    res.set_content(R"({"status":"completed","segments":[{"t0_ms":0,"t1_ms":1500,"text":"good morning","speaker":"Speaker 1"}]})",
                    "application/json");
  });
  hosted.start();

  {
    // Both settings are stored and the handle is gone before the host starts on the same folder.
    auto db = store::open(data.path() / "sonvel.db");
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(store::set_setting(*db, "hosted_backend_url", hosted.base()));
    ASSERT_TRUE(store::set_setting(*db, "hosted_backend_key", "pk-test"));
  }

  ::setenv("SONVEL_DATA_DIR", data.path().c_str(), 1);
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  // The spec names no environment of its own, so the variables must be set before this call.
  // Standard output stays readable for the address line, and standard error goes to the test's
  // own.
  auto sonvel = core::process::Child::spawn({.program = SONVEL_BIN, .args = {"--browser"},
                                             .stdin_route = core::process::Route::Discard,
                                             .stderr_route = core::process::Route::Inherit});
  ASSERT_TRUE(sonvel) << sonvel.error();
  Host host;
  const std::regex address(R"(Sonvel browser host: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))");
  // Lines without the address are skipped, and the 60 s deadline starts anew with each line. The
  // loop ends once the port is no longer 0.
  for (std::string line; host.port == 0;) {
    auto got = sonvel->read_line(line, {.deadline = std::chrono::steady_clock::now() + 60s});
    ASSERT_TRUE(got && *got == core::process::ReadEnd::Line) << "no address printed";
    std::smatch m;
    if (std::regex_search(line, m, address)) host.port = std::stoi(m[1]), host.token = m[2];
  }

  // The speech starts before the recording, so the microphone has sound from the beginning.
  pulse.play_speech("voice");
  auto started = host.call("start_recording", {{"systemAudio", false}, {"localTranscribe", false}});
  ASSERT_EQ(started["ok"], true) << started.dump();
  EXPECT_EQ(host.call("is_recording", Json::object())["value"], true);
  EXPECT_EQ(host.call("start_recording", {{"systemAudio", false}, {"localTranscribe", false}})["error"],
            "already recording");
  std::this_thread::sleep_for(2s);
  auto stopped = host.call("stop_recording_wav", Json::object());
  pulse.stop_speech();
  ASSERT_EQ(stopped["ok"], true) << stopped.dump();
  EXPECT_EQ(host.call("is_recording", Json::object())["value"], false);
  const fs::path wav = stopped["value"].get<std::string>();
  EXPECT_EQ(wav.parent_path(), data.path() / "cloud");
  auto audio = audio::read_wav(wav);
  ASSERT_TRUE(audio) << audio.error();
  // How much the microphone delivered is the capture tests' concern; here
  // the file must be a readable recording of what was heard.
  EXPECT_FALSE(audio->samples.empty());

  // One fake server plays both parts: the storage address comes from the stored settings, and the
  // web application's from the endpoint given here.
  auto transcribed = host.call("cloud_transcribe", {{"wavPath", wav.string()},
                                                    {"accessToken", "tok"},
                                                    {"endpoint", hosted.base()}});
  ASSERT_EQ(transcribed["ok"], true) << transcribed.dump();
  EXPECT_EQ(transcribed["value"][0]["text"], "good morning");
  // The local file goes once its words are in.
  EXPECT_FALSE(fs::exists(wav));
  {
    std::lock_guard<std::mutex> held(mutex);
    // The five requests are the upload, the signing, the job's creation, one status query and the
    // delete. Only the place of the last is checked: the uploaded copy may go only after the
    // result has been fetched.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_TRUE(seen.back().starts_with("DELETE "));
  }

  // Reading to the end of the output gives the host up to 20 s to finish before the test's folders
  // go out of scope.
  sonvel->signal(SIGTERM);
  std::string rest;
  (void)sonvel->read_all(rest, {.deadline = std::chrono::steady_clock::now() + 20s});
  ::unsetenv("SONVEL_DATA_DIR");
}
