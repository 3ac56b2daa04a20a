/*
 * Drives the dispatcher with a small table of fake commands and checks what a caller gets back in
 * each case. A call passes through the name lookup, the argument decoding, the lookup of managed
 * states and then the handler, and each stage has its own error text. Synchronous and async
 * commands are both covered, along with the ways arguments can arrive: as a JSON value, as text or
 * as bytes. The fixture leaves FakeState unmanaged, so a test that needs the handlers to run must
 * manage it first. A temporary data folder catches the crash reports of handlers that throw.
 */
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "core/guarded.hpp"
#include "core/text.hpp"
#include "shell/crash.hpp"
#include "test_dir.hpp"

namespace shell {
namespace {

using commands::arg;
using commands::state;

// The counter shows how often "bump" really ran, and its lock can be poisoned by a throwing
// handler.
struct FakeState {
  core::Guarded<int> db{0};
};

// Two async calls must overlap: each waits until both have started.
struct Rendezvous {
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  // Counts the caller in and waits for the second one. If none comes within 10 seconds it returns
  // false, so commands that run one after the other fail the test and do not hang it. The count is
  // never reset, so one Rendezvous serves a single pair of calls.
  bool meet() {
    std::unique_lock<std::mutex> held(m);
    ++arrived;
    cv.notify_all();
    return cv.wait_for(held, std::chrono::seconds(10), [&] { return arrived >= 2; });
  }
};

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    ::setenv("SONVEL_DATA_DIR", dir.path().c_str(), 1);
    auto& t = dispatcher.table();
    // The descriptors after the handler follow the order of its parameters.
    t.add("get_meeting", [](std::string id, FakeState&) { return id; }, arg<std::string>("id"),
          state<FakeState>());
    // Answers the value after the increment, so the first call on a new state gives 1.
    t.add("bump",
          [](FakeState& s) -> Result<int> {
            auto db = s.db.lock();
            if (!db) return core::fail("db poisoned");
            return ++**db;
          },
          state<FakeState>());
    // Throws while the guard is alive, so unwinding releases the lock as poisoned.
    t.add("explode_holding_lock",
          [](FakeState& s) -> Status {
            auto db = s.db.lock();
            throw std::logic_error("impossible state");
          },
          state<FakeState>());
    // The second text is the prefix for failures in the handler. The pair it returns is answered
    // as a JSON array of two.
    t.add_async("stream_generate", "summarize task failed: ",
                [this](std::string id) {
                  EXPECT_TRUE(rendezvous.meet());
                  return std::make_pair(id, std::string("done"));
                },
                arg<std::string>("id"));
    // Any given number makes the handler throw; a missing or null one gives the summary.
    t.add_async("summarize", "summarize task failed: ",
                [](std::optional<std::uint32_t> max_tokens) -> Result<std::string> {
                  if (max_tokens) throw std::runtime_error("model crashed");
                  return std::string("summary");
                },
                arg<std::optional<std::uint32_t>>("maxTokens"));
    // The name passed to state() replaces the default `state` in the error for an unmanaged state.
    t.add("stop_streams", [](std::string, FakeState&) { return 1; }, arg<std::string>("id"),
          state<FakeState>("streams"));
  }
  ~DispatcherTest() override { ::unsetenv("SONVEL_DATA_DIR"); }

  TestDir dir;
  commands::AppContext app;
  Dispatcher dispatcher{app};
  Rendezvous rendezvous;
};

TEST_F(DispatcherTest, ForeignNamesAreLeftToTheHost) {
  // Names match exactly: a trailing space, other case or a mere prefix of a known name is foreign.
  for (const char* name : {"get_meeting ", "Get_Meeting", "get", "plugin:opener|open"}) {
    bool replied = false;
    // False means the reply was not called and will not be, so the host can still handle the name
    // itself. call() has no such way out and turns the same case into an error answer.
    EXPECT_FALSE(dispatcher.dispatch(name, Json::object(), [&](Answer) { replied = true; }));
    EXPECT_FALSE(replied);
  }
  Answer answer = dispatcher.call("get_meeting ", Json::object());
  EXPECT_FALSE(answer.ok);
  // Two spaces, because the name is quoted with its own trailing one.
  EXPECT_EQ(answer.value, "Command get_meeting  not found");
}

