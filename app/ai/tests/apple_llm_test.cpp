/*
 * Drives the Apple client against small helper programs and compares its answers with a log of the
 * generations the helper saw. The fixture gives each test its own folder and passes settings to
 * the fake helper through environment variables. Those must be set before the client starts the
 * helper, because a child process gets its environment at start. Most checks pair the text
 * returned by generate() with the exact list from calls(), so they pin how long input is split as
 * well as the final reply.
 */
#include "ai/apple_llm.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Joins n copies with single spaces and no trailing one: 3 gives "w w w", 0 gives an empty string.
// The tests compare echoed text exactly, so a stray space would fail them.
std::string words(std::size_t n, const std::string& word = "w") {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += (i ? " " : "") + word;
  return text;
}

class AppleLlm : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and test name keep runs side by side apart. The folder is still removed
    // first, since an earlier run may have had the same process id.
    dir = fs::temp_directory_path() / ("sonvel-apple-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    log = dir / "calls.log";
    ::setenv("SONVEL_FAKE_APPLE_LOG", log.c_str(), 1);
    // setenv lasts for the whole process, so a setting made by one test would reach the next
    // without this.
    for (const char* name : {"SONVEL_FAKE_APPLE_CONTEXT", "SONVEL_FAKE_APPLE_CONDENSE", "SONVEL_FAKE_APPLE_STATUS"})
      ::unsetenv(name);
  }
  void TearDown() override { fs::remove_all(dir); }

  static apple_llm::Client fake_client() {
    return apple_llm::Client([] { return std::optional<fs::path>(FAKE_APPLE_HELPER); });
  }
  // A helper made of a shell script that answers every line with `reply`.
  apple_llm::Client scripted(const std::string& body) {
    fs::path script = dir / "helper.sh";
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before it can be run.
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return apple_llm::Client([script] { return std::optional<fs::path>(script); });
  }
  // "<words> <system prefix>" per generation the fake saw.
  std::vector<std::string> calls() {
    // Without a log file the stream fails to open and the result is an empty list.
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path dir;
  fs::path log;
};

// The leading space parts it from the word count, so "1800" + kCondensingLog is one whole log
// line.
const std::string kCondensingLog = " You are condensing one portion of a long";

}  // namespace

TEST(AppleLlmWords, CountsUnicodeWhiteSpace) {
  EXPECT_EQ(apple_llm::count_words(""), 0u);
  EXPECT_EQ(apple_llm::count_words("  \n\t "), 0u);
  EXPECT_EQ(apple_llm::count_words("a b\tc\nd"), 4u);
  // Non-ASCII spaces separate words just as ASCII ones do, while the accented letters on the next
  // line, also several bytes long in UTF-8, must not.
  EXPECT_EQ(apple_llm::count_words("a\u00a0b\u3000c\u2003d"), 4u);
  EXPECT_EQ(apple_llm::count_words("caf\u00e9 na\u00efve"), 2u);
}

