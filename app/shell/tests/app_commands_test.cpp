/*
 * Calls the shell's own commands by name through a dispatcher and checks both the answers and the
 * state behind them. The fixture points the data folder at a temporary directory, runs setup on a
 * bare context, registers the commands and puts the secrets in memory. Tests then reach the shared
 * AppState through the context to compare flags and stored settings with what the commands
 * answered.
 */
#include "shell/app_commands.hpp"

#include <gtest/gtest.h>

#include "shell/dispatcher.hpp"
#include "shell/paths.hpp"
#include "shell/secrets.hpp"
#include "shell/setup.hpp"
#include "storage/settings.hpp"
#include "test_dir.hpp"

namespace {

using commands::AppState;

class AppCommands : public ::testing::Test {
 protected:
  AppCommands() {
    ::setenv("SONVEL_DATA_DIR", dir.path().c_str(), 1);
    EXPECT_TRUE(shell::setup(app));
    shell::register_own_commands(dispatcher);
    secrets::set_backend(secrets::memory_backend());
  }
  ~AppCommands() override { ::unsetenv("SONVEL_DATA_DIR"); }

  Json ok(std::string_view name, const Json& args = Json::object()) {
    auto a = dispatcher.call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.value.dump();
    return a.value;
  }

  // Destroyed in reverse order: the dispatcher goes before the context it was built on, and the
  // folder goes last.
  TestDir dir;
  commands::AppContext app;
  shell::Dispatcher dispatcher{app};
};

TEST_F(AppCommands, FlagsChangeAtOnce) {
  auto* state = app.state<AppState>();
  EXPECT_EQ(ok("set_detection_enabled", {{"enabled", false}}), nullptr);
  EXPECT_FALSE(state->detection_enabled->load());
  EXPECT_EQ(ok("cancel_audio_import"), nullptr);
  EXPECT_TRUE(state->import_cancel->load());
  EXPECT_EQ(ok("set_close_to_tray", {{"enabled", false}}), nullptr);
  EXPECT_EQ(ok("get_close_to_tray"), false);
  // Locked after the last command, because the guard is held until the test ends.
  auto db = state->db.lock();
  EXPECT_EQ(store::get_setting(**db, "close_to_tray"), "0");
}

TEST_F(AppCommands, SetCloseToTrayChangesTheFlagEvenWhenTheLockIsPoisoned) {
  auto* state = app.state<AppState>();
  try {
    // Unwinding destroys the guard while an exception is in flight, which poisons the lock.
    auto held = state->db.lock();
    throw std::runtime_error("holder failed");
  } catch (...) {
  }
  auto answer = dispatcher.call("set_close_to_tray", {{"enabled", false}});
  EXPECT_EQ(answer.value, "state poisoned");
  // The command answers an error, yet the flag has already changed.
  EXPECT_FALSE(state->close_to_tray->load());
  EXPECT_EQ(dispatcher.call("get_save_folder", Json::object()).value, "db poisoned");
  EXPECT_EQ(ok("app_icon_status"), (Json{{"supported", true}, {"active", "default"}}));
}

TEST_F(AppCommands, IconStatusBuildTargetAndKeychain) {
  {
    auto db = app.state<AppState>()->db.lock();
    ASSERT_TRUE(store::set_setting(**db, "cosmetics.app_icon", " coral "));
  }
  // The stored text comes back untrimmed.
  EXPECT_EQ(ok("app_icon_status")["active"], " coral ");
  EXPECT_EQ(ok("build_target")[0], "linux");
  EXPECT_EQ(ok("crash_reports_since", {{"after", 0}}), Json::array());

  Json item = {{"service", paths::bundle_id()}, {"account", "microsoft-refresh-token"}};
  EXPECT_EQ(ok("secret_get", item), nullptr);
  Json with_value = item;
  with_value["value"] = "token";
  EXPECT_EQ(ok("secret_set", with_value), nullptr);
  EXPECT_EQ(ok("secret_get", item), "token");
  EXPECT_EQ(ok("secret_delete", item), nullptr);
  EXPECT_EQ(ok("secret_get", item), nullptr);
}

}  // namespace