TEST_F(DispatcherTest, ArgumentErrorComesBeforeMissingState) {
  // The state is missing here as well, but the argument error is the one reported.
  EXPECT_EQ(dispatcher.call("get_meeting", Json::object()).value,
            "invalid args `id` for command `get_meeting`: command get_meeting missing required key id");
  EXPECT_EQ(dispatcher.call("get_meeting", Json{{"id", 5}}).value,
            "invalid args `id` for command `get_meeting`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(dispatcher.call("get_meeting", Json{{"id", "m1"}}).value,
            "state not managed for field `state` on command `get_meeting`. You must call `.manage()` "
            "before using this command");
  EXPECT_EQ(dispatcher.call("stop_streams", Json{{"id", "x"}}).value,
            "state not managed for field `streams` on command `stop_streams`. You must call `.manage()` "
            "before using this command");
  // Managed after the commands were registered: states are looked up at each call.
  app.manage(std::make_shared<FakeState>());
  Answer answer = dispatcher.call("get_meeting", Json{{"id", "m1"}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, "m1");
}

TEST_F(DispatcherTest, ThrowingHandlerAnswersAnErrorAndPoisonsItsLock) {
  app.manage(std::make_shared<FakeState>());
  // Shows that the lock works before the next command poisons it.
  EXPECT_EQ(dispatcher.call("bump", Json::object()).value, 1);
  Answer answer = dispatcher.call("explode_holding_lock", Json::object());
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "command explode_holding_lock failed unexpectedly: impossible state");
  // The process goes on; the lock the handler held reports poisoning from now on.
  EXPECT_EQ(dispatcher.call("bump", Json::object()).value, "db poisoned");
  auto reports = crash::crash_reports_since(0);
  // Only the exception was logged. "db poisoned" is an ordinary error returned by the handler and
  // adds no report.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].line.find("panic: command explode_holding_lock: impossible state at "),
            std::string::npos);
}

TEST_F(DispatcherTest, AsyncCommandsAnswerLaterFromAWorker) {
  std::promise<Answer> first, second;
  auto main_thread = std::this_thread::get_id();
  std::thread::id answered_on;
  // Has to return before the handler is done: the first call waits for the second, which this same
  // thread sends only afterwards.
  EXPECT_TRUE(dispatcher.dispatch("stream_generate", Json{{"id", "a"}}, [&](Answer a) {
    // Written before set_value(), and the main thread reads it only after get() on the matching
    // future, so the variable needs no lock.
    answered_on = std::this_thread::get_id();
    first.set_value(std::move(a));
  }));
  EXPECT_TRUE(dispatcher.dispatch("stream_generate", Json{{"id", "b"}},
                                  [&](Answer a) { second.set_value(std::move(a)); }));
  // Both ran at once (each waited for the other), each with its own answer.
  EXPECT_EQ(first.get_future().get().value, Json::array({"a", "done"}));
  EXPECT_EQ(second.get_future().get().value, Json::array({"b", "done"}));
  EXPECT_NE(answered_on, main_thread);
}

