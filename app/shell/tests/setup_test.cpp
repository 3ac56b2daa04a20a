/*
 * Runs the application's setup on a temporary data folder and checks what it leaves on disk, in
 * the settings table and in AppState. Every start on the same folder acts as another launch, so a
 * test can prepare files or settings, start, and compare. Steps such as the migration and the app
 * icon can be replaced through SetupSteps to see whether they are called.
 */
#include "shell/setup.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "audio/recording/spill.hpp"
#include "commands/stream_registry.hpp"
#include "shell/crash.hpp"
#include "storage/meetings.hpp"
#include "storage/settings.hpp"
#include "test_dir.hpp"

namespace {

using commands::AppState;

// Points the data folder override at `dir` for the length of one test. As a member, `dir` exists
// before the constructor body reads its path and outlives the destructor body.
class Setup : public ::testing::Test {
 protected:
  Setup() { ::setenv("SONVEL_DATA_DIR", dir.path().c_str(), 1); }
  ~Setup() override { ::unsetenv("SONVEL_DATA_DIR"); }

  std::shared_ptr<commands::AppContext> start(const shell::SetupSteps& steps = {}) {
    auto app = std::make_shared<commands::AppContext>();
    auto ready = shell::setup(*app, steps);
    // A failed setup is reported but the context is still returned, since a fatal assertion cannot
    // be used in a function that returns a value.
    EXPECT_TRUE(ready) << ready.error();
    return app;
  }
  // Performs a whole start of its own, so the database and its tables exist before the write. On
  // return the lock is released before the context is destroyed, and the test's next start reads
  // the stored value.
  void set(const char* key, const char* value) {
    auto app = start();
    auto db = app->state<AppState>()->db.lock();
    ASSERT_TRUE(store::set_setting(**db, key, value));
  }

  TestDir dir;
};

TEST_F(Setup, OverrideHoldsDatabaseAndBaseFolder) {
  bool migrated = false;
  shell::SetupSteps steps;
  steps.migrate = [&](const std::filesystem::path&) { migrated = true; };
  auto app = start(steps);
  // With an override in force the migration step is skipped, so a chosen folder never adopts the
  // sibling's data.
  EXPECT_FALSE(migrated);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "sonvel.db"));
  auto* state = app->state<AppState>();
  ASSERT_NE(state, nullptr);
  EXPECT_NE(app->state<commands::StreamRegistry>(), nullptr);
  EXPECT_EQ(state->base_dir, dir.path());
  auto db = state->db.lock();
  EXPECT_EQ(state->save_root(**db), dir.path() / "Sonvel Meetings");
  EXPECT_TRUE(state->close_to_tray->load());
  EXPECT_TRUE(state->detection_enabled->load());
  EXPECT_FALSE(state->recording_active->load());
}

TEST_F(Setup, AnInterruptedRecordingBecomesAMeetingWithACrashLogLine) {
  {
    // The spill goes out of scope without being finished, as after a crash, and the next start
    // finds it. Its start time returns in the name of the audio file checked below,
    // rec-1700000000000.wav.
    auto spill = recording::Spill::create(recording::spill_root(dir.path()), {.started_at_ms = 1'700'000'000'000});
    ASSERT_TRUE(spill) << spill.error();
    ASSERT_TRUE((*spill)->append_segment({0, 1500, "before the crash", "Me"}));
    ASSERT_TRUE((*spill)->append_audio(std::vector<float>(1600, 0.1f)));
  }
  auto app = start();
  auto db = app->state<AppState>()->db.lock();
  auto meetings = store::list_meetings(**db, std::nullopt);
  ASSERT_TRUE(meetings);
  ASSERT_EQ(meetings->size(), 1u);
  EXPECT_TRUE(meetings->front().title.ends_with(" (recovered)"));
  // Every word was already a line: the audio is not kept.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "cloud" / "rec-1700000000000.wav"));
  auto lines = crash::crash_reports_since(0);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().line.find("recovered an interrupted recording as meeting " + meetings->front().id),
            std::string::npos)
      << lines.back().line;
  EXPECT_EQ(lines.back().line.find("panic"), std::string::npos) << "a recovery is no failure";
}

TEST_F(Setup, CloseToTrayIsOffOnlyForZero) {
  // Only the exact text "0" switches it off; "false" and an empty value both leave it on.
  for (auto [value, expected] : {std::pair{"0", false}, {"false", true}, {"", true}, {"1", true}}) {
    set("close_to_tray", value);
    EXPECT_EQ(start()->state<AppState>()->close_to_tray->load(), expected) << value;
  }
}

TEST_F(Setup, AdoptsAnEarlierMeetingsFolderOnce) {
  std::filesystem::create_directories(dir.path() / "Qorm Meetings");
  {
    // The block ends the first launch, releasing its lock and context, before the folder is
    // removed and the second begins.
    auto app = start();
    auto db = app->state<AppState>()->db.lock();
    EXPECT_EQ(store::get_setting(**db, "save_folder"), (dir.path() / "Qorm Meetings").string());
  }
  std::filesystem::remove(dir.path() / "Qorm Meetings");
  auto app = start();
  auto db = app->state<AppState>()->db.lock();
  // The stored path survives although the folder is gone, so a later start does not work it out
  // again.
  EXPECT_EQ(store::get_setting(**db, "save_folder"), (dir.path() / "Qorm Meetings").string());
}

