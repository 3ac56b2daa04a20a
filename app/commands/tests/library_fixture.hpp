// A data folder of its own, AppState on it, and every own command behind the
// shell's dispatcher: the library command tests call commands by name as the
// pages do.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "commands/app_state.hpp"
#include "shell/app_commands.hpp"
#include "shell/dispatcher.hpp"
#include "storage/schema.hpp"
#include "test_dir.hpp"

namespace commands::testing {

class LibraryCommands : public ::testing::Test {
 protected:
  LibraryCommands() {
    auto db = store::open(dir.path() / "sonvel.db");
    EXPECT_TRUE(db) << db.error();
    state = std::make_shared<AppState>(std::move(*db), dir.path(), dir.path(), make_flag(false),
                                       make_flag(true), true);
    app.manage(state);
    dispatcher = std::make_unique<shell::Dispatcher>(app);
    shell::register_own_commands(*dispatcher);
  }
  ~LibraryCommands() override {
    dispatcher->shutdown();
    dispatcher.reset();
  }

  shell::Answer call(const std::string& name, const Json& args = Json::object()) {
    return dispatcher->call(name, args);
  }
  Json ok(const std::string& name, const Json& args = Json::object()) {
    auto answer = call(name, args);
    EXPECT_TRUE(answer.ok) << name << ": " << answer.value.dump();
    return answer.value;
  }
  std::string error(const std::string& name, const Json& args = Json::object()) {
    auto answer = call(name, args);
    EXPECT_FALSE(answer.ok) << name << ": " << answer.value.dump();
    return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
  }

  // A stored meeting with a folder; segments as (t0_ms, speaker, text).
  Json save_meeting(const std::string& title, Json segments = Json::array()) {
    if (segments.empty())
      segments.push_back({{"t0_ms", 0}, {"t1_ms", 1000}, {"text", "hello"}, {"speaker", "Me"}});
    Json input = {{"title", title},       {"project_id", nullptr}, {"segments", segments},
                  {"notes", ""},          {"summary", ""},         {"images", Json::array()},
                  {"attendees", nullptr}};
    return ok("save_meeting", {{"input", input}});
  }
  // Saves a meeting and re-keys it: answers {old id, current id}.
  std::pair<std::string, std::string> rekeyed_meeting(const std::string& title) {
    std::string old_id = save_meeting(title)["id"];
    std::string new_id = old_id + "-new";
    ok("rekey_meeting", {{"oldId", old_id}, {"newId", new_id}});
    return {old_id, new_id};
  }

  std::int64_t count(const std::string& sql) {
    auto db = state->db.lock();
    auto stmt = (*db)->prepare(sql).value();
    EXPECT_TRUE(stmt.step().value());
    return stmt.integer(0);
  }
  void sql(const std::string& statement) {
    auto db = state->db.lock();
    auto done = (*db)->execute_batch(statement);
    ASSERT_TRUE(done) << done.error();
  }

  // A holder of the database lock that fails: every later lock is poisoned.
  void poison_db() {
    try {
      auto held = state->db.lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }

  std::filesystem::path save_root() const { return dir.path() / "Sonvel Meetings"; }

  TestDir dir;
  AppContext app;
  std::shared_ptr<AppState> state;
  std::unique_ptr<shell::Dispatcher> dispatcher;
};

// One call and the text it must fail with.
struct Failing {
  std::string command;
  Json args;
  std::string text;
};

}  // namespace commands::testing
