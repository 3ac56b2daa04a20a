/*
 * Checks how a command table turns JSON arguments into typed calls, and how the app context ends
 * the states it manages. Functions are registered under a name with one descriptor per parameter;
 * a call looks up the entry, decodes the parameters from left to right and answers with a value or
 * an error text. Parameters can also come from the context, so a state has to be managed before a
 * command that needs it runs. The last test uses the context alone and records the order in which
 * its states are destroyed.
 */
#include "commands/registry.hpp"
#include "commands/app_context.hpp"

#include <gtest/gtest.h>

namespace commands {
namespace {

// A record argument with both directions of conversion, so echo_items can decode a list of them
// and answer with the same items.
struct AgendaItem {
  static constexpr std::string_view record_name = "AgendaItem";
  std::string title;
  std::int64_t start = 0;

  // The check of the reader comes first and rejects a value that cannot be a record, such as 5.
  // The order of the two reads matters as well: a record may come as an array, and ["b",2] gives
  // title "b" and start 2. TRY returns the first field error.
  static Result<AgendaItem> from_json(const Json& j) {
    core::json::RecordReader r(j, "AgendaItem");
    if (!r.ok()) return core::fail(r.error());
    AgendaItem item;
    item.title = TRY(r.required<std::string>("title"));
    item.start = TRY(r.required<std::int64_t>("start"));
    return item;
  }
  Json to_json() const { return Json{{"title", title}, {"start", start}}; }
};

// Comes from the context and not from the JSON, which lets two_args mix both sources.
struct Counter {
  int value = 0;
};

// Takes the result without checking it, so it is meant for literals that are valid JSON.
Json parse(std::string_view text) { return core::json::parse(text).value(); }

// gtest builds a new fixture for each test, so a command added or a state managed in one test is
// not there in the next.
class Registry : public ::testing::Test {
 protected:
  Registry() {
    table.add("echo_string", [](std::string s) { return s; }, arg<std::string>("value"));
    table.add("echo_bool", [](bool b) { return b; }, arg<bool>("value"));
    table.add("echo_i64", [](std::int64_t v) { return v; }, arg<std::int64_t>("value"));
    table.add("echo_u64", [](std::uint64_t v) { return v; }, arg<std::uint64_t>("value"));
    table.add("echo_u32", [](std::uint32_t v) { return v; }, arg<std::uint32_t>("value"));
    table.add("echo_u16", [](std::uint16_t v) { return v; }, arg<std::uint16_t>("value"));
    // Converted to a vector so that the answer is a JSON list of numbers that can be compared with
    // the input.
    table.add("echo_bytes", [](Bytes b) { return std::vector<std::uint8_t>(b); }, arg<Bytes>("value"));
    table.add("echo_list", [](std::vector<std::string> v) { return v; },
              arg<std::vector<std::string>>("value"));
    table.add("echo_items", [](std::vector<AgendaItem> v) { return v; },
              arg<std::vector<AgendaItem>>("value"));
    table.add("echo_opt", [](std::optional<std::uint32_t> v) { return v; },
              arg<std::optional<std::uint32_t>>("value"));
    // The state sits between the two arguments on purpose: it shows that the parameters are
    // handled in their order and not all arguments first.
    table.add("two_args", [](std::string a, Counter& c, std::int64_t b) { return a + std::to_string(b + c.value); },
              arg<std::string>("first"), state<Counter>(), arg<std::int64_t>("second"));
    table.add("fails", []() -> Status { return core::fail("not recording"); });
    table.add("nothing", [](AppContext&) {}, app());
  }

  // The entry is used without a check, so the name has to be registered. The parsed JSON is a
  // local because the call needs it until run returns.
  Answer run(std::string_view name, std::string_view args) {
    Json json = parse(args);
    Call call{name, json, context};
    return table.find(name)->run(call);
  }

