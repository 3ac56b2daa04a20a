/*
 * Sends requests to a local HTTP server that plays a model router, then checks what was sent and
 * what the gateway made of the answer. The server's handler stores each request and replies either
 * with one whole body or, when `lines` is filled, with a timed event stream. A test sets the reply
 * fields before it makes a request, since the handler reads them on a server thread without the
 * lock. Streaming tests collect the pieces given to the callback and compare them with the
 * returned text, because the two must agree.
 */
#include "ai/gateway.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "http_fake.hpp"

using namespace std::chrono_literals;

namespace {

// The defaults make a valid request, so a test changes only the field it is about. Without a limit
// no max_tokens is sent.
gateway::Prompt prompt(std::string model = "openai/gpt-5", std::optional<std::uint32_t> limit = std::nullopt) {
  return gateway::Prompt{.transcript = "the transcript", .system = "be brief", .model = std::move(model),
                         .api_key = "sk-test", .max_tokens = limit, .image = std::nullopt};
}

// A router on 127.0.0.1 that records the request and answers what the test
// sets: a whole body, or SSE lines sent with a gap between them.
struct FakeRouter {
  // Guards body and headers, which the server thread writes and the test reads. The reply fields
  // below are not guarded, so change them only between requests.
  std::mutex mutex;
  std::string body;
  httplib::Headers headers;
  int status = 200;
  std::string answer;
  // Sent exactly as written, so each entry needs its own line ends. While this is empty, `answer`
  // is sent instead, even to a streaming request.
  std::vector<std::string> lines;
  std::chrono::milliseconds gap{0};
  // Keeps the connection open with nothing more sent. A value above the router's idle timeout
  // makes the client give up first.
  std::chrono::milliseconds silence_at_end{0};
  // Last, so the server (and its handler threads) ends before the fields
  // the handlers read.
  test_support::HttpFake fake;

  FakeRouter() {
    fake.server.Post("/api/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        body = req.body;
        headers = req.headers;
      }
      res.status = status;
      if (lines.empty()) {
        res.set_content(answer, "application/json");
        return;
      }
      res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
        for (const auto& line : lines) {
          // A failed write means the client has gone, as after a cancel; stopping here spares the
          // remaining gaps.
          if (!sink.write(line.data(), line.size())) return false;
          std::this_thread::sleep_for(gap);
        }
        std::this_thread::sleep_for(silence_at_end);
        // Ends the chunked body. Without it the library would call this provider again and the
        // lines would be sent twice.
        sink.done();
        return true;
      });
    });
    fake.start();
  }
  // One second is well above the 20 and 50 ms gaps used between lines and well below the 2500 ms
  // silences, so only the latter time out.
  gateway::Router router() { return gateway::Router{.base_url = fake.base(), .idle_timeout = 1s}; }
  // Needs a request to have arrived, since an empty body is not JSON. Tests that expect no request
  // look at `body` instead.
  Json sent() {
    std::lock_guard<std::mutex> lock(mutex);
    return Json::parse(body);
  }
};

// chunk("Hel") gives data: {"choices":[{"delta":{"content":"Hel"}}]} and a blank line, which is
// what ends an event in SSE.
std::string chunk(const std::string& content) {
  return "data: " + Json{{"choices", Json::array({Json{{"delta", Json{{"content", content}}}}})}}.dump() + "\n\n";
}

struct Collected {
  // Kept apart rather than joined, so tests can also check how often the callback ran.
  std::vector<std::string> pieces;
  std::string joined() const {
    std::string all;
    for (const auto& p : pieces) all += p;
    return all;
  }
};

// `cancel` is taken by reference so a test can set it while the stream runs. `got` is not cleared,
// so pieces from an earlier call stay in it.
Result<gateway::SummarizeOutput> stream(FakeRouter& router, Collected& got, const std::atomic<bool>& cancel,
                                        gateway::Prompt p = prompt()) {
  return gateway::summarize_stream(router.router(), p, cancel,
                                   [&](std::string_view piece) { got.pieces.emplace_back(piece); });
}

}  // namespace

