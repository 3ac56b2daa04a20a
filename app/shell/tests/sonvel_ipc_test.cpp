// sonvel-ipc as a separate process on a temporary data folder.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "run_process.hpp"
#include "test_dir.hpp"

namespace {

class SonvelIpc : public ::testing::Test {
 protected:
  ProcessResult ipc(const std::string& name, const std::string& args = "{}") {
    std::string tool = std::string(std::getenv("SONVEL_TEST_BUILD_DIR")) + "/app/shell/sonvel-ipc";
    return run_process({tool, name, args}, {"SONVEL_DATA_DIR=" + dir.path().string()});
  }
  Json answer(const std::string& name, const std::string& args = "{}") {
    auto result = ipc(name, args);
    EXPECT_EQ(result.status, 0) << result.err;
    auto parsed = core::json::parse(result.out);
    EXPECT_TRUE(parsed) << result.out;
    return parsed ? *parsed : Json();
  }

  TestDir dir;
};

TEST_F(SonvelIpc, SettingsPersistAcrossRuns) {
  EXPECT_EQ(answer("get_notification_prefs"), nullptr);
  EXPECT_EQ(answer("set_task_stages", R"({"json":"not json ["})"), nullptr);
  EXPECT_EQ(answer("get_task_stages"), "not json [");
  EXPECT_EQ(answer("set_close_to_tray", R"({"enabled":false})"), nullptr);
  EXPECT_EQ(answer("get_close_to_tray"), false);
  EXPECT_EQ(answer("get_save_folder"), (dir.path() / "Sonvel Meetings").string());
  EXPECT_EQ(answer("scan_watch_inbox"), 0);
}

TEST_F(SonvelIpc, ErrorsGoToStderrWithStatusOne) {
  auto unknown = ipc("no_such_command");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "Command no_such_command not found\n");
  EXPECT_EQ(unknown.out, "");
  auto bad = ipc("crash_reports_since", R"({"after":-1})");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "invalid args `after` for command `crash_reports_since`: invalid value: integer `-1`, expected u64\n");
}

}  // namespace