TEST(AppleLlmWords, SplitWordsTable) {
  // Whole lines are gathered while their words fit in max. A longer line first closes the chunk
  // gathered so far, then is cut between words: with max 2, "a b c d" after "x" gives "x\n", "a
  // b", "c d". Blank lines hold no words, so they stay with the chunk before them, and empty text
  // gives one empty chunk rather than none.
  struct Case {
    std::string text;
    std::size_t max;
    std::vector<std::string> chunks;
  } cases[] = {
      {"a b c\nd e\n", 3, {"a b c\n", "d e\n"}},
      {"a b\nc\nd e f\n", 3, {"a b\nc\n", "d e f\n"}},
      {"a b c d e f g", 3, {"a b c", "d e f", "g"}},
      {"x\na b c d\ny\n", 2, {"x\n", "a b", "c d", "y\n"}},
      {"\n\n  \n", 5, {"\n\n  \n"}},
      {"a\n\n\nb", 1, {"a\n\n\n", "b"}},
      {"", 3, {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(apple_llm::split_words(c.text, c.max), c.chunks) << c.text;
}

TEST(AppleLlmReplies, Interpret) {
  // A reply that is ok but has no content counts as empty text, not as a failure.
  auto text = apple_llm::interpret({.ok = true});
  ASSERT_TRUE(std::holds_alternative<std::string>(text));
  EXPECT_EQ(std::get<std::string>(text), "");
  // The context code gets its own type instead of a Failure, so a caller can tell input that needs
  // shrinking from a real error.
  EXPECT_TRUE(std::holds_alternative<apple_llm::ContextExceeded>(
      apple_llm::interpret({.ok = false, .error = "x", .code = "context_exceeded"})));
  EXPECT_EQ(std::get<apple_llm::Failure>(apple_llm::interpret({.ok = false})).text, "apple generation failed");
  EXPECT_EQ(std::get<apple_llm::Failure>(apple_llm::interpret({.ok = false, .error = "boom", .code = "other"})).text,
            "boom");
}

TEST(AppleLlmReplies, StatusJson) {
  // An unset reason is left out of the JSON rather than written as null.
  EXPECT_EQ(apple_llm::AppleLlmStatus{}.to_json().dump(), R"({"available":false})");
  EXPECT_EQ((apple_llm::AppleLlmStatus{false, "why"}).to_json().dump(), R"({"available":false,"reason":"why"})");
}

TEST_F(AppleLlm, TwoThousandWordsGoUnchanged) {
  auto client = fake_client();
  // 2000 words is the most that goes out whole; one more word, as in the next test, starts
  // condensing.
  auto out = client.generate("sys", words(2000));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "echo: " + words(2000));
  EXPECT_EQ(calls(), (std::vector<std::string>{"2000 sys"}));
}

TEST_F(AppleLlm, LongerTextIsCondensedInChunksFirst) {
  auto client = fake_client();
  auto out = client.generate("sys", words(2001));
  ASSERT_TRUE(out) << out.error();
  // The chunks are 1800 and 201 words. The fake condenses each to five words and a blank line
  // joins them, so the final call gets 10 words.
  EXPECT_EQ(*out, "echo: w w w w w\n\nw w w w w");
  EXPECT_EQ(calls(), (std::vector<std::string>{"1800" + kCondensingLog, "201" + kCondensingLog, "10 sys"}));
}

TEST_F(AppleLlm, CondensingPassesStopWhenTheTextStopsShrinking) {
  ::setenv("SONVEL_FAKE_APPLE_CONDENSE", "same", 1);
  ::setenv("SONVEL_FAKE_APPLE_CONTEXT", "100000", 1);
  // The context is raised so that the final call, still 3000 words and above the usual 2000, is
  // not refused.
  auto client = fake_client();
  auto out = client.generate("sys", words(3000));
  ASSERT_TRUE(out) << out.error();
  // One pass (1800 + 1200 words), no shrinking, then the final call.
  EXPECT_EQ(calls(), (std::vector<std::string>{"1800" + kCondensingLog, "1200" + kCondensingLog, "3000 sys"}));
}

TEST_F(AppleLlm, ContextOverflowHalvesTheInput) {
  ::setenv("SONVEL_FAKE_APPLE_CONTEXT", "200", 1);
  auto client = fake_client();
  auto out = client.generate("sys", words(201));
  ASSERT_TRUE(out) << out.error();
  // The 201 words overflow a context of 200, so the chunk size becomes 201 / 2 = 100, giving
  // chunks of 100, 100 and 1. They condense to 5 + 5 + 1 = 11 words, which fit.
  EXPECT_EQ(calls(), (std::vector<std::string>{"201 sys", "100" + kCondensingLog, "100" + kCondensingLog,
                                               "1" + kCondensingLog, "11 sys"}));
}

TEST_F(AppleLlm, ContextOverflowOnAShortPromptFails) {
  ::setenv("SONVEL_FAKE_APPLE_CONTEXT", "100", 1);
  auto client = fake_client();
  // One word fewer than the prompt that is halved in the test above; here the overflow ends in an
  // error.
  auto out = client.generate("sys", words(200));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Apple's on-device model ran out of context and the text couldn't be reduced further");
}

TEST_F(AppleLlm, ShrinkingAlwaysEnds) {
  // Condensing returns its input unchanged, so halving can never fit.
  ::setenv("SONVEL_FAKE_APPLE_CONDENSE", "same", 1);
  ::setenv("SONVEL_FAKE_APPLE_CONTEXT", "250", 1);
  auto client = fake_client();
  auto out = client.generate("sys", words(400));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Apple's on-device model ran out of context and the text couldn't be reduced further");
  // The error alone would not show how many attempts came before it, so the number of calls is
  // bounded too.
  EXPECT_LT(calls().size(), 10u);
}

TEST_F(AppleLlm, HelperErrorsPassThrough) {
  auto client = fake_client();
  struct Case {
    const char* user;
    const char* error;
  } cases[] = {{"error:session broke", "session broke"}, {"fail:disk", "disk"}, {"noresult", "no result"}};
  // One client serves all the cases, so a failed generation must leave it able to answer the next.
  for (const auto& c : cases) {
    auto out = client.generate("s", c.user);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), c.error);
  }
}

TEST_F(AppleLlm, MissingHelper) {
  apple_llm::Client client([] { return std::optional<fs::path>(); });
  // Without a helper the status is a plain no with no reason, while generate() gives a text of its
  // own.
  EXPECT_EQ(client.status(), apple_llm::AppleLlmStatus{});
  auto out = client.generate("s", "u");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Apple Intelligence helper not available");
}