TEST(Gateway, RequestBodyPerModelAndLimit) {
  struct Case {
    const char* model;
    std::optional<std::uint32_t> limit;
    // The three Claude 5 names in the table get no temperature; Sonnet 4.5 and GPT-5 get 0.3.
    // Model names are matched by case, so "Anthropic/claude-haiku-5" is handled like any other
    // model.
    bool temperature;
    // Low effort goes with a limit that had to be raised. Haiku 5 and Sonnet 5 asked for 300 and
    // 1023 tokens get it; Sonnet 5 at 1024 and Opus 5 at 300 do not, nor does a request without a
    // limit.
    bool reasoning;
    // The max_tokens in the body, which may differ from the limit asked for: 300 for Haiku 5
    // becomes 1024, while 4096 for Sonnet 5 stays. nullopt means the field must be absent.
    std::optional<std::uint32_t> sent_limit;
  } cases[] = {
      {"anthropic/claude-haiku-5", 300, false, true, 1024},
      {"anthropic/claude-haiku-5-20260101", 300, false, true, 1024},
      {"anthropic/claude-sonnet-5", 1024, false, false, 1024},
      {"anthropic/claude-sonnet-5", 1023, false, true, 1024},
      {"anthropic/claude-sonnet-5", 4096, false, false, 4096},
      {"anthropic/claude-opus-5", 300, false, false, 300},
      {"anthropic/claude-sonnet-4.5", 300, true, false, 300},
      {"Anthropic/claude-haiku-5", 300, true, false, 300},
      {"openai/gpt-5", std::nullopt, true, false, std::nullopt},
      {"anthropic/claude-haiku-5", std::nullopt, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + (c.limit ? std::to_string(*c.limit) : "none"));
    Json body = gateway::request_body(prompt(c.model, c.limit), false);
    EXPECT_EQ(body["model"], c.model);
    EXPECT_EQ(body.contains("temperature"), c.temperature);
    // The comparison is tight enough that 0.3 held as a float and widened to double would fail.
    if (c.temperature) { EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.3); }
    EXPECT_EQ(body.contains("reasoning"), c.reasoning);
    if (c.reasoning) { EXPECT_EQ(body["reasoning"], (Json{{"effort", "low"}})); }
    EXPECT_EQ(body.contains("max_tokens"), c.sent_limit.has_value());
    if (c.sent_limit) { EXPECT_EQ(body["max_tokens"], *c.sent_limit); }
    EXPECT_FALSE(body.contains("stream"));
  }
}

