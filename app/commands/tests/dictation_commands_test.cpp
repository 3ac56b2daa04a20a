// The dictation commands through the dispatcher, headless: no display, so
// no overlay, clipboard or typing, and no shortcut can be registered; the
// microphone is a fake and the model address a closed local port.
#include "commands/dictation_commands.hpp"

#include <gtest/gtest.h>

#include "commands/app_state.hpp"
#include "fake_audio.hpp"
#include "recording_sink.hpp"
#include "shell/app_commands.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup.hpp"
#include "storage/settings.hpp"
#include "test_dir.hpp"

namespace {

using namespace std::chrono_literals;

// Runs the dictation commands on an application with a temporary data folder, a fake microphone
// and a sink that records events. A trigger answers at once and works on in its own thread, so
// tests learn the outcome by waiting for an event. Those threads share the application's dictation
// state, so teardown has to wait until they let go of it before the application is destroyed.
class DictationCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SONVEL_DATA_DIR", dir.path().c_str(), 1);
    // The input host is set for the whole process, so it is in place before any command can open a
    // microphone, and teardown resets it to null.
    audio::set_input_host(input);
    app = std::make_unique<commands::AppContext>();
    ASSERT_TRUE(shell::setup(*app));
    app->set_events(std::shared_ptr<core::EventSink>(&sink, [](core::EventSink*) {}));
    set("models.whisper_url", "http://127.0.0.1:9/ggml-base.en.bin");
    dispatcher = std::make_unique<shell::Dispatcher>(*app);
    shell::register_own_commands(*dispatcher);
  }
  void TearDown() override {
    // A detached trigger may store its take after a first cancel, and a
    // take's worker may not hold the state yet: cancel until the slot is idle
    // and nothing else holds the state, or its threads outlive the context.
    auto* state = app->state<dictation::DictationState>();
    // Idle means no session, none starting and no other owner of the state. A use count of 2 is
    // the application's own reference plus the temporary one made by this very call; a higher
    // count means that a thread still holds it.
    const auto idle = [&] {
      auto slot = state->session.lock();
      return slot && !(*slot)->session && !(*slot)->starting && state->shared_from_this().use_count() <= 2;
    };
    // Tries for about 10 s at most, 1000 rounds of 10 ms, and cancels again each round because a
    // late take may appear after an earlier cancel. Without a state the loop is skipped.
    for (int i = 0; state && i < 1000; ++i) {
      commands::cancel_dictation_take(*app);
      if (idle()) break;
      std::this_thread::sleep_for(10ms);
    }
    dispatcher.reset();
    app.reset();
    audio::set_input_host(nullptr);
    ::unsetenv("SONVEL_DATA_DIR");
  }
  void set(std::string_view key, std::string_view value) {
    auto db = app->state<commands::AppState>()->db.lock();
    ASSERT_TRUE(store::set_setting(**db, key, value));
  }
  commands::Answer call(std::string_view name, Json args = Json::object()) { return dispatcher->call(name, args); }
  // Polls for about 5 s, 500 rounds of 10 ms, then checks once more so that a result arriving
  // during the last sleep still counts.
  bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }

  TestDir dir{"sonvel-dictation-commands"};
  // Shared with the audio layer, so a test can look at the microphone while a take uses it.
  std::shared_ptr<test_support::FakeInputHost> input = std::make_shared<test_support::FakeInputHost>();
  test_support::RecordingSink sink;
  std::unique_ptr<commands::AppContext> app;
  std::unique_ptr<shell::Dispatcher> dispatcher;
};

// Stored values are taken literally: "true " with a trailing space does not switch dictation on,
// and the spaces around the shortcut come back unchanged.
TEST_F(DictationCommands, StatusDefaultsWithoutADisplay) {
  auto status = call("dictation_status");
  ASSERT_TRUE(status.ok) << status.value;
  EXPECT_EQ(status.value.dump(),
            R"({"supported":true,"enabled":false,"shortcut":"CmdOrCtrl+Shift+D","accessibility":false,"secure_input":false})");
  set("dictation.enabled", "true ");
  set("dictation.shortcut", " Alt+K ");
  status = call("dictation_status");
  EXPECT_EQ(status.value["enabled"], false);
  EXPECT_EQ(status.value["shortcut"], " Alt+K ");
}

// Enabling stores the setting even though registering fails, so the status reads enabled after an
// error. Disabling needs no display and succeeds.
TEST_F(DictationCommands, ShortcutAndEnablingAnswerTheirTexts) {
  auto bad = call("set_dictation_shortcut", {{"shortcut", "Shift+"}});
  ASSERT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, "invalid shortcut \"Shift+\": empty key name (a \"+\" too many?)");
  auto good = call("set_dictation_shortcut", {{"shortcut", "Control+Alt+D"}});
  ASSERT_TRUE(good.ok) << good.value;
  EXPECT_TRUE(good.value.is_null());
  // Stored and on, but nothing to register with here.
  auto on = call("set_dictation_enabled", {{"enabled", true}});
  ASSERT_FALSE(on.ok);
  EXPECT_EQ(on.value, std::string(shortcuts::kNoDisplay));
  auto status = call("dictation_status");
  EXPECT_EQ(status.value["enabled"], true);
  EXPECT_EQ(status.value["shortcut"], "Control+Alt+D");
  EXPECT_TRUE(call("set_dictation_enabled", {{"enabled", false}}).ok);
}

TEST_F(DictationCommands, ThreadCommandsAnswerNullAtOnce) {
  for (auto name : {"trigger_dictation", "finish_dictation", "cancel_dictation"}) {
    const auto began = std::chrono::steady_clock::now();
    auto answer = call(name);
    // The limit is far below what a take or a download may need, so a command that did its work
    // before answering would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 250ms) << name;
    ASSERT_TRUE(answer.ok) << name;
    EXPECT_TRUE(answer.value.is_null()) << name;
  }
}

TEST_F(DictationCommands, TriggerDuringARecordingIsRefusedByEvent) {
  // Setting the flag directly stands for a running meeting recording, with no need to start one.
  app->state<commands::AppState>()->recording_active->store(true);
  ASSERT_TRUE(call("trigger_dictation").ok);
  ASSERT_TRUE(wait_for([&] { return !sink.named("dictation://unavailable").empty(); }));
  EXPECT_EQ(sink.named("dictation://unavailable")[0].payload, std::string(dictation::kRecordingText));
  // The refusal comes before the microphone is touched, so the meeting's recording is not
  // disturbed.
  EXPECT_EQ(input->mic->streams_built, 0);
}

// The failed model download is reported but does not end the take: the microphone stays open until
// the cancel. The cancel closes it before returning, so the last check needs no waiting.
TEST_F(DictationCommands, ATakeWithoutAModelReportsAndCancelEndsIt) {
  ASSERT_TRUE(call("trigger_dictation").ok);
  ASSERT_TRUE(wait_for([&] { return !sink.named("dictation://error").empty(); }));
  EXPECT_TRUE(sink.named("dictation://error")[0].payload.get<std::string>().starts_with("download failed"));
  EXPECT_TRUE(input->mic->is_open());
  // What a meeting recording's start does first.
  commands::cancel_dictation_take(*app);
  EXPECT_FALSE(input->mic->is_open());
}

}  // namespace