TEST_F(DispatcherTest, AsyncFailureCarriesTheCommandsPrefix) {
  EXPECT_EQ(dispatcher.call("summarize", Json::object()).value, "summary");
  Answer bad_arg = dispatcher.call("summarize", Json{{"maxTokens", 1.5}});
  // A decoding error carries no task prefix, since the handler was never started; the exception
  // below does.
  EXPECT_EQ(bad_arg.value,
            "invalid args `maxTokens` for command `summarize`: invalid type: floating point `1.5`, "
            "expected u32");
  Answer failed = dispatcher.call("summarize", Json{{"maxTokens", 10}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "summarize task failed: model crashed");
  // One report, from the exception. The wrong argument before it was not logged.
  EXPECT_EQ(crash::crash_reports_since(0).size(), 1u);
  EXPECT_EQ(dispatcher.call("summarize", Json{{"maxTokens", nullptr}}).value, "summary");
}

TEST_F(DispatcherTest, BytesPayloadFailsTheFirstJsonArgument) {
  std::promise<Answer> answer;
  EXPECT_TRUE(dispatcher.dispatch_bytes("get_meeting", [&](Answer a) { answer.set_value(std::move(a)); }));
  // The missing state goes unmentioned here too, because arguments come first.
  EXPECT_EQ(answer.get_future().get().value,
            "invalid args `id` for command `get_meeting`: command get_meeting expected a value for key id but "
            "the IPC call used a bytes payload");
  EXPECT_FALSE(dispatcher.dispatch_bytes("nope", [](Answer) {}));
}

TEST_F(DispatcherTest, TextArgumentsReportDuplicateFieldsPerArgument) {
  app.manage(std::make_shared<FakeState>());
  // A repeated top-level key is an error of the whole argument text, so no single argument is
  // named.
  EXPECT_EQ(dispatcher.call_text("get_meeting", R"({"id":"a","id":"b"})").value,
            "invalid JSON arguments for command `get_meeting`: duplicate field `id`");
  // Reported although the command takes no arguments. The x inside y belongs to another object and
  // is no duplicate; the third one is.
  EXPECT_EQ(dispatcher.call_text("bump", R"({"x":1,"y":{"x":2},"x":3})").value,
            "invalid JSON arguments for command `bump`: duplicate field `x`");
  // The repeat lies inside the value of id, so the error names that argument.
  EXPECT_EQ(dispatcher.call_text("get_meeting", R"({"id":{"x":1,"x":2}})").value,
            "invalid args `id` for command `get_meeting`: duplicate field `x`");
  // Empty text counts as no arguments, which makes id missing and not the JSON invalid.
  EXPECT_EQ(dispatcher.call_text("get_meeting", "").value,
            "invalid args `id` for command `get_meeting`: command get_meeting missing required key id");
  Answer broken = dispatcher.call_text("get_meeting", "{");
  EXPECT_FALSE(broken.ok);
  // rfind() from position 0 tests for a prefix; the parser's own words after it are left open.
  EXPECT_EQ(broken.value.get<std::string>().rfind("invalid JSON arguments for command `get_meeting`: ", 0), 0u);
  // The name is checked before the text is parsed.
  EXPECT_EQ(dispatcher.call_text("nope", "{").value, "Command nope not found");
}

// Arguments that are no object were read as "no arguments": a command
// without arguments then ran as if called properly.
TEST_F(DispatcherTest, ArgumentsMustBeAnObject) {
  // Managed so that a command run by mistake would succeed and move the counter.
  app.manage(std::make_shared<FakeState>());
  struct Case {
    const char* text;
    const char* found;
  } cases[] = {{"[[]]", "array"}, {"[]", "array"}, {"7", "number"}, {"\"id\"", "string"},
               {"true", "boolean"}};
  for (const auto& c : cases) {
    Answer answer = dispatcher.call_text("bump", c.text);
    EXPECT_FALSE(answer.ok) << c.text;
    EXPECT_EQ(answer.value, std::string("invalid JSON arguments for command `bump`: expected an object of named "
                                        "arguments, found ") + c.found)
        << c.text;
  }
  // The same rule holds when the arguments arrive as a JSON value and not as text.
  Answer through_json = dispatcher.call("get_meeting", Json::array({"a"}));
  EXPECT_FALSE(through_json.ok);
  // Nothing ran: the counter starts from zero at the first proper call.
  EXPECT_EQ(dispatcher.call_text("bump", "{}").value, 1);
  EXPECT_EQ(dispatcher.call_text("bump", "").value, 2);
  // null is how the hosts send "no arguments".
  EXPECT_EQ(dispatcher.call_text("bump", "null").value, 3);
  EXPECT_EQ(dispatcher.call("bump", nullptr).value, 4);
}

TEST_F(DispatcherTest, DecodingChecksArgumentsWithoutStatesOrHandlers) {
  // No state is managed: decoding must not need it.
  EXPECT_EQ(dispatcher.decode_text("get_meeting", R"({"id":"a"})").value, nullptr);
  EXPECT_EQ(dispatcher.decode_text("get_meeting", R"({"id":1})").value,
            "invalid args `id` for command `get_meeting`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(dispatcher.decode_text("get_meeting", "[]").value,
            "invalid JSON arguments for command `get_meeting`: expected an object of named arguments, found array");
  EXPECT_EQ(dispatcher.decode_text("nope", "{}").value, "Command nope not found");
  // The handler would throw if it ran, so an ok answer shows that decoding stops before it.
  EXPECT_TRUE(dispatcher.decode_text("explode_holding_lock", "{}").ok);
  EXPECT_TRUE(dispatcher.decode_text("bump", "{}").ok);
  app.manage(std::make_shared<FakeState>());
  EXPECT_EQ(dispatcher.call("bump", Json::object()).value, 1);
}

// Found by fuzzing: bytes that are not UTF-8 in a command name or in the
// argument text came back inside the error text and made it unwritable as JSON.
TEST_F(DispatcherTest, ErrorTextsStayValidUtf8) {
  // The fuzzer's input, byte for byte: continuation bytes with no lead byte.
  const std::string name = "capture_scre\x9b\x91\x8c\x97\x9e\x8d\x9a\xa0sample";
  // The arguments are never looked at, because the unknown name fails first.
  Answer unknown = dispatcher.call_text(name, R"({"windowId":4294967296,"tMs":1.5})");
  const std::string text = unknown.value.get<std::string>();
  // Invalid bytes are replaced by U+FFFD, written in UTF-8 as EF BF BD, while the readable parts
  // of the name stay.
  EXPECT_TRUE(text.starts_with("Command capture_scre\xef\xbf\xbd")) << text;
  EXPECT_TRUE(text.ends_with("\xef\xbf\xbdsample not found")) << text;
  // Here the invalid byte sits in the argument text, where the parser's error message may quote
  // it.
  Answer garbled = dispatcher.call_text("get_meeting", "{\"id\":\xff}");
  ASSERT_FALSE(garbled.ok);
  for (const Answer& a : {unknown, garbled}) {
    EXPECT_TRUE(core::text::is_valid_utf8(a.value.get<std::string>()));
    EXPECT_NO_THROW((void)a.value.dump());
  }
}

}  // namespace
}  // namespace shell
