#include "desktop/picker_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "shell/app_commands.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup.hpp"

namespace fs = std::filesystem;
using core::Json;

namespace {

struct PickerCommands : testing::Test {
  fs::path dir;
  commands::AppContext app;
  std::unique_ptr<shell::Dispatcher> dispatcher;
  std::vector<std::string> titles;
  std::vector<desktop::FileFilter> filters;
  Result<std::optional<std::string>> next = std::optional<std::string>();

  void SetUp() override {
    char tmpl[] = "/tmp/sonvel-pickers-XXXXXX";
    dir = mkdtemp(tmpl);
    setenv("SONVEL_DATA_DIR", dir.c_str(), 1);
    ASSERT_TRUE(shell::setup(app));
    dispatcher = std::make_unique<shell::Dispatcher>(app);
    shell::register_own_commands(*dispatcher);
    desktop::Dialogs d;
    d.pick_folder = [this](const std::string& title) {
      titles.push_back(title);
      return next;
    };
    d.pick_file = [this](const std::string& title, const std::vector<desktop::FileFilter>& f) {
      titles.push_back(title);
      filters.insert(filters.end(), f.begin(), f.end());
      return next;
    };
    desktop::register_picker_commands(dispatcher->table(), std::move(d));
  }
  void TearDown() override {
    dispatcher->shutdown();
    unsetenv("SONVEL_DATA_DIR");
    fs::remove_all(dir);
  }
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
  auto a = dispatcher->call("pick_save_folder", Json::object());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "this folder cannot hold meetings: it is the root folder");
  EXPECT_EQ(ok("get_save_folder"), before);
}

TEST_F(PickerCommands, PathsAreTextAndFailuresPassThrough) {
  next = std::optional<std::string>("/tmp/bad\xff" "name");
  EXPECT_EQ(ok("pick_import_folder"), "/tmp/bad\xEF\xBF\xBDname");
  next = core::fail("no display");
  auto a = dispatcher->call("pick_save_folder", Json::object());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "no display");
}
