// The browser host's "host:" operations, called through the table.
#include "browser_host/host_ops.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "test_dir.hpp"

namespace {

// One record per call to the sink. An empty label marks a broadcast, so the tests can tell it from
// an event sent to one label.
struct Emitted {
  std::string label, event;
  core::Json payload;
};

class RecordingEvents final : public core::EventSink {
 public:
  void emit(std::string_view event, const core::Json& payload) override { seen.push_back({"", std::string(event), payload}); }
  void emit_to(std::string_view label, std::string_view event, const core::Json& payload) override {
    seen.push_back({std::string(label), std::string(event), payload});
  }
  std::vector<Emitted> seen;
};

TEST(BrowserHostOps, AnswerTheBrowsersWay) {
  RecordingEvents events;
  std::vector<std::pair<int, bool>> exits;
  // The table reaches the outside only through these callbacks, so the test sees an exit as an
  // entry in exits and the process keeps running. page_may_call refuses a single name, which gives
  // the "not allowed" case below.
  auto op = browser_host::host_ops({
      .version = "1.2.3",
      .events = [&]() -> core::EventSink* { return &events; },
      .exit = [&](int code, bool restart) { exits.emplace_back(code, restart); },
      .page_may_call = [](std::string_view name) { return name != "host:dialog_open"; },
  });
  struct Case {
    std::string name;
    core::Json args;
    bool ok;
    core::Json value;
  };
  // The order matters: one table serves all cases, and the emit, exit and restart cases leave
  // records that are compared by position after the loop.
  const Case cases[] = {
      {"host:app_version", {}, true, "1.2.3"},
      {"host:notification_permission", {}, true, "denied"},
      {"host:notification_request", {}, true, "denied"},
      {"host:notify", {{"title", "t"}}, true, nullptr},
      {"host:update_install", {}, false, "no update available"},
      {"host:reveal", {{"path", "/tmp/a.md"}}, false, "open the file manager yourself: the file is at /tmp/a.md"},
      {"host:open_url", {{"url", "https://x"}}, false, "the browser host cannot open links; open it in your browser"},
      {"host:window_show", {}, true, nullptr},
      {"host:dialog_open", {}, false, "host operation not allowed: host:dialog_open"},
      {"host:no_such_op", {}, false, "Command host:no_such_op not found"},
      {"host:emit", {{"payload", 1}}, false, "emit needs an event name"},
      {"host:emit", {{"event", "a"}, {"payload", 1}}, true, nullptr},
      {"host:emit", {{"event", "b"}, {"target", "copilot"}}, true, nullptr},
      {"host:exit", {{"code", 3}}, true, nullptr},
      {"host:restart", {}, true, nullptr},
  };
  for (const auto& c : cases) {
    // A case written with {} holds JSON null, while the operations are called with an object, so
    // null becomes an empty object here.
    auto answer = op(c.name, c.args.is_null() ? core::Json::object() : c.args);
    EXPECT_EQ(answer.ok, c.ok) << c.name;
    EXPECT_EQ(answer.value, c.value) << c.name;
  }
  // Three cases call host:emit, but the one without an event name is refused before it reaches the
  // sink, so two records remain.
  ASSERT_EQ(events.seen.size(), 2u);
  EXPECT_EQ(events.seen[0].label, "");
  EXPECT_EQ(events.seen[0].event, "a");
  EXPECT_EQ(events.seen[0].payload, 1);
  EXPECT_EQ(events.seen[1].label, "copilot");
  // The second emit gave no payload, and it is delivered as JSON null rather than dropped.
  EXPECT_EQ(events.seen[1].payload, nullptr);
  // Exit passes its code with restart false, giving {3, false}. Restart takes no code and passes
  // {0, true}.
  EXPECT_EQ(exits, (std::vector<std::pair<int, bool>>{{3, false}, {0, true}}));
}

TEST(BrowserHostOps, ThePageStorageCopyOutlivesTheServer) {
  TestDir dir{"sonvel-page-storage"};
  auto op = browser_host::host_ops({.page_storage = dir / "page-storage.json"});
  // Before the first write there is no stored copy, and reading it answers an empty object, not an
  // error.
  EXPECT_EQ(op("host:page_storage_get", core::Json::object()).value, core::Json::object());
  core::Json items = {{"sonvel.onboarded", "true"}, {"sonvel.liveNotesDraft", "Ask Bo about seats\n"}};
  auto set = op("host:page_storage_set", {{"items", items}});
  EXPECT_TRUE(set.ok) << set.value.dump();
  // Another start of the program reads the same copy.
  auto again = browser_host::host_ops({.page_storage = dir / "page-storage.json"});
  EXPECT_EQ(again("host:page_storage_get", core::Json::object()).value, items);

  // The cases cover missing items, items of the wrong type, a value that is a number, and a single
  // 9 MiB value against the 8 MB limit.
  struct Case {
    core::Json args;
    std::string error;
  } refused[] = {
      {core::Json::object(), "page storage: items must be an object"},
      {{{"items", core::Json::array()}}, "page storage: items must be an object"},
      {{{"items", {{"k", 1}}}}, "page storage: the value of k is not text"},
      {{{"items", {{"k", std::string(9u * 1024 * 1024, 'x')}}}}, "page storage: more than 8 MB"},
  };
  for (const auto& c : refused) {
    auto a = op("host:page_storage_set", c.args);
    // The dump is cut to 60 characters because one case would otherwise print 9 MiB on failure.
    EXPECT_FALSE(a.ok) << c.args.dump().substr(0, 60);
    EXPECT_EQ(a.value, c.error);
  }
  // A refused write keeps the last good copy.
  EXPECT_EQ(op("host:page_storage_get", core::Json::object()).value, items);

  // Pages send their changes key by key; null removes a key.
  auto updated = op("host:page_storage_update", {{"changes", {{"sonvel.liveNotesDraft", nullptr}, {"k", "v"}}}});
  EXPECT_TRUE(updated.ok) << updated.value.dump();
  // An update merges into the stored copy: sonvel.onboarded was not named and stays, the draft was
  // sent as null and goes, and k is added.
  EXPECT_EQ(op("host:page_storage_get", core::Json::object()).value,
            (core::Json{{"sonvel.onboarded", "true"}, {"k", "v"}}));
  EXPECT_EQ(op("host:page_storage_update", core::Json::object()).value, "page storage: changes must be an object");
}

}  // namespace
