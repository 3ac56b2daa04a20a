// The copilot's settings, shortcut and visibility over fake window and
// shortcut layers, through the dispatcher.
#include "shell/copilot.hpp"

#include <gtest/gtest.h>

#include "commands/recording_commands.hpp"
#include "commands/threads.hpp"
#include "recording_sink.hpp"
#include "shell/app_commands.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup.hpp"
#include "storage/settings.hpp"
#include "test_dir.hpp"

namespace {

using commands::AppState;
using namespace std::chrono_literals;

// Accelerators "Mod+Mod+Key" where each modifier is one of a few names and
// the key one letter; anything else does not parse.
class FakeShortcuts final : public copilot::ShortcutFacility {
 public:
  // Cuts one modifier off the front at each '+' and adds its bit; what is left must be a single
  // character. "CmdOrCtrl+Shift+A" gives 1 | 2 = 3 with key "A", while "Ctrl+Nope" leaves "Nope"
  // and fails with "unknown key Nope".
  Result<copilot::Accelerator> parse(std::string_view text) override {
    copilot::Accelerator a;
    std::string rest(text);
    for (;;) {
      auto plus = rest.find('+');
      if (plus == std::string::npos) break;
      auto mod = rest.substr(0, plus);
      // Both names set the same bit, so "Ctrl+A" and "CmdOrCtrl+A" parse to equal accelerators.
      if (mod == "CmdOrCtrl" || mod == "Ctrl") a.modifiers |= 1;
      else if (mod == "Shift") a.modifiers |= 2;
      else if (mod == "Alt") a.modifiers |= 4;
      else return core::fail("unknown modifier " + mod);
      rest = rest.substr(plus + 1);
    }
    // Refuses an empty rest too, as in "Ctrl+".
    if (rest.size() != 1) return core::fail("unknown key " + rest);
    a.key = rest;
    return a;
  }
  // Key G stands for a shortcut another program holds: it parses but cannot be registered.
  // Repeated registrations are kept as separate entries, so a test can see one that was made
  // twice.
  Status register_shortcut(const copilot::Accelerator& a) override {
    if (a.key == "G") return core::fail("the shortcut is grabbed by another program");
    registered.push_back(a);
    return {};
  }
  // Removes every equal entry and succeeds even when there was none.
  Status unregister(const copilot::Accelerator& a) override {
    std::erase(registered, a);
    return {};
  }
  std::vector<copilot::Accelerator> registered;
};

// Records the order of the window calls. Whether the window exists is only the flag `made`, which
// a test can clear to play a window closed from outside.
class FakeWindow final : public copilot::CopilotWindow {
 public:
  bool exists() override { return made; }
  Status create() override {
    // Logged before the failure check, so a failed attempt still shows up in calls.
    calls.push_back("create");
    if (fail_create) return core::fail("no display");
    made = true;
    return {};
  }
  void position_top_center() override { calls.push_back("position"); }
  void harden() override { calls.push_back("harden"); }
  void order_front_no_activate() override { calls.push_back("front"); }
  void order_out() override { calls.push_back("out"); }

  bool made = false;
  bool fail_create = false;
  std::vector<std::string> calls;
};

// Runs the real setup and commands over the fakes. The fixture shares ownership of the fakes with
// the copilot state, so tests can inspect them and change their behaviour after setup.
class Copilot : public ::testing::Test {
 protected:
  // The event sink and the thread starter are in place before setup runs, so the copilot step
  // finds both. The database is new at that point, so the copilot starts disabled and with no
  // shortcut registered.
  Copilot() {
    ::setenv("SONVEL_DATA_DIR", dir.path().c_str(), 1);
    app.set_events(events);
    // Background work runs in place so each step can be checked at once.
    auto starter = std::make_shared<commands::ThreadStarter>();
    // Reads threads_start at each call, so a test can switch it midway. False is returned without
    // running the work, as when no thread could be started.
    starter->start = [this](std::function<void()> work) {
      if (!threads_start) return false;
      work();
      return true;
    };
    app.manage(starter);
    shell::SetupSteps steps;
    // The state with the fakes is managed before init_from_settings runs on the same context.
    steps.copilot = [this](commands::AppContext& ctx) {
      auto state = std::make_shared<copilot::CopilotState>();
      state->shortcuts = shortcuts;
      state->window = window;
      ctx.manage(state);
      copilot::init_from_settings(ctx);
    };
    EXPECT_TRUE(shell::setup(app, steps));
    shell::register_own_commands(dispatcher);
  }
  ~Copilot() override { ::unsetenv("SONVEL_DATA_DIR"); }

  // Writes straight to the database, past the commands: no event is sent and no shortcut is
  // registered. The lock is released on return, before the next command needs it.
  void set(const std::string& key, const std::string& value) {
    auto db = app.state<AppState>()->db.lock();
    ASSERT_TRUE(store::set_setting(**db, key, value));
  }
  Json status() { return dispatcher.call("copilot_status", Json::object()).value; }
  commands::Answer call(std::string_view name, const Json& args = Json::object()) {
    return dispatcher.call(name, args);
  }
  std::vector<std::string> copilot_events() {
    std::vector<std::string> out;
    for (const auto& e : events->events()) {
      EXPECT_EQ(e.label, "copilot") << e.name;
      out.push_back(e.name + "=" + e.payload.dump());
    }
    return out;
  }