TEST(Gateway, MessagesAndImageContent) {
  auto p = prompt();
  // An empty system text still sends its message, so the user message keeps index 1.
  p.system = "";
  Json plain = gateway::request_body(p, false);
  EXPECT_EQ(plain["messages"], Json::parse(R"([{"role":"system","content":""},
                                                {"role":"user","content":"the transcript"}])"));
  // An empty image counts as none and the content stays a plain string. Only a real image turns it
  // into a list of parts, text first.
  p.image = "";
  EXPECT_EQ(gateway::request_body(p, false)["messages"][1]["content"], "the transcript");
  p.image = "data:image/png;base64,AAAA";
  EXPECT_EQ(gateway::request_body(p, false)["messages"][1]["content"], Json::parse(R"([
      {"type":"text","text":"the transcript"},
      {"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}}])"));
  Json streamed = gateway::request_body(p, true);
  EXPECT_EQ(streamed["stream"], true);
  // Asks the router to report token usage in the stream, where it can come in a chunk without
  // choices.
  EXPECT_EQ(streamed["stream_options"], (Json{{"include_usage", true}}));
}

TEST(Gateway, SummarizeSendsHeadersAndReadsTheAnswer) {
  FakeRouter router;
  router.answer = R"({"choices":[{"message":{"content":"the summary"}},{"message":{"content":"ignored"}}],
                      "usage":{"total_tokens":42},"extra":true})";
  auto p = prompt();
  p.api_key = " sk-spaced";
  auto out = gateway::summarize(router.router(), p);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->to_json(), (Json{{"content", "the summary"}, {"tokens", 42}}));
  // The key is sent as given, so its leading space follows the one after "Bearer".
  EXPECT_EQ(router.headers.find("Authorization")->second, "Bearer  sk-spaced");
  EXPECT_EQ(router.headers.find("X-Title")->second, "Sonvel");
  EXPECT_EQ(router.headers.find("HTTP-Referer")->second, gateway::kReferer);
  // Some default Accept value is allowed here; only the one for event streams is ruled out.
  EXPECT_EQ(router.headers.count("Accept") == 0 || router.headers.find("Accept")->second != "text/event-stream",
            true);
  EXPECT_EQ(router.sent()["messages"][1]["content"], "the transcript");

  router.answer = R"({"choices":[{"message":{"content":""}}]})";
  out = gateway::summarize(router.router(), prompt());
  ASSERT_TRUE(out);
  // Empty content is a valid answer, and a missing usage is written as null rather than left out.
  EXPECT_EQ(out->to_json(), (Json{{"content", ""}, {"tokens", nullptr}}));
}

TEST(Gateway, UnicodeWhiteSpaceCountsAsBlankAndSendsNothing) {
  constexpr std::string_view kNoKey = "No API key set. Add your OpenRouter key in Settings.";
  constexpr std::string_view kEmpty = "Nothing to summarize \u2014 the transcript is empty.";
  struct Case {
    const char* what;
    std::string key;
    std::string transcript;
    std::string_view error;
  } cases[] = {
      {"no-break space key", "\u00A0", "the transcript", kNoKey},
      {"em space key", " \u2003\t", "the transcript", kNoKey},
      {"ideographic space key", "\u3000", "the transcript", kNoKey},
      {"no-break space transcript", "sk-test", "\u00A0\n", kEmpty},
      {"em space transcript", "sk-test", "\u2003", kEmpty},
      {"ideographic space transcript", "sk-test", "\u3000 \u3000", kEmpty},
  };
  FakeRouter router;
  // A valid answer is ready, so a blank value that slipped through would give a success instead of
  // an error.
  router.answer = R"({"choices":[{"message":{"content":"sent"}}]})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = prompt();
    p.api_key = c.key;
    p.transcript = c.transcript;
    auto whole = gateway::summarize(router.router(), p);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error(), c.error);
    std::atomic<bool> cancel{false};
    Collected got;
    auto streamed = stream(router, got, cancel, p);
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error(), c.error);
  }
  // One check is enough for all the cases, because a body stored by any of the calls would still
  // be here.
  EXPECT_TRUE(router.body.empty());
}

