/*
 * Runs the helper programs as child processes and holds them to the exact text of their replies,
 * one JSON line per request. A Helper spawns the program and keeps its pipes open; ask() writes
 * one line and waits for one line back, so requests and replies stay in step. The fake helper is
 * steered by environment variables, which a child gets when it is spawned, so a test sets them
 * before it makes its Helper.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "core/process.hpp"

using namespace std::chrono_literals;
namespace process = core::process;

namespace {

class Helper {
 public:
  // A failed spawn is reported with the text of its error.
  explicit Helper(const char* program) {
    auto spawned = process::Child::spawn({.program = program});
    EXPECT_TRUE(spawned) << spawned.error();
    child_.emplace(std::move(*spawned));
  }
  std::string ask(const std::string& line) {
    // The newline ends the request. The ten-second deadline turns a helper that hangs or stays
    // silent into a test failure instead of a stuck run.
    EXPECT_TRUE(child_->write_all(line + "\n"));
    std::string reply;
    auto end = child_->read_line(reply, {.deadline = std::chrono::steady_clock::now() + 10s, .stop = {}});
    // End of input and a passed deadline both count as failures here, and the request is printed
    // to tell which one went unanswered.
    EXPECT_TRUE(end && *end == process::ReadEnd::Line) << line;
    return reply;
  }
  process::Child& child() { return *child_; }

 private:
  std::optional<process::Child> child_;
};

}  // namespace

TEST(AppleLlmHelper, AnswersItsProtocolTable) {
  ::setenv("SONVEL_FAKE_APPLE_CONTEXT", "3", 1);
  // The child has its own copy of the environment from here on, so the variable can be unset at
  // once. With a limit of 3, "one two three four" has 4 words and overflows, while "hello" has 1
  // and is echoed.
  Helper helper(FAKE_HELPER);
  ::unsetenv("SONVEL_FAKE_APPLE_CONTEXT");
  struct Case {
    const char* request;
    const char* reply;
  } cases[] = {
      {R"({"op":"status"})", R"({"ok":true,"available":true})"},
      {"  \t{\"op\":\"status\",\"extra\":[1,2]}  ", R"({"ok":true,"available":true})"},
      {R"({"op":"generate","system":"s","user":"hello"})", R"({"ok":true,"content":"echo: hello"})"},
      {R"({"op":"generate","user":null})", R"({"ok":true,"content":"echo: "})"},
      {R"({"op":"generate"})", R"({"ok":true,"content":"echo: "})"},
      {R"({"op":"generate","user":"one two three four"})",
       R"({"ok":false,"error":"context window exceeded","code":"context_exceeded"})"},
      {R"({"op":"generate","user":"error:session broke"})", R"({"ok":false,"error":"session broke","code":"other"})"},
      {R"({"op":"generate","user":"fail:disk gone"})", R"({"ok":false,"error":"disk gone","code":"other"})"},
      {R"({"op":"generate","user":"noresult"})", R"({"ok":false,"error":"no result","code":"other"})"},
      {R"({"op":"generate","user":"bad-utf8"})", R"({"ok":false,"error":"encode failed","code":"other"})"},
      {R"({"op":"Status"})", R"({"ok":false,"error":"unknown op: Status","code":"other"})"},
      {R"({"user":"x"})", R"({"ok":false,"error":"bad request","code":"other"})"},
      {R"({"op":5})", R"({"ok":false,"error":"bad request","code":"other"})"},
      {R"({"op":"generate","user":5})", R"({"ok":false,"error":"bad request","code":"other"})"},
      {R"(["status"])", R"({"ok":false,"error":"bad request","code":"other"})"},
      {"not json", R"({"ok":false,"error":"bad request","code":"other"})"},
  };
  // One process answers the whole table, so a malformed or failing request must also leave the
  // helper able to serve the next line.
  for (const auto& c : cases) EXPECT_EQ(helper.ask(c.request), c.reply) << c.request;
}

TEST(AppleLlmHelper, BlankLinesGetNoReply) {
  Helper helper(FAKE_HELPER);
  ASSERT_TRUE(helper.child().write_all("\n   \n\t\n"));
  // The next answered line is the status, not a reply to the blanks.
  EXPECT_EQ(helper.ask(R"({"op":"status"})"), R"({"ok":true,"available":true})");
}

TEST(AppleLlmHelper, EndsWithStatusZeroWhenInputCloses) {
  Helper helper(FAKE_HELPER);
  // End of input is the normal way to stop the helper, so wait() has to give 0 and not a signal or
  // an error status.
  helper.child().close_stdin();
  EXPECT_EQ(helper.child().wait(), 0);
}

TEST(AppleLlmHelper, ShippedProgramReportsTheModelUnavailable) {
  Helper helper(SHIPPED_HELPER);
  EXPECT_EQ(helper.ask(R"({"op":"status"})"),
            R"({"ok":true,"available":false,"reason":"This device doesn't support Apple Intelligence"})");
  // The reason given by status comes back inside the error of a generation, under the general code
  // "other".
  EXPECT_EQ(helper.ask(R"({"op":"generate","user":"hi"})"),
            R"({"ok":false,"error":"on-device model unavailable: This device doesn't support Apple Intelligence","code":"other"})");
  helper.child().close_stdin();
  EXPECT_EQ(helper.child().wait(), 0);
}

TEST(AppleLlmHelper, UnavailableReasonTexts) {
  struct Case {
    const char* reason;
    const char* text;
  } cases[] = {
      {"eligible", "This device doesn't support Apple Intelligence"},
      {"enabled",
       "Turn on Apple Intelligence: System Settings \u2192 Apple Intelligence & Siri, then switch it on. A "
       "multi-GB on-device model downloads afterward."},
      {"ready",
       "Apple Intelligence is on \u2014 its on-device model is still downloading. This becomes available once it "
       "finishes."},
      {"other", "Apple Intelligence isn't available"},
  };
  for (const auto& c : cases) {
    ::setenv("SONVEL_FAKE_APPLE_STATUS", (std::string("unavailable:") + c.reason).c_str(), 1);
    // Each case needs a new process, because changing this test's environment does not reach a
    // child that already runs.
    Helper helper(FAKE_HELPER);
    EXPECT_EQ(helper.ask(R"({"op":"status"})"),
              std::string(R"({"ok":true,"available":false,"reason":")") + c.text + "\"}");
  }
  ::unsetenv("SONVEL_FAKE_APPLE_STATUS");
}
