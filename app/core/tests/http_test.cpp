/*
 * Runs the HTTP client against a fake server on this machine and checks what is sent, what reaches
 * the callbacks and how a transfer ends. Routes are registered on the fake before it starts, and
 * its base address is then used to build the URLs. A send returns one complete response, while a
 * stream hands over pieces, either with the status beside each piece or after a separate callback
 * for the head. A stream that went silent, was cancelled or was stopped by its caller still counts
 * as a result, with the cause recorded in it; a refused redirect is an error.
 */
#include "core/http.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "http_fake.hpp"

using namespace std::chrono_literals;
namespace http = core::http;

namespace {

// Sends `pieces` pieces of "pN;" with `gap` between them, then optionally
// stays silent for `silence` before ending.
void serve_pieces(test_support::HttpFake& fake, int pieces, std::chrono::milliseconds gap,
                  std::chrono::milliseconds silence = 0ms) {
  // The handler runs after this function has returned, so the counts and durations are captured by
  // value.
  fake.server.Get("/pieces", [=](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [=](size_t, httplib::DataSink& sink) {
      for (int i = 0; i < pieces; ++i) {
        std::string piece = "p" + std::to_string(i) + ";";
        // A failed write means the client is gone, and returning false ends the response without
        // sleeping through the remaining pieces.
        if (!sink.write(piece.data(), piece.size())) return false;
        std::this_thread::sleep_for(gap);
      }
      std::this_thread::sleep_for(silence);
      sink.done();
      return true;
    });
  });
}

}  // namespace

TEST(Http, SendsMethodHeadersAndBody) {
  test_support::HttpFake fake;
  fake.server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    // Joining the header value and the body in the answer lets one comparison prove that both
    // arrived.
    res.set_content(req.get_header_value("X-Test") + "|" + req.body, "text/plain");
  });
  fake.start();
  auto res = http::send({.method = "POST",
                         .url = fake.base() + "/echo",
                         .headers = {"X-Test: yes", "Content-Type: application/json"},
                         .body = "{\"a\":1}"});
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, "yes|{\"a\":1}");
}

TEST(Http, HeadersWithLineBreaksAreNeverSent) {
  test_support::HttpFake fake;
  // The handler counts on a server thread while the test reads the number, hence the atomic.
  std::atomic<int> requests{0};
  fake.server.Post("/echo", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("x", "text/plain");
  });
  fake.start();
  // The last header holds a zero byte. Its length of 8 is given explicitly because the string
  // would otherwise end at that byte, and it must be refused with the same error as a line break.
  for (std::string header : std::vector<std::string>{"Authorization: Bearer k\r\nX-Injected: 1", "X-A: b\nX-Injected: 1",
                             std::string("X-A: b\0c", 8)}) {
    auto res = http::send({.method = "POST", .url = fake.base() + "/echo", .headers = {header}, .body = "{}"});
    ASSERT_FALSE(res) << header;
    EXPECT_EQ(res.error(), "http client: a request header holds a line break");
  }
  EXPECT_EQ(requests, 0);
}

TEST(Http, StatusLines) {
  // A status without a known phrase, such as 599, gives the bare number with no trailing space.
  struct Case {
    int status;
    const char* line;
  } cases[] = {{200, "200 OK"}, {401, "401 Unauthorized"}, {429, "429 Too Many Requests"},
               {500, "500 Internal Server Error"}, {502, "502 Bad Gateway"}, {599, "599"}};
  for (const auto& c : cases) EXPECT_EQ(http::status_line(c.status), c.line);
}

TEST(Http, RedirectsAreNotFollowed) {
  test_support::HttpFake fake;
  fake.server.Get("/away", [](const httplib::Request&, httplib::Response& res) {
    // Nothing is expected to listen at this address, so following the redirect would end in a
    // connection error instead of the 302 checked below.
    res.set_redirect("http://127.0.0.1:1/elsewhere");
  });
  fake.start();
  auto res = http::send({.url = fake.base() + "/away"});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
}

TEST(Http, RefusedConnectionFails) {
  auto res = http::send({.url = "http://127.0.0.1:1/none"});
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().find("Couldn't connect"), std::string::npos) << res.error();
}

TEST(Http, LongStreamThatKeepsArrivingOutlivesTheSilenceLimit) {
  test_support::HttpFake fake;
  serve_pieces(fake, 8, 300ms);  // 2.4 s in total, never silent for 1 s
  fake.start();
  std::string got;
  // The limit applies to each quiet gap, not to the whole transfer: gaps of 300 ms stay under 1 s,
  // although the total of 2.4 s is well over it.
  auto end = http::stream({.url = fake.base() + "/pieces", .idle_timeout = 1s},
                          [&](int status, std::string_view piece) {
                            EXPECT_EQ(status, 200);
                            got.append(piece);
                            return true;
                          });
  ASSERT_TRUE(end) << end.error();
  EXPECT_FALSE(end->read_error);
  EXPECT_EQ(got, "p0;p1;p2;p3;p4;p5;p6;p7;");
}

