#include "browser_host/server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

using browser_host::Server;
using core::Json;

namespace {

struct BrowserHost : testing::Test {
  std::unique_ptr<Server> server;
  std::vector<std::thread> workers;

  void SetUp() override {
    browser_host::Options o;
    o.token = "t0ken";
    o.assets = [](std::string_view path) -> std::optional<host::Asset> {
      if (path == "/index.html") return host::Asset{"<p>main</p>", "text/html; charset=utf-8"};
      if (path == "/copilot.html") return host::Asset{"<p>copilot</p>", "text/html; charset=utf-8"};
      return std::nullopt;
    };
    o.dispatch = [this](std::string_view name, const Json& args, host::Reply reply) {
      if (name == "echo") {
        reply({true, args});
      } else if (name == "fail") {
        reply(host::error_answer("db poisoned"));
      } else if (name == "later") {
        // Async commands answer from another thread.
        workers.emplace_back([reply, args] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          reply({true, args.value("n", 0) + 1});
        });
      } else {
        return false;
      }
      return true;
    };
    auto s = Server::start(std::move(o));
    ASSERT_TRUE(s) << s.error();
    server = std::move(*s);
  }
  void TearDown() override {
    for (auto& t : workers) t.join();
    server->stop();
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", server->port());
    c.set_read_timeout(5, 0);
    return c;
  }
  httplib::Headers auth(httplib::Headers more = {}) {
    more.emplace("X-Sonvel-Token", "t0ken");
    return more;
  }
  Json ipc(const std::string& cmd, const std::string& body) {
    auto res = client().Post(("/ipc/" + cmd).c_str(), auth(), body, "application/json");
    EXPECT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    return Json::parse(res->body);
  }
};

}  // namespace

TEST_F(BrowserHost, AddressCarriesPortAndToken) {
  EXPECT_EQ(server->address(), "http://127.0.0.1:" + std::to_string(server->port()) + "/?token=t0ken");
  EXPECT_GT(server->port(), 0);
}

TEST_F(BrowserHost, CommandsRoundTrip) {
  EXPECT_EQ(ipc("echo", R"({"id":"m1"})").dump(), R"({"ok":true,"value":{"id":"m1"}})");
  EXPECT_EQ(ipc("echo", "").dump(), R"({"ok":true,"value":{}})");
  EXPECT_EQ(ipc("fail", "{}").dump(), R"({"ok":false,"error":"db poisoned"})");
  EXPECT_EQ(ipc("later", R"({"n":41})").dump(), R"({"ok":true,"value":42})");
  EXPECT_EQ(ipc("Echo", "{}").dump(), R"({"ok":false,"error":"Command Echo not found"})");
  EXPECT_EQ(ipc("host:window_hide", R"({"label":"main"})").dump(), R"({"ok":true,"value":null})");
  EXPECT_EQ(ipc("host:nothing", "{}")["error"], "Command host:nothing not found");
}

TEST_F(BrowserHost, MalformedBodyIsRefused) {
  auto res = client().Post("/ipc/echo", auth(), R"({"a":1,"a":2})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(Json::parse(res->body)["error"], "invalid request body: duplicate field `a`");
}

TEST_F(BrowserHost, RequestsWithoutTheTokenOrFromElsewhereAreRefused) {
  auto port = std::to_string(server->port());
  struct Case {
    std::string what;
    httplib::Headers headers;
    std::string path;
    int status;
  } cases[] = {
      {"no token", {}, "/ipc/echo", 401},
      {"wrong token", {{"X-Sonvel-Token", "t0kem"}}, "/ipc/echo", 401},
      {"token in query", {}, "/ipc/echo?token=t0ken", 200},
      {"foreign origin", auth({{"Origin", "http://evil.example"}}), "/ipc/echo", 403},
      {"other port origin", auth({{"Origin", "http://127.0.0.1:1"}}), "/ipc/echo", 403},
      {"own origin", auth({{"Origin", "http://127.0.0.1:" + port}}), "/ipc/echo", 200},
      {"localhost origin", auth({{"Origin", "http://localhost:" + port}}), "/ipc/echo", 200},
      {"rebound host", auth({{"Host", "evil.example:" + port}}), "/ipc/echo", 403},
      {"host without port", auth({{"Host", "127.0.0.1"}}), "/ipc/echo", 403},
  };
  for (auto& c : cases) {
    auto res = client().Post(c.path.c_str(), c.headers, "{}", "application/json");
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
  }
  auto page = client().Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 401);
  auto events = client().Get("/events");
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 401);
}