  TestDir dir;
  commands::AppContext app;
  std::shared_ptr<test_support::RecordingSink> events = std::make_shared<test_support::RecordingSink>();
  std::shared_ptr<FakeShortcuts> shortcuts = std::make_shared<FakeShortcuts>();
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  bool threads_start = true;
  shell::Dispatcher dispatcher{app};
};

// 3 is the Ctrl bit (1) plus the Shift bit (2) of FakeShortcuts, which is what the default
// "CmdOrCtrl+Shift+A" parses to.
const copilot::Accelerator kCtrlShiftA{.modifiers = 3, .key = "A"};

}  // namespace

TEST_F(Copilot, StatusReadsTheSettingsExactly) {
  EXPECT_EQ(status(), (Json{{"supported", true}, {"enabled", false}, {"shortcut", "CmdOrCtrl+Shift+A"},
                            {"visible", false}}));
  struct Case {
    std::string enabled, shortcut;
    bool reads_enabled;
    std::string reads_shortcut;
  };
  // Only the exact text "true" enables: "TRUE", "1" and " true" all read as off. A blank shortcut
  // falls back to the default, but one with content keeps its surrounding spaces.
  const Case cases[] = {
      {"TRUE", "   ", false, "CmdOrCtrl+Shift+A"},
      {"1", "", false, "CmdOrCtrl+Shift+A"},
      {" true", " Ctrl+K ", false, " Ctrl+K "},
      {"true", "Alt+J", true, "Alt+J"},
  };
  for (const auto& c : cases) {
    set("copilot.enabled", c.enabled);
    set("copilot.shortcut", c.shortcut);
    EXPECT_EQ(status()["enabled"], c.reads_enabled) << c.enabled;
    EXPECT_EQ(status()["shortcut"], c.reads_shortcut) << c.shortcut;
  }
}

TEST_F(Copilot, EnablingRegistersTheShortcutOnceAndTellsTheCard) {
  ASSERT_TRUE(call("set_copilot_enabled", {{"enabled", true}}).ok);
  ASSERT_TRUE(call("set_copilot_enabled", {{"enabled", true}}).ok);
  // The fake would hold two entries if the second call had registered on top of the first.
  EXPECT_EQ(shortcuts->registered, std::vector<copilot::Accelerator>{kCtrlShiftA});
  EXPECT_TRUE(copilot::is_our_shortcut(app, kCtrlShiftA));
  EXPECT_FALSE(copilot::is_our_shortcut(app, copilot::Accelerator{.modifiers = 3, .key = "D"}));
  // The event goes out on each call, even when the setting did not change.
  EXPECT_EQ(copilot_events(), (std::vector<std::string>{"copilot://enabled=true", "copilot://enabled=true"}));
  EXPECT_TRUE(window->calls.empty()) << "enabling never shows the card";
  EXPECT_EQ(status()["enabled"], true);
}

TEST_F(Copilot, ShortcutsThatDoNotParseOrAreTakenAreRefusedButTheSettingStays) {
  set("copilot.shortcut", "Ctrl+Nope");
  auto answer = call("set_copilot_enabled", {{"enabled", true}});
  EXPECT_FALSE(answer.ok);
  // The parser's reason is wrapped with the stored text; the refusal from registering below is
  // passed on as it is.
  EXPECT_EQ(answer.value, "invalid shortcut \"Ctrl+Nope\": unknown key Nope");
  EXPECT_TRUE(shortcuts->registered.empty());
  // The setting is stored although the shortcut was refused, so enabled and registered can differ.
  EXPECT_EQ(status()["enabled"], true);
  EXPECT_FALSE(copilot::is_our_shortcut(app, kCtrlShiftA));

  set("copilot.shortcut", "Ctrl+G");
  answer = call("set_copilot_enabled", {{"enabled", true}});
  EXPECT_EQ(answer.value, "the shortcut is grabbed by another program");
  EXPECT_TRUE(shortcuts->registered.empty());
  // Covers both attempts: a refused shortcut sends no enabled event.
  EXPECT_TRUE(events->events().empty());
}

TEST_F(Copilot, DisablingWhileShownHidesTheCard) {
  ASSERT_TRUE(call("set_copilot_enabled", {{"enabled", true}}).ok);
  ASSERT_TRUE(call("copilot_show").ok);
  EXPECT_EQ(status()["visible"], true);
  ASSERT_TRUE(call("set_copilot_enabled", {{"enabled", false}}).ok);
  EXPECT_TRUE(shortcuts->registered.empty());
  EXPECT_FALSE(copilot::is_our_shortcut(app, kCtrlShiftA));
  // The final "out" comes from disabling, as no hide command was called.
  EXPECT_EQ(window->calls, (std::vector<std::string>{"create", "position", "harden", "front", "out"}));
  // Disabling announces the setting first and the visibility after it.
  EXPECT_EQ(copilot_events(), (std::vector<std::string>{"copilot://enabled=true", "copilot://visibility=true",
                                                        "copilot://enabled=false", "copilot://visibility=false"}));
  EXPECT_EQ(status()["visible"], false);
}