  CommandTable table;
  AppContext context;
};

// The expected text is read in two ways: as JSON when ok is true, and as the plain error message
// otherwise.
struct Case {
  const char* command;
  const char* args;
  bool ok;
  const char* expected;  // JSON of the value, or the error text
};

TEST_F(Registry, DecodesEveryKindWithItsErrorTexts) {
  // The numbers sit at or past the edges of the types: 18446744073709551615 is the largest u64,
  // 4294967296 is one more than a u32 holds, 256 one more than a byte, and 70000 is above 65535. A
  // wrong kind gives "invalid type" and a number out of range "invalid value". 1e3 counts as
  // floating point although it is whole.
  const Case cases[] = {
      {"echo_string", R"({"value":"a"})", true, R"("a")"},
      {"echo_string", R"({})", false,
       "invalid args `value` for command `echo_string`: command echo_string missing required key value"},
      {"echo_string", R"({"value":null})", false,
       "invalid args `value` for command `echo_string`: invalid type: null, expected a string"},
      {"echo_string", R"({"value":5})", false,
       "invalid args `value` for command `echo_string`: invalid type: integer `5`, expected a string"},
      {"echo_bool", R"({"value":"true"})", false,
       "invalid args `value` for command `echo_bool`: invalid type: string \"true\", expected a boolean"},
      {"echo_i64", R"({"value":-5})", true, "-5"},
      {"echo_i64", R"({"value":1.5})", false,
       "invalid args `value` for command `echo_i64`: invalid type: floating point `1.5`, expected i64"},
      {"echo_i64", R"({"value":1e3})", false,
       "invalid args `value` for command `echo_i64`: invalid type: floating point `1000.0`, expected i64"},
      {"echo_u64", R"({"value":-1})", false,
       "invalid args `value` for command `echo_u64`: invalid value: integer `-1`, expected u64"},
      {"echo_u64", R"({"value":18446744073709551615})", true, "18446744073709551615"},
      {"echo_u32", R"({"value":4294967296})", false,
       "invalid args `value` for command `echo_u32`: invalid value: integer `4294967296`, expected u32"},
      {"echo_u16", R"({"value":70000})", false,
       "invalid args `value` for command `echo_u16`: invalid value: integer `70000`, expected u16"},
      {"echo_bytes", R"({"value":[]})", true, "[]"},
      {"echo_bytes", R"({"value":[0,255]})", true, "[0,255]"},
      {"echo_bytes", R"({"value":[1,256]})", false,
       "invalid args `value` for command `echo_bytes`: invalid value: integer `256`, expected u8"},
      {"echo_bytes", R"({"value":"AAE="})", false,
       "invalid args `value` for command `echo_bytes`: invalid type: string \"AAE=\", expected a sequence"},
      {"echo_list", R"({"value":["a",1]})", false,
       "invalid args `value` for command `echo_list`: invalid type: integer `1`, expected a string"},
      {"echo_list", R"({"value":null})", false,
       "invalid args `value` for command `echo_list`: invalid type: null, expected a sequence"},
      {"echo_items", R"({"value":[{"title":"a","start":1,"extra":true},["b",2]]})", true,
       R"([{"title":"a","start":1},{"title":"b","start":2}])"},
      {"echo_items", R"({"value":[{"start":1}]})", false,
       "invalid args `value` for command `echo_items`: missing field `title`"},
      {"echo_items", R"({"value":[{"title":"a","start":1.7e12}]})", false,
       "invalid args `value` for command `echo_items`: invalid type: floating point `1700000000000.0`, expected i64"},
      {"echo_items", R"({"value":[5]})", false,
       "invalid args `value` for command `echo_items`: invalid type: integer `5`, expected struct AgendaItem"},
      {"echo_opt", R"({})", true, "null"},
      {"echo_opt", R"({"value":null})", true, "null"},
      {"echo_opt", R"({"value":7})", true, "7"},
      {"echo_opt", R"({"value":-1})", false,
       "invalid args `value` for command `echo_opt`: invalid value: integer `-1`, expected u32"},
      {"fails", R"({})", false, "not recording"},
      {"nothing", R"({})", true, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    Answer answer = run(c.command, c.args);
    EXPECT_EQ(answer.ok, c.ok);
    if (c.ok) EXPECT_EQ(answer.value, parse(c.expected));
    else EXPECT_EQ(answer.value, Json(c.expected));
  }
}

TEST_F(Registry, FirstFailingParameterEndsTheCall) {
  // Argument error before the missing state; missing state before the later argument.
  EXPECT_EQ(run("two_args", R"({})").value,
            "invalid args `first` for command `two_args`: command two_args missing required key first");
  EXPECT_EQ(run("two_args", R"({"first":"x"})").value,
            "state not managed for field `state` on command `two_args`. You must call `.manage()` "
            "before using this command");
  // With the state in place the same call gets one parameter further and now fails on the second
  // argument. The final call then adds 2 and the counter's 1 and appends the sum to "x".
  context.manage(std::make_shared<Counter>(Counter{1}));
  EXPECT_EQ(run("two_args", R"({"first":"x"})").value,
            "invalid args `second` for command `two_args`: command two_args missing required key second");
  EXPECT_EQ(run("two_args", R"({"first":"x","second":2})").value, "x3");
}

// An array or null in place of the object is no error of its own: the optional parameter becomes
// null, and the required one fails as missing.
TEST_F(Registry, ArgumentsThatAreNotAnObjectCountAsAbsent) {
  EXPECT_EQ(run("echo_opt", "[1]").value, nullptr);
  EXPECT_FALSE(run("echo_string", "null").ok);
}

TEST_F(Registry, RecordsArgumentKindsInOrder) {
  const Entry* entry = table.find("two_args");
  // Two and not three, since the state parameter has no key in the JSON and is left out of the
  // recorded arguments.
  ASSERT_EQ(entry->args.size(), 2u);
  EXPECT_EQ(entry->args[0].key, "first");
  EXPECT_EQ(entry->args[1].kind, "i64");
  EXPECT_EQ(table.find("echo_items")->args[0].kind, "list:record:AgendaItem");
  EXPECT_EQ(table.find("echo_bytes")->args[0].kind, "bytes");
  EXPECT_TRUE(table.find("echo_opt")->args[0].optional);
}

// Adding a name again is ignored without an error, so the answer is still that of the fixture's
// command and not "other".
TEST_F(Registry, SecondRegistrationKeepsTheFirst) {
  table.add("fails", []() { return std::string("other"); });
  EXPECT_EQ(run("fails", "{}").value, "not recording");
}

}  // namespace
}  // namespace commands

// The states end last-registered first, while the event sink still exists:
// a state's destructor may send one last event (a recorder's "stopped").
TEST(AppContext, StatesEndInReverseRegistrationWhileEventsStillFlow) {
  // Held through shared pointers by the sink and both states, so it is still there to be checked
  // after the context is gone.
  struct Log {
    std::vector<std::string> lines;
  };
  struct Sink final : core::EventSink {
    std::shared_ptr<Log> log;
    void emit(std::string_view event, const Json&) override { log->lines.push_back("event " + std::string(event)); }
    void emit_to(std::string_view, std::string_view event, const Json& payload) override { emit(event, payload); }
  };
  struct First {
    std::shared_ptr<Log> log;
    ~First() { log->lines.push_back("first ends"); }
  };
  // Holds a plain pointer to the context that owns it. That works here because its destructor runs
  // while the context is being destroyed, with the first state and the event sink still usable.
  struct Second {
    commands::AppContext* app;
    std::shared_ptr<Log> log;
    ~Second() {
      log->lines.push_back(std::string("second ends; first ") + (app->state<First>() ? "still there" : "gone"));
      app->events().emit("recording://status", Json::object());
    }
  };
  auto log = std::make_shared<Log>();
  {
    commands::AppContext app;
    auto sink = std::make_shared<Sink>();
    sink->log = log;
    app.set_events(sink);
    auto first = std::make_shared<First>();
    first->log = log;
    auto second = std::make_shared<Second>();
    second->app = &app;
    second->log = log;
    app.manage(std::move(first));
    app.manage(std::move(second));
  }
  // Had the states ended in the order of registration, "first ends" would be the first line and
  // the lookup would have reported "gone".
  EXPECT_EQ(log->lines, (std::vector<std::string>{"second ends; first still there", "event recording://status", "first ends"}));
}