TEST_F(BrowserHost, PagesLoadWithTheTokenAndSetACookieForTheirAssets) {
  auto res = client().Get("/?token=t0ken");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "<p>main</p>");
  EXPECT_NE(res->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(res->get_header_value("Referrer-Policy"), "same-origin");
  auto cookie = res->get_header_value("Set-Cookie");
  auto name = "sonvel_token_" + std::to_string(server->port()) + "=t0ken";
  EXPECT_TRUE(cookie.starts_with(name)) << cookie;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);

  auto copilot = client().Get("/copilot", {{"Cookie", "a=b; " + name}});
  ASSERT_TRUE(copilot);
  EXPECT_EQ(copilot->body, "<p>copilot</p>");
  auto wrong = client().Get("/copilot", {{"Cookie", "sonvel_token_" + std::to_string(server->port()) + "=x"}});
  EXPECT_EQ(wrong->status, 401);
}

TEST_F(BrowserHost, EventsReachSubscribersByLabel) {
  std::atomic<bool> main_ready{false}, copilot_ready{false};
  std::string main_stream, copilot_stream;
  auto listen = [&](std::string path, std::string& out, std::atomic<bool>& ready, std::string until) {
    return std::thread([&, path, until] {
      auto c = client();
      c.Get(path.c_str(), auth(), [&](const char* data, size_t n) {
        out.append(data, n);
        ready = true;
        return out.find(until) == std::string::npos;
      });
    });
  };
  auto a = listen("/events?label=main", main_stream, main_ready, "done");
  auto b = listen("/events?label=copilot", copilot_stream, copilot_ready, "done");
  // A page that gives no label is known by its address.
  std::atomic<bool> paged_ready{false};
  std::string paged_stream;
  auto c = std::thread([&] {
    auto cl = client();
    auto referer = "http://127.0.0.1:" + std::to_string(server->port()) + "/copilot.html";
    cl.Get("/events", auth({{"Referer", referer}}), [&](const char* data, size_t n) {
      paged_stream.append(data, n);
      paged_ready = true;
      return paged_stream.find("done") == std::string::npos;
    });
  });
  while (!main_ready || !copilot_ready || !paged_ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  server->emit("recording://status", Json{{"state", "recording"}, {"message", nullptr}});
  server->emit_to("copilot", "copilot://visibility", true);
  server->emit("done", nullptr);
  a.join();
  b.join();
  c.join();
  EXPECT_NE(paged_stream.find("copilot://visibility"), std::string::npos);
  EXPECT_NE(paged_stream.find("recording://status"), std::string::npos);
  EXPECT_NE(main_stream.find("event: recording://status\ndata: {\"state\":\"recording\",\"message\":null}\n\n"),
            std::string::npos);
  EXPECT_EQ(main_stream.find("copilot://visibility"), std::string::npos);
  EXPECT_NE(copilot_stream.find("event: copilot://visibility\ndata: true\n\n"), std::string::npos);
}

TEST_F(BrowserHost, StopEndsOpenEventStreams) {
  std::atomic<bool> ready{false};
  std::thread t([&] {
    auto c = client();
    c.Get("/events", auth(), [&](const char*, size_t) {
      ready = true;
      return true;
    });
  });
  while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  server->stop();
  t.join();
}