TEST_F(Copilot, ToggleShowsThenHidesAndShowsAgainWhenTheWindowWentAway) {
  ASSERT_TRUE(call("copilot_toggle").ok);
  ASSERT_TRUE(call("copilot_toggle").ok);
  EXPECT_EQ(window->calls, (std::vector<std::string>{"create", "position", "harden", "front", "out"}));
  ASSERT_TRUE(call("copilot_toggle").ok);
  window->made = false;  // closed by other means: the flag still says shown
  // Drops the calls of the three earlier toggles, so only the next one is compared.
  window->calls.clear();
  // The flag alone would make this toggle hide; because the window no longer exists, it is built
  // and shown again.
  ASSERT_TRUE(call("copilot_toggle").ok);
  EXPECT_EQ(window->calls, (std::vector<std::string>{"create", "position", "harden", "front"}));
  EXPECT_EQ(status()["visible"], true);
}

TEST_F(Copilot, AWindowThatCannotBeBuiltStillCountsAsShown) {
  window->fail_create = true;
  ASSERT_TRUE(call("copilot_show").ok);
  // Position, harden and front are skipped once create fails, but the flag is set and the event
  // sent all the same.
  EXPECT_EQ(window->calls, (std::vector<std::string>{"create"}));
  EXPECT_EQ(status()["visible"], true);
  EXPECT_EQ(copilot_events(), (std::vector<std::string>{"copilot://visibility=true"}));
}

TEST_F(Copilot, RecordingStartPreparesTheHiddenWindowOnlyWhenEnabled) {
  auto* hooks = app.state<commands::RecordingSetup>();
  // Stops here if the hook was not installed, since it is called directly below.
  ASSERT_TRUE(hooks && hooks->on_recording_started);
  hooks->on_recording_started(app);
  EXPECT_TRUE(window->calls.empty());
  set("copilot.enabled", "true");
  hooks->on_recording_started(app);
  hooks->on_recording_started(app);
  // Two starts build the window once: the second finds it there. "front" is missing, so the window
  // stays hidden.
  EXPECT_EQ(window->calls, (std::vector<std::string>{"create", "position", "harden"}));
  EXPECT_EQ(status()["visible"], false);
}

TEST_F(Copilot, AThreadThatCannotStartIsAnAnswerNotACrash) {
  threads_start = false;
  for (const char* name : {"copilot_show", "copilot_hide", "copilot_toggle"}) {
    auto answer = call(name);
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.value, "failed to spawn thread") << name;
  }
  // The refused work never ran, so not even "create" was logged.
  EXPECT_TRUE(window->calls.empty());
  threads_start = true;
  EXPECT_TRUE(call("copilot_show").ok);
}

TEST_F(Copilot, StartRegistersTheStoredShortcutWhenEnabled) {
  set("copilot.enabled", "true");
  set("copilot.shortcut", "Alt+J");
  // The constructor already ran this on an empty database; running it again with stored settings
  // plays the next program start.
  copilot::init_from_settings(app);
  EXPECT_TRUE(copilot::is_our_shortcut(app, copilot::Accelerator{.modifiers = 4, .key = "J"}));
  EXPECT_EQ(shortcuts->registered.size(), 1u);
}

// Uses the default setup steps, without fakes and without the in-place thread starter. Show and
// hide may therefore finish after their call has answered, and the test waits on the event count
// before it looks at the result.
TEST(CopilotHeadless, ShowAndHideSetTheFlagAndSendTheEventWithoutAWindow) {
  TestDir dir;
  ::setenv("SONVEL_DATA_DIR", dir.path().c_str(), 1);
  commands::AppContext app;
  auto events = std::make_shared<test_support::RecordingSink>();
  app.set_events(events);
  ASSERT_TRUE(shell::setup(app));
  shell::Dispatcher dispatcher(app);
  shell::register_own_commands(dispatcher);
  ASSERT_TRUE(dispatcher.call("set_copilot_enabled", {{"enabled", true}}).ok);
  ASSERT_TRUE(dispatcher.call("copilot_show", Json::object()).ok);
  // The first event is from enabling, the second from showing.
  ASSERT_TRUE(events->wait_for_count(2, 5s));
  EXPECT_EQ(dispatcher.call("copilot_status", Json::object()).value["visible"], true);
  ASSERT_TRUE(dispatcher.call("copilot_hide", Json::object()).ok);
  ASSERT_TRUE(events->wait_for_count(3, 5s));
  // Index 2 is the third event, the one from hiding.
  EXPECT_EQ(events->events()[2].payload, false);
  ::unsetenv("SONVEL_DATA_DIR");
}
