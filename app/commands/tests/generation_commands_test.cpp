// The generation commands driven by name through the dispatcher, on a data
// folder made per test, with the fake sonvel-llm and the fake on-device
// helper beside this executable and the cloud router faked on 127.0.0.1.
#include "commands/generation_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "http_fake.hpp"
#include "recording_sink.hpp"
#include "shell/app_commands.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup.hpp"
#include "storage/settings.hpp"
#include "test_dir.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Builds one server-sent event: a "data: " line with the JSON, closed by a blank line. Going
// through Json escapes the content.
std::string sse(const std::string& content) {
  return "data: " + Json{{"choices", Json::array({Json{{"delta", Json{{"content", content}}}}})}}.dump() + "\n\n";
}

// Each test runs the real commands in this process, while the router, the on-device helper and the
// local model server behind them are fakes.
class GenerationCommands : public ::testing::Test {
 protected:
  // The order matters: the router must be running before its address can be stored, and the
  // address must be stored before the app under test is set up.
  void SetUp() override {
    ::setenv("SONVEL_DATA_DIR", data.c_str(), 1);
    ::setenv("SONVEL_FAKE_LLM_LOG", (data / "llm.log").c_str(), 1);
    ::unsetenv("SONVEL_FAKE_APPLE_STATUS");

    // The presence of a "stream" key in the body decides the form of the reply. Without it one
    // JSON answer with 12 tokens goes back, otherwise a series of events.
    router.server.Post("/api/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      auto body = Json::parse(req.body);
      if (!body.contains("stream")) {
        res.set_content(R"({"choices":[{"message":{"content":"cloud says hi"}}],"usage":{"total_tokens":12}})",
                        "application/json");
        return;
      }
      // Everything is sent within one call of the provider. The number of pieces and the gap are
      // read while streaming, so a test can still change them after SetUp. A failed write means
      // the client has gone, and returning false ends the stream.
      res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
        for (int i = 0; i < pieces; ++i) {
          auto line = sse("c" + std::to_string(i) + " ");
          if (!sink.write(line.data(), line.size())) return false;
          std::this_thread::sleep_for(piece_gap);
        }
        // The last event has no choices and only the usage, which is where the 5 tokens of a
        // streamed answer come from.
        std::string usage = "data: {\"choices\":[],\"usage\":{\"total_tokens\":5}}\n\n";
        sink.write(usage.data(), usage.size());
        sink.done();
        return true;
      });
    });
    router.start();

    // The router address is a setting read at start.
    {
      // A throwaway app on the same data folder, used only to write the setting. The block ends it
      // and releases the database lock before the real app is set up.
      commands::AppContext first;
      ASSERT_TRUE(shell::setup(first));
      auto db = first.state<commands::AppState>()->db.lock();
      ASSERT_TRUE(store::set_setting(**db, commands::kRouterUrlSetting, router.base()));
    }
    fs::create_directories(data / "models");
    // The content is 7 bytes long, which is the size the status and delete tests expect.
    std::ofstream(data / "models" / "a.gguf") << "model a";

    app = std::make_unique<commands::AppContext>();
    ASSERT_TRUE(shell::setup(*app));
    // The sink is a member of the fixture, so the shared pointer gets a deleter that does nothing.
    app->set_events(std::shared_ptr<core::EventSink>(&sink, [](core::EventSink*) {}));
    dispatcher = std::make_unique<shell::Dispatcher>(*app);
    shell::register_own_commands(*dispatcher);
  }
  void TearDown() override {
    // The dispatcher works on the app and therefore has to go first.
    dispatcher.reset();
    app.reset();
    ::unsetenv("SONVEL_DATA_DIR");
  }

  shell::Answer call(const std::string& name, const Json& args) { return dispatcher->call(name, args); }
  // A failed expectation does not stop the test, so the value returned may then be the error's.
  Json ok(const std::string& name, const Json& args) {
    auto answer = call(name, args);
    EXPECT_TRUE(answer.ok) << name << ": " << answer.value.dump();
    return answer.value;
  }
  // Some commands fail with a plain message and others with an object. An object is returned as
  // its JSON text.
  std::string error(const std::string& name, const Json& args) {
    auto answer = call(name, args);
    EXPECT_FALSE(answer.ok) << name << ": " << answer.value.dump();
    return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
  }
  static Json summarize_args(const std::string& model, const std::string& key = "sk") {
    return Json{{"transcript", "the text"}, {"prompt", "sum up"}, {"model", model}, {"apiKey", key}};
  }
  Json stream_args(const std::string& id, const std::string& model, const std::string& transcript = "the text") {
    return Json{{"id", id}, {"transcript", transcript}, {"prompt", "p"}, {"model", model}, {"apiKey", "sk"}};
  }
  // Joins the deltas of one request in the order they arrived; events of other requests are passed
  // over.
  std::string deltas_of(const std::string& id) {
    std::string joined;
    for (const auto& e : sink.named("llm://delta"))
      if (e.payload["id"] == id) joined += e.payload["delta"].get<std::string>();
    return joined;
  }

  TestDir scratch{"sonvel-gen"};
  // Initialised from scratch, so it has to be declared after it.
  fs::path data = scratch.path();
  int pieces = 4;
  std::chrono::milliseconds piece_gap{5};
  test_support::HttpFake router;  // after the fields its handlers read
  test_support::RecordingSink sink;
  std::unique_ptr<commands::AppContext> app;
  // Last in the list, so even without TearDown it would be destroyed before the app.
  std::unique_ptr<shell::Dispatcher> dispatcher;
};

}  // namespace

