/*
 * Checks the commands that open a file or folder dialog, by calling them through a real dispatcher
 * with fake dialogs behind it. Each test puts the user's answer into a shared field, calls a
 * command by name and looks at the reply, at the titles and filters the fakes recorded, and at the
 * save folder the app reports afterwards. The fixture points the data folder at a temporary one
 * before the app is set up, so settings start fresh for each test. Folder checks are expected to
 * be the same whether the path came from a dialog or as an argument.
 */
#include "desktop/picker_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "shell/app_commands.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup.hpp"
#include "test_dir.hpp"

namespace fs = std::filesystem;
using core::Json;

namespace {

struct PickerCommands : testing::Test {
  TestDir dir{"sonvel-pickers"};
  commands::AppContext app;
  std::unique_ptr<shell::Dispatcher> dispatcher;
  std::vector<std::string> titles;
  std::vector<desktop::FileFilter> filters;
  // What the fake dialogs answer. It has three states: a path, success without a path for a
  // cancelled dialog, and an error. It starts as cancelled.
  Result<std::optional<std::string>> next = std::optional<std::string>();

  void SetUp() override {
    // Has to come before shell::setup, so that setup finds the temporary folder.
    setenv("SONVEL_DATA_DIR", dir.path().c_str(), 1);
    ASSERT_TRUE(shell::setup(app));
    dispatcher = std::make_unique<shell::Dispatcher>(app);
    shell::register_own_commands(*dispatcher);
    desktop::Dialogs d;
    // Both fakes read `next` when they are called, not when they are registered, so a test can
    // change the answer between two calls.
    d.pick_folder = [this](const std::string& title) {
      titles.push_back(title);
      return next;
    };
    d.pick_file = [this](const std::string& title, const std::vector<desktop::FileFilter>& f) {
      titles.push_back(title);
      // Filters are appended, so a test that opened two file dialogs would see both sets in a row.
      filters.insert(filters.end(), f.begin(), f.end());
      return next;
    };
    desktop::register_picker_commands(dispatcher->table(), std::move(d));
  }
  void TearDown() override {
    // The dispatcher is shut down while the variable still names the temporary folder.
    dispatcher->shutdown();
    unsetenv("SONVEL_DATA_DIR");
  }
  // Calls a command that should succeed and hands back its value. It uses EXPECT because ASSERT
  // cannot be used in a function that returns a value; after a failure the caller therefore goes
  // on with the error as the value.
  Json ok(std::string_view name) {
    auto a = dispatcher->call(name, Json::object());
    EXPECT_TRUE(a.ok) << a.value.dump();
    return a.value;
  }
};

}  // namespace

TEST_F(PickerCommands, ImportFileShowsItsTitleAndFilters) {
  next = std::optional<std::string>("/home/u/call.m4a");
  EXPECT_EQ(ok("pick_import_file"), "/home/u/call.m4a");
  ASSERT_EQ(titles, std::vector<std::string>{"Import a transcript, notes file or recording"});
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].name, "Transcripts & notes");
  EXPECT_EQ(filters[0].extensions, (std::vector<std::string>{"docx", "pdf", "txt", "md", "vtt"}));
  EXPECT_EQ(filters[1].name, "Audio & video");
  EXPECT_EQ(filters[1].extensions.size(), 9u);
}

TEST_F(PickerCommands, CancelAnswersNullAndKeepsTheSaveFolder) {
  // The default folder depends on the machine, so the test compares with what was reported
  // beforehand and not with a fixed path.
  auto before = ok("get_save_folder");
  EXPECT_EQ(ok("pick_import_folder"), nullptr);
  EXPECT_EQ(ok("pick_save_folder"), nullptr);
  EXPECT_EQ(ok("get_save_folder"), before);
  EXPECT_EQ(titles, (std::vector<std::string>{"Import a folder of recordings and notes",
                                              "Choose where Sonvel saves meetings"}));
}

TEST_F(PickerCommands, ChosenSaveFolderBecomesTheSetting) {
  next = std::optional<std::string>("/media/disk/Meetings");
  EXPECT_EQ(ok("pick_save_folder"), "/media/disk/Meetings");
  EXPECT_EQ(ok("get_save_folder"), "/media/disk/Meetings");
}

TEST_F(PickerCommands, SaveFoldersThatExposeEverythingAreRefused) {
  auto before = ok("get_save_folder");
  next = std::optional<std::string>("/");
  // Called directly because `ok` would record the expected refusal as a failure. On a refusal, the
  // value holds the message.
  auto a = dispatcher->call("pick_save_folder", Json::object());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "this folder cannot hold meetings: it is the root folder");
  EXPECT_EQ(ok("get_save_folder"), before);
}

TEST_F(PickerCommands, PathsAreTextAndFailuresPassThrough) {
  // The byte \xff cannot occur in UTF-8, while JSON text has to be valid. It comes back as the
  // replacement character, so one byte turns into the three bytes EF BF BD and the rest of the
  // name survives.
  next = std::optional<std::string>("/tmp/bad\xff" "name");
  EXPECT_EQ(ok("pick_import_folder"), "/tmp/bad\xEF\xBF\xBDname");
  // A dialog's own failure reaches the caller word for word, without the "cannot hold meetings"
  // prefix of a refused folder.
  next = core::fail("no display");
  auto a = dispatcher->call("pick_save_folder", Json::object());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "no display");
}

TEST_F(PickerCommands, ATypedSaveFolderPassesTheChecksOfAChosenOne) {
  auto before = ok("get_save_folder");
  struct Case {
    std::string typed;
    std::string error;  // empty: stored
  } cases[] = {
      {"/", "this folder cannot hold meetings: it is the root folder"},
      {dir.path().string(), "this folder cannot hold meetings: it holds the app's data folder"},
      {"Meetings", "this folder cannot hold meetings: Meetings is not a full path"},
      {"", "this folder cannot hold meetings:  is not a full path"},
      {"/media/disk/Typed Meetings", ""},
  };
  for (const auto& c : cases) {
    auto a = dispatcher->call("pick_save_folder", Json{{"path", c.typed}});
    if (c.error.empty()) {
      EXPECT_TRUE(a.ok) << a.value.dump();
      EXPECT_EQ(a.value, c.typed);
      EXPECT_EQ(ok("get_save_folder"), c.typed);
    } else {
      EXPECT_FALSE(a.ok) << c.typed;
      EXPECT_EQ(a.value, c.error) << c.typed;
      // A refusal must also leave the stored folder alone, so the setting is read back after each
      // case.
      EXPECT_EQ(ok("get_save_folder"), before) << c.typed;
    }
  }
  // No dialog was shown for any of them.
  EXPECT_TRUE(titles.empty());
}