TEST_F(AppleLlm, ScriptedHelperReplies) {
  struct Case {
    const char* script;
    // nullopt marks a case that must fail; an empty string is a successful empty reply. Unknown
    // fields are ignored, but a missing `ok` is an error even when content is there.
    std::optional<std::string> text;
    std::string error;
  } cases[] = {
      {"while read l; do echo '{\"ok\":true}'; done", "", ""},
      {"while read l; do echo '{\"ok\":true,\"content\":\"hi\",\"new\":1}'; done", "hi", ""},
      {"while read l; do echo 'nope'; done", std::nullopt, "apple helper bad response: "},
      {"while read l; do echo '{\"content\":\"x\"}'; done", std::nullopt,
       "apple helper bad response: missing field `ok`"},
      {"read l; exit 0", std::nullopt, "apple helper exited unexpectedly"},
  };
  for (const auto& c : cases) {
    auto client = scripted(c.script);
    auto out = client.generate("s", "u");
    if (c.text) {
      ASSERT_TRUE(out) << c.script << ": " << out.error();
      EXPECT_EQ(*out, *c.text);
    } else {
      ASSERT_FALSE(out) << c.script;
      EXPECT_TRUE(out.error().starts_with(c.error)) << out.error();
    }
  }
}

TEST_F(AppleLlm, KilledHelperIsRestartedForTheNextGeneration) {
  auto client = fake_client();
  auto pid = client.generate("s", "pid");
  ASSERT_TRUE(pid);
  ::kill(std::stoi(*pid), SIGKILL);
  auto next = client.generate("s", "pid");
  ASSERT_TRUE(next) << next.error();
  EXPECT_NE(*next, *pid);
}

TEST_F(AppleLlm, StatusProbeOnAKilledHelperAnswersNoOnceThenRecovers) {
  ::setenv("SONVEL_FAKE_APPLE_STATUS", "unavailable:ready", 1);
  auto client = fake_client();
  auto first = client.status();
  EXPECT_FALSE(first.available);
  ASSERT_TRUE(first.reason);
  EXPECT_TRUE(first.reason->starts_with("Apple Intelligence is on"));
  auto pid = client.generate("s", "pid");
  ASSERT_TRUE(pid);
  ::kill(std::stoi(*pid), SIGKILL);
  // The probe fails on the dead helper and gives a no without a reason, unlike `first`. That
  // answer is not kept: the next call gets the full status back.
  EXPECT_EQ(client.status(), apple_llm::AppleLlmStatus{});
  EXPECT_EQ(client.status(), first);
}

TEST_F(AppleLlm, PositiveStatusIsFinal) {
  auto client = fake_client();
  EXPECT_EQ(client.status(), (apple_llm::AppleLlmStatus{true, std::nullopt}));
  auto pid = client.generate("s", "pid");
  ASSERT_TRUE(pid);
  ::kill(std::stoi(*pid), SIGKILL);
  // A probe of the killed helper would answer no here, as the test above shows.
  EXPECT_TRUE(client.status().available);  // no new probe
}

TEST_F(AppleLlm, StatusDuringAGenerationAnswersFromTheCache) {
  ::setenv("SONVEL_FAKE_APPLE_STATUS", "unavailable:other", 1);
  auto client = fake_client();
  auto cached = client.status();
  std::thread generation([&] { EXPECT_TRUE(client.generate("s", "sleep")); });
  std::this_thread::sleep_for(300ms);
  auto start = std::chrono::steady_clock::now();
  // EXPECT rather than ASSERT, because returning before the join would destroy a joinable thread
  // and end the process.
  EXPECT_EQ(client.status(), cached);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  generation.join();
}

TEST_F(AppleLlm, ShippedHelperSaysUnavailable) {
  apple_llm::Client client([] { return std::optional<fs::path>(SHIPPED_APPLE_HELPER); });
  EXPECT_EQ(client.status().to_json().dump(),
            R"({"available":false,"reason":"This device doesn't support Apple Intelligence"})");
  auto out = client.generate("s", "u");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "on-device model unavailable: This device doesn't support Apple Intelligence");
}

TEST_F(AppleLlm, HelperThatCannotStart) {
  // The file exists but a stream creates it without execute permission, so starting it fails.
  // generate() reports that, while status() only says no.
  fs::path not_executable = dir / "sonvel-apple-llm";
  std::ofstream(not_executable) << "not a program";
  apple_llm::Client client([not_executable] { return std::optional<fs::path>(not_executable); });
  auto out = client.generate("s", "u");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "could not start sonvel-apple-llm: Permission denied");
  EXPECT_EQ(client.status(), apple_llm::AppleLlmStatus{});
}