// Only the exact lower-case prefixes "apple:" and "local:" leave the cloud route. "Apple:x" has
// the wrong case, and "local" and "apple" lack the colon, so all three go to the router. The empty
// keys show that only the cloud route needs one.
TEST_F(GenerationCommands, SummarizeRoutesByModelIdPrefix) {
  struct Case {
    std::string model;
    std::string key;
    Json answer;
  } cases[] = {
      {"apple:anything", "", Json{{"content", "echo: the text"}, {"tokens", nullptr}}},
      {"local:a.gguf", "", Json{{"content", "a.gguf: the text (max 2048, t 0.3, sys sum up)"}, {"tokens", nullptr}}},
      {"Apple:x", "sk", Json{{"content", "cloud says hi"}, {"tokens", 12}}},
      {"local", "sk", Json{{"content", "cloud says hi"}, {"tokens", 12}}},
      {"apple", "sk", Json{{"content", "cloud says hi"}, {"tokens", 12}}},
      {"openai/gpt-5", "sk", Json{{"content", "cloud says hi"}, {"tokens", 12}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ok("summarize", summarize_args(c.model, c.key)), c.answer) << c.model;

  // Nothing follows the prefix, so the name itself is refused, which is a different error from
  // that for a well-formed name with no file.
  EXPECT_EQ(error("summarize", summarize_args("local:")), "invalid model file name");
  EXPECT_EQ(error("summarize", summarize_args("openai/gpt-5", "")),
            "No API key set. Add your OpenRouter key in Settings.");
  EXPECT_EQ(error("summarize", summarize_args("local:missing.gguf")),
            "local model is not downloaded (Settings \u2192 Local AI models)");
  // The echoed text shows the limit that reached the server: 2048 when maxTokens is left out, and
  // 99 when it is given.
  auto limited = summarize_args("local:a.gguf");
  limited["maxTokens"] = 99;
  EXPECT_EQ(ok("summarize", limited)["content"], "a.gguf: the text (max 99, t 0.3, sys sum up)");
  auto wrong = summarize_args("local:a.gguf");
  // A negative number is refused while the arguments are decoded, so no model is involved.
  wrong["maxTokens"] = -1;
  EXPECT_EQ(error("summarize", wrong),
            "invalid args `maxTokens` for command `summarize`: invalid value: integer `-1`, expected u32");
}

// On each route the deltas sent as events must add up to the content of the final answer. A token
// count is known only for the cloud.
TEST_F(GenerationCommands, StreamGenerateEmitsDeltasOnEveryRoute) {
  struct Case {
    std::string id;
    std::string model;
    std::string transcript;
    Json answer;
  } cases[] = {
      {"cloud-1", "openai/gpt-5", "t", Json{{"content", "c0 c1 c2 c3 "}, {"tokens", 5}}},
      {"local-1", "local:a.gguf", "one blank two", Json{{"content", "one blank two "}, {"tokens", nullptr}}},
      {"apple-1", "apple:foundation", "hi", Json{{"content", "echo: hi"}, {"tokens", nullptr}}},
  };
  for (const auto& c : cases) {
    auto answer = ok("stream_generate", stream_args(c.id, c.model, c.transcript));
    EXPECT_EQ(answer, c.answer) << c.id;
    EXPECT_EQ(deltas_of(c.id), answer["content"]) << c.id;
  }
  // The cloud sends 4 pieces, c0 to c3, the local model sends one for each of 3 words, and the
  // on-device helper sends its whole text as 1, which makes 8 events.
  EXPECT_EQ(sink.named("llm://delta").size(), 4u + 3u + 1u);
  EXPECT_EQ(error("stream_generate", stream_args("x", "local:")), "invalid model file name");
}

TEST_F(GenerationCommands, CancelGenerateStopsTheStreamWithThePiecesSoFar) {
  // Fifty pieces 30 ms apart take about 1.5 s, so most of the stream is still to come when the
  // cancel is sent after the third.
  pieces = 50;
  piece_gap = 30ms;
  // The cancel is sent from inside the event handler, once the joined text is exactly three
  // pieces. It must therefore return without waiting for the stream that is delivering the event.
  sink.on_event = [&](const test_support::RecordingSink::Event& e) {
    if (e.payload["id"] == "req" && deltas_of("req") == "c0 c1 c2 ") {
      EXPECT_TRUE(call("cancel_generate", Json{{"id", "req"}}).ok);
    }
  };
  // The callback refers to this local promise, so the test has to wait for the answer before it
  // returns.
  std::promise<shell::Answer> done;
  ASSERT_TRUE(dispatcher->dispatch("stream_generate", stream_args("req", "openai/gpt-5"),
                                   [&](shell::Answer a) { done.set_value(std::move(a)); }));
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  auto answer = future.get();
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  // A cancelled stream is a success that holds the pieces received so far, not an error.
  EXPECT_EQ(answer.value["content"], "c0 c1 c2 ");
  // Finished: its id is gone from the registry, a late cancel is a no-op.
  EXPECT_EQ(ok("cancel_generate", Json{{"id", "req"}}), nullptr);
  // An id that was never used is accepted in the same way.
  EXPECT_EQ(ok("cancel_generate", Json{{"id", "never"}}), nullptr);
}

// SetUp clears the variable that scripts the fake helper's status, so this is the answer the fake
// gives by default.
TEST_F(GenerationCommands, AppleStatus) {
  EXPECT_EQ(ok("apple_llm_status", Json::object()), (Json{{"available", true}}));
}

TEST_F(GenerationCommands, LocalModelStatusUnloadAndDelete) {
  // A partial file with the model's base name, which deleting the model must remove as well.
  std::ofstream(data / "models" / "a.part") << "partial";
  EXPECT_EQ(ok("local_llm_status", Json{{"files", Json::array()}}), Json::array());
  // One bad name fails the whole call, even next to a good one. Two dots inside a name are
  // refused, and so is a slash.
  EXPECT_EQ(error("local_llm_status", Json{{"files", {"a.gguf", "x..y"}}}), "invalid model file name");
  EXPECT_EQ(error("local_llm_status", Json{{"files", {"a/b"}}}), "invalid model file name");
  // The generation loads the model, which is what makes "running" true below.
  ok("summarize", summarize_args("local:a.gguf"));
  EXPECT_EQ(ok("local_llm_status", Json{{"files", {"a.gguf", "none.gguf"}}}), Json::parse(R"([
      {"file":"a.gguf","present":true,"size_bytes":7,"running":true},
      {"file":"none.gguf","present":false,"size_bytes":0,"running":false}])"));

  // Unloading stops the model but leaves its file, which the last part of the test still needs.
  EXPECT_EQ(ok("unload_local_llm", Json::object()), nullptr);
  EXPECT_EQ(ok("local_llm_status", Json{{"files", {"a.gguf"}}})[0]["running"], false);

  // Deleting a model that is not there is a success with nothing to do.
  EXPECT_EQ(ok("delete_local_llm", Json{{"file", "none.gguf"}}), nullptr);
  EXPECT_EQ(error("delete_local_llm", Json{{"file", "../a.gguf"}}), "invalid model file name");
  // Loads the model again, so that the delete has to deal with one that is in use.
  ok("summarize", summarize_args("local:a.gguf"));
  EXPECT_EQ(ok("delete_local_llm", Json{{"file", "a.gguf"}}), nullptr);
  EXPECT_FALSE(fs::exists(data / "models" / "a.gguf"));
  EXPECT_FALSE(fs::exists(data / "models" / "a.part"));
  EXPECT_EQ(ok("local_llm_status", Json{{"files", {"a.gguf"}}})[0],
            Json::parse(R"({"file":"a.gguf","present":false,"size_bytes":0,"running":false})"));
}

// This command takes a full path and answers with error codes, unlike delete_local_llm, which
// takes a file name and answers with text.
TEST_F(GenerationCommands, DeleteLocalModelChecksThePath) {
  fs::create_directories(data / "elsewhere");
  std::ofstream(data / "elsewhere" / "outside.gguf") << "x";
  // The link lies in the model folder but leads out of it. It is judged by its target, so it is
  // refused like the outside file itself.
  fs::create_symlink(data / "elsewhere" / "outside.gguf", data / "models" / "link.gguf");
  // A directory inside the model folder gets the same code as a path outside it.
  fs::create_directories(data / "models" / "sub");
  struct Case {
    fs::path path;
    Json error;
  } cases[] = {
      {data / "models" / "nothing.gguf", Json{{"code", "not_found"}}},
      {data / "elsewhere" / "outside.gguf", Json{{"code", "outside_model_dir"}}},
      {data / "models" / "link.gguf", Json{{"code", "outside_model_dir"}}},
      {data / "models" / "sub", Json{{"code", "outside_model_dir"}}},
      {data / "models" / ".." / "elsewhere" / "outside.gguf", Json{{"code", "outside_model_dir"}}},
  };
  for (const auto& c : cases) {
    auto answer = call("delete_local_model", Json{{"path", c.path.string()}});
    EXPECT_FALSE(answer.ok) << c.path;
    EXPECT_EQ(answer.value, c.error) << c.path;
  }
  // The refusals must also have left the file alone, since three of the cases lead to it.
  EXPECT_TRUE(fs::exists(data / "elsewhere" / "outside.gguf"));

  // The flag is set directly, with no recording behind it. While it is true the delete is refused
  // and the file stays.
  app->state<commands::AppState>()->recording_active->store(true);
  auto busy = call("delete_local_model", Json{{"path", (data / "models" / "a.gguf").string()}});
  EXPECT_EQ(busy.value, (Json{{"code", "recording_in_progress"}}));
  EXPECT_TRUE(fs::exists(data / "models" / "a.gguf"));
  app->state<commands::AppState>()->recording_active->store(false);

  // Loads the model first, so the delete must also stop it; the status at the end checks this.
  ok("summarize", summarize_args("local:a.gguf"));
  EXPECT_EQ(ok("delete_local_model", Json{{"path", (data / "models" / "a.gguf").string()}}),
            (Json{{"freed_bytes", 7}, {"file", "a.gguf"}}));
  EXPECT_FALSE(fs::exists(data / "models" / "a.gguf"));
  EXPECT_EQ(ok("local_llm_status", Json{{"files", {"a.gguf"}}})[0]["running"], false);
}

// The transcript "hang" keeps the fake server from answering, so the request is still open when
// the unload comes.
TEST_F(GenerationCommands, UnloadDuringALocalGenerationAnswersAtOnce) {
  std::promise<shell::Answer> done;
  auto args = summarize_args("local:a.gguf");
  args["transcript"] = "hang";
  ASSERT_TRUE(dispatcher->dispatch("summarize", args, [&](shell::Answer a) { done.set_value(std::move(a)); }));
  // Wait until the generation has reached the server.
  for (int i = 0; i < 300; ++i) {
    // The log is opened afresh on each of up to 300 turns, 10 ms apart, which gives the server
    // about 3 s. Without this wait the unload could come before there is a generation to
    // interrupt.
    std::ifstream log(data / "llm.log");
    std::string text((std::istreambuf_iterator<char>(log)), {});
    if (text.find("generate") != std::string::npos) break;
    std::this_thread::sleep_for(10ms);
  }
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ok("unload_local_llm", Json::object()), nullptr);
  // The unload must not wait for the generation to finish, which here would never happen by
  // itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  auto answer = future.get();
  EXPECT_FALSE(answer.ok);
  // The interrupted request is answered too, with an error that names the unload, so its caller is
  // not left waiting.
  EXPECT_EQ(answer.value, "local model was unloaded");
}