TEST_F(Setup, AnEarlierMeetingsFolderThatIsALinkIsIgnored) {
  for (std::filesystem::path target : {std::filesystem::path("/"), dir.path()}) {
    // Removes the link from the pass before, not the folder it points to; on the first pass there
    // is nothing to remove.
    std::filesystem::remove(dir.path() / "Qorm Meetings");
    std::filesystem::create_symlink(target, dir.path() / "Qorm Meetings");
    auto app = start();
    auto* state = app->state<AppState>();
    auto db = state->db.lock();
    EXPECT_EQ(store::get_setting(**db, "save_folder"), std::nullopt) << target;
    EXPECT_EQ(state->save_root(**db), dir.path() / "Sonvel Meetings");
  }
}

TEST_F(Setup, DataIsPrivateEvenUnderAnOpenUmask) {
  namespace fs = std::filesystem;
  auto data = dir.path() / "data";
  fs::create_directories(data);
  fs::permissions(data, fs::perms::all);  // an earlier version's 0755, or worse
  TestDir outside;
  std::ofstream(outside.path() / "victim") << "untouched";
  fs::create_symlink(outside.path() / "victim", data / "crash.log");
  ::setenv("SONVEL_DATA_DIR", data.c_str(), 1);
  // A zero umask takes no bits away, so narrow modes on the new files must come from the code that
  // creates them. It has to be set before start(), which creates the database.
  mode_t old = ::umask(0);
  start();
  crash::record("a planted log link is not followed", "setup_test:1");
  ::umask(old);
  // Reads the entry itself without following links, so a link in place of a file would not pass
  // with its target's mode.
  auto mode = [](const fs::path& p) { return fs::symlink_status(p).permissions(); };
  EXPECT_EQ(mode(data), fs::perms::owner_all);
  EXPECT_EQ(mode(data / "sonvel.db"), fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream victim(outside.path() / "victim");
  std::string text((std::istreambuf_iterator<char>(victim)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "untouched");
  // Only the link goes; the next record then has to create a real file, whose mode can be checked.
  fs::remove(data / "crash.log");
  crash::record("a fresh log", "setup_test:2");
  EXPECT_EQ(mode(data / "crash.log"), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Setup, EmptySaveFolderIsLeftAlone) {
  set("save_folder", "");
  std::filesystem::create_directories(dir.path() / "Qorm Meetings");
  auto app = start();
  auto* state = app->state<AppState>();
  auto db = state->db.lock();
  // An empty value is still a stored one, so the earlier folder is not adopted over it, while
  // save_root treats it as no choice and gives the default folder.
  EXPECT_EQ(store::get_setting(**db, "save_folder"), "");
  EXPECT_EQ(state->save_root(**db), dir.path() / "Sonvel Meetings");
}

TEST_F(Setup, AppIconIsAppliedUnlessDefault) {
  std::vector<std::string> applied;
  shell::SetupSteps steps;
  steps.apply_app_icon = [&](commands::AppContext&, const std::string& icon) -> Status {
    // The recorder always fails, which shows that an icon that cannot be applied costs one line on
    // stderr and not the launch.
    applied.push_back(icon);
    return core::fail("no such icon");
  };
  set("cosmetics.app_icon", "  default ");
  start(steps);
  EXPECT_TRUE(applied.empty());
  set("cosmetics.app_icon", " coral ");
  // Capturing begins after set(), whose own start would otherwise add its output to the text
  // compared.
  testing::internal::CaptureStderr();
  auto app = start(steps);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "app_icon: could not apply coral at launch: no such icon\n");
  EXPECT_EQ(applied, std::vector<std::string>{"coral"});
  EXPECT_NE(app->state<AppState>(), nullptr);
}

TEST_F(Setup, FatalStartFailures) {
  // A folder in the place of the database file makes opening it fail.
  std::filesystem::create_directories(dir.path() / "sonvel.db");
  commands::AppContext app;
  auto ready = shell::setup(app);
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error().rfind("failed to open database: ", 0), 0u) << ready.error();

  ::unsetenv("SONVEL_DATA_DIR");
  ::unsetenv("XDG_DATA_HOME");
  // HOME is copied before it is unset, because the pointer from getenv need not stay valid. With
  // the override, XDG_DATA_HOME and HOME all gone, no base for a data folder remains.
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::unsetenv("HOME");
  commands::AppContext homeless;
  EXPECT_EQ(shell::setup(homeless).error(), "no app data dir");
  if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
}

TEST(DocumentsFolder, ReadsUserDirsElseHome) {
  TestDir home;
  std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(shell::documents_or_home(), home.path());
  std::filesystem::create_directories(home.path() / ".config");
  // The literal $HOME in the file is expanded when it is read. Docs is never created, so the
  // answer does not depend on the folder being there.
  std::ofstream(home.path() / ".config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n";
  EXPECT_EQ(shell::documents_or_home(), home.path() / "Docs");
  ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
