// A real first start of `sonvel` (browser host, no display) on a machine
// where only the sibling application's data exists.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "core/process.hpp"
#include "storage/schema.hpp"
#include "test_dir.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The order of the start is what counts: the sibling's folder has to be moved before the new
// program creates a data folder of its own. The test plants a database row and a web view file,
// starts the program once, and looks for both under the new name.
TEST(FirstStart, AdoptsTheSiblingsDataBeforeAnythingElseLandsInTheDataFolder) {
  TestDir root;
  const fs::path share = root.path() / "share";
  const fs::path sibling = share / "app.qorm.desktop";
  fs::create_directories(sibling / "webview" / "data");
  std::ofstream(sibling / "webview" / "data" / "localstorage") << "settings";
  {
    // The inner block closes this connection before the program starts, so the test holds no open
    // database while the folder is moved.
    auto db = store::open(sibling / "qorm.db");
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->execute(
        "INSERT INTO meetings(id, title, created_at, transcript_json) VALUES ('m1', 'Kickoff', 1, '[]')"));
  }
  fs::create_directories(root.path() / "home");
  ::setenv("XDG_DATA_HOME", share.c_str(), 1);
  ::setenv("HOME", (root.path() / "home").c_str(), 1);
  // The spawned program gets no environment of its own in the spec, so these settings are made in
  // the test process. Without a data folder named outright, the expected place follows from
  // XDG_DATA_HOME.
  for (const char* name : {"SONVEL_DATA_DIR", "DISPLAY", "WAYLAND_DISPLAY", "ZELK_SHARED_MODELS_DIR"}) ::unsetenv(name);

  auto child = core::process::Child::spawn(
      {.program = std::string(std::getenv("SONVEL_TEST_BUILD_DIR")) + "/app/shell/sonvel",
       .args = {"--browser"},
       .stdin_route = core::process::Route::Discard,
       .stderr_route = core::process::Route::File,
       .stderr_file = root.path() / "stderr"});
  ASSERT_TRUE(child) << child.error();
  std::string line;
  // The first line of output is the sign that the start, migration included, has got as far as
  // serving.
  auto got = child->read_line(line, {.deadline = std::chrono::steady_clock::now() + 60s, .stop = {}});
  // Stops the program before its stderr file is read and its database opened. It also comes before
  // the assertions, so a failed one leaves no process running.
  child->terminate(5s);
  std::ifstream err(root.path() / "stderr");
  std::string said{std::istreambuf_iterator<char>(err), {}};
  ASSERT_TRUE(got && *got == core::process::ReadEnd::Line) << said;
  EXPECT_TRUE(line.starts_with("Sonvel browser host: ")) << line;
  EXPECT_NE(said.find("[migrate] app data moved from app.qorm.desktop"), std::string::npos) << said;

  const fs::path data = share / "app.sonvel.desktop";
  // The data is moved, not copied: the old folder has to be gone.
  EXPECT_FALSE(fs::exists(sibling));
  EXPECT_TRUE(fs::exists(data / "webview" / "data" / "localstorage"));
  auto db = store::open(data / "sonvel.db");
  ASSERT_TRUE(db) << db.error();
  auto row = db->prepare("SELECT title FROM meetings");
  ASSERT_TRUE(row);
  auto step = row->step();
  // Two things are checked: that the step did not fail, and that it delivered a row.
  ASSERT_TRUE(step && *step);
  EXPECT_EQ(row->text(0), "Kickoff");
}