TEST(Http, SilentStreamBreaksOffKeepingWhatArrived) {
  test_support::HttpFake fake;
  // Two quick pieces are followed by 3.5 s of silence, which is longer than the limit of 1 s.
  serve_pieces(fake, 2, 10ms, 3500ms);
  fake.start();
  std::string got;
  auto end = http::stream({.url = fake.base() + "/pieces", .idle_timeout = 1s},
                          [&](int, std::string_view piece) {
                            got.append(piece);
                            return true;
                          });
  ASSERT_TRUE(end) << end.error();
  // The break is reported inside a successful result, so the caller can keep the pieces that came
  // before it.
  ASSERT_TRUE(end->read_error);
  EXPECT_NE(end->read_error->find("no data for 1 seconds"), std::string::npos) << *end->read_error;
  EXPECT_EQ(got, "p0;p1;");
}

TEST(Http, CancelFlagStopsAStream) {
  test_support::HttpFake fake;
  // The one piece is sent at once and the server then stays silent for 3 s. The flag is raised at
  // about 300 ms, so it has to be noticed while no data arrives.
  serve_pieces(fake, 1, 10ms, 3000ms);
  fake.start();
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    cancel = true;
  });
  auto start = std::chrono::steady_clock::now();
  auto end = http::stream({.url = fake.base() + "/pieces", .cancel = &cancel},
                          [&](int, std::string_view) { return true; });
  // Joined before the first ASSERT, because a failing one returns from the test and destroying a
  // thread that is still joinable ends the program.
  canceller.join();
  ASSERT_TRUE(end) << end.error();
  EXPECT_TRUE(end->cancelled);
  // The server would end by itself after about 3 s, so finishing within 2.5 s shows that the flag
  // ended the stream.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

TEST(Http, TokenMayGoFollowsTheSharedTableOfCases) {
  std::ifstream in(TOKEN_MAY_GO_CASES);
  ASSERT_TRUE(in) << TOKEN_MAY_GO_CASES;
  auto table = core::Json::parse(in);
  // Without a minimum size, an emptied table would let the loop below pass without checking
  // anything.
  ASSERT_GT(table.at("cases").size(), 20u);
  for (const auto& c : table.at("cases")) {
    const std::string url = c.at("url");
    EXPECT_EQ(http::token_may_go(url), c.at("mayGo").get<bool>()) << url;
  }
}

TEST(Http, HeadComesFirstWithTheStatedLength) {
  test_support::HttpFake fake;
  fake.server.Get("/file", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Range-Asked", req.get_header_value("Range"));
    res.set_content("0123456789", "application/octet-stream");
  });
  fake.server.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  fake.start();
  // The handler always offers all ten bytes and the server library cuts out the range: starting at
  // 4 leaves bytes 4 to 9, so the length is 6 and the status 206. A 204 has no body, yet its head
  // must still be delivered.
  struct Case {
    const char* path;
    std::optional<std::uint64_t> range_from;
    int status;
    std::optional<std::uint64_t> length;
    std::string body;
  } cases[] = {
      {"/file", std::nullopt, 200, 10, "0123456789"},
      {"/file", 4, 206, 6, "456789"},
      {"/empty", std::nullopt, 204, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> order;
    std::optional<http::Head> head;
    std::string body;
    auto end = http::stream({.url = fake.base() + c.path, .range_from = c.range_from},
                            [&](const http::Head& h) {
                              order.push_back("head");
                              head = h;
                              return true;
                            },
                            [&](std::string_view piece) {
                              order.push_back("piece");
                              body.append(piece);
                              return true;
                            });
    ASSERT_TRUE(end) << end.error();
    ASSERT_TRUE(head);
    EXPECT_EQ(order.front(), "head");
    EXPECT_EQ(std::count(order.begin(), order.end(), "head"), 1);
    EXPECT_EQ(head->status, c.status);
    // The row without an expected length leaves the reported one unchecked.
    if (c.length) { EXPECT_EQ(head->content_length, c.length); }
    EXPECT_EQ(body, c.body);
  }
}

TEST(Http, AHeadRefusedStopsTheTransfer) {
  test_support::HttpFake fake;
  fake.server.Get("/file", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100000, 'x'), "application/octet-stream");
  });
  fake.start();
  bool piece_seen = false;
  auto end = http::stream({.url = fake.base() + "/file"}, [](const http::Head&) { return false; },
                          [&](std::string_view) {
                            piece_seen = true;
                            return true;
                          });
  // Refusing the head is the caller's choice and not a failure, so the result is a success marked
  // as stopped.
  ASSERT_TRUE(end) << end.error();
  EXPECT_TRUE(end->stopped);
  EXPECT_FALSE(piece_seen);
}

TEST(Http, RedirectsAreFollowedOnlyToHttps) {
  test_support::HttpFake target;
  int target_hits = 0;
  target.server.Get("/there", [&](const httplib::Request&, httplib::Response& res) {
    ++target_hits;
    res.set_content("moved", "text/plain");
  });
  target.start();
  test_support::HttpFake fake;
  fake.server.Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(target.base() + "/there");
  });
  fake.start();
  auto end = http::stream({.url = fake.base() + "/away", .redirects = http::Redirects::HttpsOnly},
                          [](const http::Head&) { return true; }, [](std::string_view) { return true; });
  // A redirect to plain http under this policy is an error, not a 302 handed back as in the
  // default case. The hit counter shows that the target was not even asked.
  ASSERT_FALSE(end);
  EXPECT_EQ(target_hits, 0);
}