TEST(Gateway, ErrorTexts) {
  FakeRouter router;
  auto with = [](std::string key, std::string transcript) {
    auto p = prompt();
    p.api_key = std::move(key);
    p.transcript = std::move(transcript);
    return p;
  };
  auto error_of = [&](const gateway::Prompt& p) {
    auto out = gateway::summarize(router.router(), p);
    return out ? std::string("ok") : out.error();
  };
  // Both values are blank and the key error wins, so the key is checked first.
  EXPECT_EQ(error_of(with("   ", "")), "No API key set. Add your OpenRouter key in Settings.");
  EXPECT_EQ(error_of(with("k", " \n ")), "Nothing to summarize \u2014 the transcript is empty.");

  // A key is a header value: nothing in it may end the header or add one.
  for (std::string key : std::vector<std::string>{"sk-1\r\nX-Injected: yes", "sk-1\nX-Injected: yes", std::string("sk\0x", 4), "sk 1",
                          "sk-\xc3\xa9", "sk-\x7f"}) {
    // The keys hold CR LF, a lone LF, a NUL, an inner space, a non-ASCII letter and DEL. The NUL
    // one is built with its length, 4, as the string would otherwise end at the NUL and be just
    // "sk".
    EXPECT_EQ(error_of(with(key, "words")), "invalid API key") << key;
    std::atomic<bool> cancel{false};
    auto streamed = gateway::summarize_stream(router.router(), with(key, "words"), cancel, [](std::string_view) {});
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error(), "invalid API key");
  }
  {
    std::lock_guard<std::mutex> lock(router.mutex);
    EXPECT_TRUE(router.body.empty()) << "a request with a bad key reached the router";
  }

  router.status = 429;
  router.answer = "slow down";
  EXPECT_EQ(error_of(prompt()), "model provider error (429 Too Many Requests): slow down");
  router.status = 200;
  router.answer = R"({"choices":[]})";
  // An empty list of choices has its own text, while a null content or missing `choices` is
  // reported as a parse error.
  EXPECT_EQ(error_of(prompt()), "the model returned no content");
  router.answer = R"({"choices":[{"message":{"content":null}}]})";
  EXPECT_EQ(error_of(prompt()), "could not parse response: invalid type: null, expected a string");
  router.answer = R"({"usage":{}})";
  EXPECT_EQ(error_of(prompt()), "could not parse response: missing field `choices`");

  // Nothing is expected to listen on port 1, so the connection fails. Only the start of the text
  // is compared, as the rest depends on the cause.
  auto refused = gateway::summarize({.base_url = "http://127.0.0.1:1", .idle_timeout = 1s}, prompt());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("request failed: ")) << refused.error();
}

TEST(Gateway, KeyNeverGoesToAPlainHttpHost) {
  auto out = gateway::summarize({.base_url = "http://router.example.com", .idle_timeout = 1s}, prompt());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "model router address must use https: http://router.example.com");
}

TEST(Gateway, StreamPiecesInOrderWithoutDone) {
  FakeRouter router;
  router.lines = {": keep-alive comment\n", "event: message\n", chunk("Hel"), chunk("lo"),
                  "data: {not json}\n\n", chunk(""), chunk(" world")};
  router.gap = 20ms;
  std::atomic<bool> cancel{false};
  Collected got;
  auto out = stream(router, got, cancel);
  ASSERT_TRUE(out) << out.error();
  // Comment and event lines, broken JSON and an empty delta are all skipped without ending the
  // stream or running the callback. The body ends without [DONE], and that still counts as a
  // normal end with no note added.
  EXPECT_EQ(got.pieces, (std::vector<std::string>{"Hel", "lo", " world"}));
  EXPECT_EQ(out->content, "Hello world");
  EXPECT_FALSE(out->tokens);
  Json sent = router.sent();
  EXPECT_EQ(sent["stream"], true);
  EXPECT_EQ(router.headers.find("Accept")->second, "text/event-stream");
}

TEST(Gateway, UsageOnlyChunksSetTheTokenCount) {
  FakeRouter router;
  router.lines = {chunk("a"), "data: {\"choices\":[],\"usage\":{\"total_tokens\":7}}\n\n",
                  "data: {\"choices\":[],\"usage\":{\"total_tokens\":9}}\n\n", "data: {\"usage\":null}\n\n",
                  "data: [DONE]\n\n", chunk("after done")};
  std::atomic<bool> cancel{false};
  Collected got;
  auto out = stream(router, got, cancel);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->content, "a");
  // The last count wins, 9 over 7, and the null usage after it does not clear it. Reading stops at
  // [DONE], so the later chunk is dropped.
  EXPECT_EQ(out->tokens, 9u);
}

