/*
 * Checks that a model id picks the route, that a registry hands out one cancel flag per request,
 * and that a run gives its text both as a result and as events. The run tests fill in only the
 * backend their route needs and leave the other pointers null. Cancellation travels as an atomic
 * flag that the caller owns and the run receives.
 */
#include "ai/streaming.hpp"

#include <gtest/gtest.h>

#include "recording_sink.hpp"

TEST(Streaming, RoutesByModelIdPrefix) {
  struct Case {
    // The colon is part of the prefix and case counts: "apple:" is on-device, while "apple" and
    // "Apple:x" go to the cloud.
    const char* model;
    streaming::Route route;
  } cases[] = {
      {"apple:foundation", streaming::Route::OnDevice}, {"apple:", streaming::Route::OnDevice},
      {"local:m.gguf", streaming::Route::Local},        {"local:", streaming::Route::Local},
      {"apple", streaming::Route::Cloud},               {"local", streaming::Route::Cloud},
      {"Apple:x", streaming::Route::Cloud},             {"openai/gpt-5", streaming::Route::Cloud},
      {"", streaming::Route::Cloud},
  };
  for (const auto& c : cases) EXPECT_EQ(streaming::route_for(c.model), c.route) << c.model;
}

TEST(Streaming, RegistryFlags) {
  streaming::StreamRegistry registry;
  auto first = registry.register_request("r1");
  auto second = registry.register_request("r1");  // replaces the first
  registry.cancel("r1");
  // Registering "r1" twice leaves the first caller's flag out of reach, so cancelling sets only
  // the newer one.
  EXPECT_FALSE(first->load());
  EXPECT_TRUE(second->load());
  registry.cancel("never-seen");
  registry.done("r1");
  auto third = registry.register_request("r2");
  registry.done("r2");
  registry.cancel("r2");  // finished: nothing happens
  EXPECT_FALSE(third->load());
}

TEST(Streaming, OnDeviceRouteEmitsTheWholeTextOnce) {
  test_support::RecordingSink sink;
  apple_llm::Client apple([] { return std::optional<std::filesystem::path>(FAKE_APPLE_HELPER); });
  streaming::Backends backends{.events = &sink, .llm = nullptr, .apple = &apple, .router = {}};
  std::atomic<bool> cancel{false};
  gateway::Prompt prompt{.transcript = "hello", .system = "s", .model = "apple:foundation"};
  auto out = streaming::run_stream(backends, "id-9", prompt, cancel);
  // Stops the test here on failure, since the next lines dereference the result.
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->to_json(), (Json{{"content", "echo: hello"}, {"tokens", nullptr}}));
  auto events = sink.named("llm://delta");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, (Json{{"id", "id-9"}, {"delta", "echo: hello"}}));

  cancel = true;  // set before the start: nothing is asked
  auto cancelled = streaming::run_stream(backends, "id-10", prompt, cancel);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->content, "");
  // The sink is shared by both runs, so a count still at 1 means the cancelled run emitted no
  // delta.
  EXPECT_EQ(sink.named("llm://delta").size(), 1u);
}

TEST(Streaming, LocalRouteWithEmptyFileName) {
  local_llm::LlmState llm(local_llm::Host{});
  streaming::Backends backends{.events = nullptr, .llm = &llm, .apple = nullptr, .router = {}};
  std::atomic<bool> cancel{false};
  auto out = streaming::run_stream(backends, "x", {.transcript = "t", .system = "s", .model = "local:"}, cancel);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "invalid model file name");
}