TEST(Gateway, RefusalAddsTheNoteOnce) {
  FakeRouter router;
  router.lines = {chunk("partial"),
                  "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"CONTENT_FILTER\"}]}\n\n",
                  "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n", "data: [DONE]\n\n"};
  std::atomic<bool> cancel{false};
  Collected got;
  auto out = stream(router, got, cancel);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->content, "partial" + std::string(gateway::kStoppedEarlyNote));
  EXPECT_EQ(out->content, got.joined());
  // One piece is the text and one is the note. The note goes through the callback too, and the
  // "stop" that follows neither removes it nor adds another.
  EXPECT_EQ(got.pieces.size(), 2u);
}

TEST(Gateway, CancelAfterThreePiecesReturnsExactlyThose) {
  FakeRouter router;
  for (int i = 0; i < 20; ++i) router.lines.push_back(chunk("p" + std::to_string(i) + " "));
  router.lines.push_back("data: {\"choices\":[{\"delta\":{},\"native_finish_reason\":\"refusal\"}]}\n\n");
  router.gap = 50ms;
  std::atomic<bool> cancel{false};
  Collected got;
  auto out = gateway::summarize_stream(router.router(), prompt(), cancel, [&](std::string_view piece) {
    got.pieces.emplace_back(piece);
    // Set inside the callback, so the fourth piece must not be delivered even if it has already
    // arrived. The refusal at the end is not reached, so no note is added.
    if (got.pieces.size() == 3) cancel = true;
  });
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->content, "p0 p1 p2 ");
  EXPECT_EQ(got.joined(), out->content);
}

TEST(Gateway, CancelledBeforeStartSendsNothing) {
  FakeRouter router;
  router.lines = {chunk("x")};
  std::atomic<bool> cancel{true};
  Collected got;
  auto out = stream(router, got, cancel);
  // A cancel is not an error: the result is a success with the text so far, here none.
  ASSERT_TRUE(out);
  EXPECT_EQ(out->content, "");
  EXPECT_TRUE(router.body.empty());
}

TEST(Gateway, StreamErrors) {
  FakeRouter router;
  // `lines` stays empty, so the streaming request gets this status with a plain body, which ends
  // up in the error text.
  router.status = 401;
  router.answer = R"({"error":"bad key"})";
  std::atomic<bool> cancel{false};
  Collected got;
  auto denied = stream(router, got, cancel);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), R"(model provider error (401 Unauthorized): {"error":"bad key"})");

  auto p = prompt();
  p.api_key = "";
  auto blank = stream(router, got, cancel, p);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "No API key set. Add your OpenRouter key in Settings.");
}

TEST(Gateway, StreamThatFallsSilentKeepsItsText) {
  FakeRouter router;
  router.lines = {chunk("kept "), chunk("text")};
  router.silence_at_end = 2500ms;
  std::atomic<bool> cancel{false};
  Collected got;
  auto out = stream(router, got, cancel);
  ASSERT_TRUE(out) << out.error();
  // Silence beyond the idle timeout, once text has arrived, ends as a success with the same note a
  // refusal gets.
  EXPECT_EQ(out->content, "kept text" + std::string(gateway::kStoppedEarlyNote));
  EXPECT_EQ(out->content, got.joined());
}

TEST(Gateway, StreamSilentFromTheStartFails) {
  FakeRouter router;
  // A comment line carries no text, so there is nothing to keep and the timeout becomes an error.
  router.lines = {": nothing yet\n"};
  router.silence_at_end = 2500ms;
  std::atomic<bool> cancel{false};
  Collected got;
  auto out = stream(router, got, cancel);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("stream read failed: ")) << out.error();
}

TEST(Gateway, RefusalReasons) {
  EXPECT_TRUE(gateway::is_refusal_reason("refusal"));
  EXPECT_TRUE(gateway::is_refusal_reason("Content_Filter"));
  EXPECT_FALSE(gateway::is_refusal_reason(""));
  EXPECT_FALSE(gateway::is_refusal_reason(std::nullopt));
  EXPECT_FALSE(gateway::is_refusal_reason("stop"));
}
