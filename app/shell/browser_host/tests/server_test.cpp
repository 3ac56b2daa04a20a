/*
 * Starts the browser host's server on a loopback port and checks its answers from outside, with
 * httplib for ordinary requests and raw sockets for malformed, slow or cut-off ones. The fixture
 * starts a fresh server for each of its tests, with a known token, small limits and a stand-alone
 * dispatch function whose replies come back as JSON or, for downloads, as a file. Tests that need
 * other options start a server of their own. Uploads and exports share one transfer folder, so
 * many tests end by checking what is left in it. Worker threads that still owe a reply are joined
 * before the server stops.
 */
#include "browser_host/server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include "host/launch_token.hpp"
#include "test_dir.hpp"

using browser_host::Server;
using core::Json;

namespace {

// A raw socket to the server, for requests no HTTP client would send.
struct RawClient {
  // Stays -1 or returns to it when there is no connection; the destructor then closes nothing, and
  // send_text returns false.
  int fd = -1;
  explicit RawClient(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~RawClient() {
    if (fd >= 0) ::close(fd);
  }
  // One send may take only part of the text, so the loop drops what was taken and goes on.
  // MSG_NOSIGNAL turns a write to a closed connection into a false result; without it SIGPIPE
  // would end the whole test program.
  bool send_text(std::string_view text) const {
    while (!text.empty()) {
      auto n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Everything until the server closes or `wait` passes.
  std::string receive(std::chrono::milliseconds wait = std::chrono::milliseconds(3000)) const {
    // An empty result has two meanings: the server closed without a word, or it stayed silent
    // until the time was up. A test that must know which has to look at the socket itself.
    std::string out;
    auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      // Waiting in steps of 50 ms lets the loop look at its own deadline even when nothing
      // arrives.
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      auto n = ::recv(fd, buf, sizeof buf, 0);
      // Zero is an orderly close and a negative value an error such as a reset. Both end the
      // reading and keep what came before.
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
};

// The resident memory of this process in KiB, and so of the server too, which runs inside it.
// std::stol skips the blanks after the label and stops at the unit. Without a VmRSS line the
// result is 0.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

// Members are destroyed in reverse order, so the server goes away before the transfer folder it
// writes to.
struct BrowserHost : testing::Test {
  TestDir transfers{"sonvel-transfers"};
  std::unique_ptr<Server> server;
  std::vector<std::thread> workers;

  // What an export does in the transfer folder: a batch folder of its own
  // with the file in it.
  std::string made_file(const std::string& name, const std::string& content) {
    // The name has the form of a batch id, 32 hex digits. It is fixed, so repeated exports share
    // the folder; create_directories accepts one that exists.
    auto folder = transfers / "0123456789abcdef0123456789abcdef";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name) << content;
    return (folder / name).string();
  }

  void SetUp() override {
    browser_host::Options o;
    o.token = "t0ken";
    // Short enough to wait out in a test. The tests on slow and idle connections sleep 2 s and 2.5
    // s to get past it, so raising it means raising those sleeps.
    o.head_deadline = std::chrono::milliseconds(1500);
    o.transfer_dir = transfers.path();
    // The upload tests are built on these two numbers: 1 MiB for a file and 2 MiB for a batch, so
    // two full files fill a batch exactly.
    o.max_upload = 1u << 20;
    o.max_batch = 2u << 20;
    // Only the two .html paths are known here. The pages are requested as "/" and "/copilot", so
    // the server has to turn those into asset paths before it asks.
    o.assets = [](std::string_view path) -> std::optional<host::Asset> {
      if (path == "/index.html") return host::Asset{"<p>main</p>", "text/html; charset=utf-8"};
      if (path == "/copilot.html") return host::Asset{"<p>copilot</p>", "text/html; charset=utf-8"};
      return std::nullopt;
    };
    // The return value says whether the command exists: false leads to "Command ... not found".
    // True means the reply has been given or will follow, possibly from another thread.
    o.dispatch = [this](std::string_view name, const Json& args, host::Reply reply) {
      if (name == "echo") {
        reply({true, args});
      } else if (name == "fail") {
        reply(host::error_answer("db poisoned"));
      } else if (name == "export") {
        reply({true, made_file(args.value("name", "a.pdf"), "%PDF-1.4 body")});
      } else if (name == "export_elsewhere") {
        reply({true, "/etc/hostname"});
      } else if (name == "cancelled") {
        // A null value stands for an export the user cancelled: a success without a file.
        reply({true, nullptr});
      } else if (name == "later") {
        // Async commands answer from another thread.
        workers.emplace_back([reply, args] {
          // The sleep lets dispatch return before the reply is made. That is why reply and args
          // are captured by copy; the references passed to dispatch need not live that long.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          reply({true, args.value("n", 0) + 1});
        });
      } else {
        return false;
      }
      return true;
    };
    auto s = Server::start(std::move(o));
    ASSERT_TRUE(s) << s.error().text;
    server = std::move(*s);
  }
  void TearDown() override {
    // Joined first, so that a late reply still finds a running server. One test has already called
    // stop by then, so stop must accept a second call.
    for (auto& t : workers) t.join();
    server->stop();
  }

  // Each call gives a new client and so a new connection. The 5 s read timeout also ends an event
  // stream that stays silent that long.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", server->port());
    c.set_read_timeout(5, 0);
    return c;
  }
  // Adds the right token to the given headers, so a case can pair it with a foreign Origin or
  // Host.
  httplib::Headers auth(httplib::Headers more = {}) {
    more.emplace("X-Sonvel-Token", "t0ken");
    return more;
  }
  // For calls that get as far as a command answer. A failed or unknown command also comes with
  // status 200 and says so in the "ok" field, so any other status is a test failure here.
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
  // Comparing the dumped text fixes the order of the fields as well as their values.
  EXPECT_EQ(ipc("echo", R"({"id":"m1"})").dump(), R"({"ok":true,"value":{"id":"m1"}})");
  // An empty request body reaches the command as an empty object.
  EXPECT_EQ(ipc("echo", "").dump(), R"({"ok":true,"value":{}})");
  EXPECT_EQ(ipc("fail", "{}").dump(), R"({"ok":false,"error":"db poisoned"})");
  EXPECT_EQ(ipc("later", R"({"n":41})").dump(), R"({"ok":true,"value":42})");
  // Command names are case-sensitive: dispatch knows "echo" but returns false for "Echo".
  EXPECT_EQ(ipc("Echo", "{}").dump(), R"({"ok":false,"error":"Command Echo not found"})");
  // The fixture's dispatch returns false for this name, so the answer comes from the server's own
  // host operations.
  EXPECT_EQ(ipc("host:window_hide", R"({"label":"main"})").dump(), R"({"ok":true,"value":null})");
  EXPECT_EQ(ipc("host:nothing", "{}")["error"], "Command host:nothing not found");
}

TEST_F(BrowserHost, MalformedBodyIsRefused) {
  // A body that does not parse gets status 400, unlike a command that fails, which gets 200 with
  // ok false. The repeated key is refused rather than settled in favour of one of the values.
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
      // Commands take the token only in the header: an address carrying it
      // lands in logs and histories.
      {"token in query", {}, "/ipc/echo?token=t0ken", 401},
      {"foreign origin", auth({{"Origin", "http://evil.example"}}), "/ipc/echo", 403},
      {"other port origin", auth({{"Origin", "http://127.0.0.1:1"}}), "/ipc/echo", 403},
      {"own origin", auth({{"Origin", "http://127.0.0.1:" + port}}), "/ipc/echo", 200},
      {"localhost origin", auth({{"Origin", "http://localhost:" + port}}), "/ipc/echo", 200},
      {"rebound host", auth({{"Host", "evil.example:" + port}}), "/ipc/echo", 403},
      {"host without port", auth({{"Host", "127.0.0.1"}}), "/ipc/echo", 403},
  };
  for (auto& c : cases) {
    // httplib adds its own Host header only when the caller gives none, so the Host cases really
    // send theirs.
    auto res = client().Post(c.path.c_str(), c.headers, "{}", "application/json");
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
  }
  // The event stream asks for the token just as the commands do.
  auto events = client().Get("/events");
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 401);
}

TEST_F(BrowserHost, PagesLoadWithoutTheTokenAndNoCookieCarriesIt) {
  // A page has to load before its script can send a header, so these paths answer without one, and
  // a token in the address changes nothing about the answer.
  for (std::string path : {"/", "/?token=t0ken", "/copilot"}) {
    auto res = client().Get(path.c_str());
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_NE(res->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
    EXPECT_EQ(res->get_header_value("Referrer-Policy"), "same-origin");
    EXPECT_FALSE(res->has_header("Set-Cookie")) << path;
  }
  // A cookie holding the token opens nothing.
  auto cookie = "sonvel_token_" + std::to_string(server->port()) + "=t0ken";
  auto res = client().Post("/ipc/echo", {{"Cookie", cookie}}, "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
}

TEST_F(BrowserHost, EventsReachSubscribersByLabel) {
  // Each flag is set when the first bytes of its stream arrive. The test emits nothing before all
  // three are set, since an event sent earlier could miss a subscriber.
  std::atomic<bool> main_ready{false}, copilot_ready{false};
  std::string main_stream, copilot_stream;
  // The thread outlives this call, so path and until are copied, while out and ready refer to the
  // test's own variables. The strings are read only after the threads are joined.
  auto listen = [&](std::string path, std::string& out, std::atomic<bool>& ready, std::string until) {
    return std::thread([&, path, until] {
      auto c = client();
      c.Get(path.c_str(), auth(), [&](const char* data, size_t n) {
        out.append(data, n);
        ready = true;
        // Returning false makes httplib drop the connection, so a stream ends itself as soon as
        // its last event is in.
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
    // No label is given, only the Referer of /copilot.html, and the stream must then receive what
    // is sent to "copilot".
    cl.Get("/events", auth({{"Referer", referer}}), [&](const char* data, size_t n) {
      paged_stream.append(data, n);
      paged_ready = true;
      return paged_stream.find("done") == std::string::npos;
    });
  });
  while (!main_ready || !copilot_ready || !paged_ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // "done" has to be emitted last. It goes to every label and ends the three streams, so an event
  // missing by then was not sent to that stream.
  server->emit("recording://status", Json{{"state", "recording"}, {"message", nullptr}});
  server->emit_to("copilot", "copilot://visibility", true);
  server->emit("done", nullptr);
  a.join();
  b.join();
  c.join();
  EXPECT_NE(paged_stream.find("copilot://visibility"), std::string::npos);
  EXPECT_NE(paged_stream.find("recording://status"), std::string::npos);
  // The whole frame is compared, with the blank line that ends an event and the null field kept in
  // the data.
  EXPECT_NE(main_stream.find("event: recording://status\ndata: {\"state\":\"recording\",\"message\":null}\n\n"),
            std::string::npos);
  EXPECT_EQ(main_stream.find("copilot://visibility"), std::string::npos);
  EXPECT_NE(copilot_stream.find("event: copilot://visibility\ndata: true\n\n"), std::string::npos);
}

// The stream stays quiet until stop (keep-alives come only every 15 s, the
// client gives up after 5 s of silence), so a whole answer with its proper
// end can only come from stop ending the stream; a read timeout or a cut
// connection leaves the result empty.
TEST_F(BrowserHost, StopEndsOpenEventStreams) {
  std::atomic<bool> ready{false};
  std::string received;
  // Empty until Get has returned, which separates a request that came back with an error from one
  // that never came back.
  std::optional<httplib::Result> result;
  std::thread t([&] {
    auto c = client();
    result = c.Get("/events", auth(), [&](const char* data, size_t size) {
      received.append(data, size);
      ready = true;
      return true;
    });
  });
  while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto stopped = std::chrono::steady_clock::now();
  server->stop();
  t.join();
  // The stream may end cleanly or be cut; either way it ends at the stop,
  // not when the client gives up after its 5 s of silence.
  ASSERT_TRUE(result.has_value());
  // Less than the client's 5 s read timeout, so a stream that ended only because the client gave
  // up would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(4));
  if (*result) { EXPECT_EQ((*result)->status, 200); }
  // The server opens a stream with this comment line, which is what sets ready. Nothing may follow
  // it, as no event was emitted.
  EXPECT_EQ(received, ": connected\n\n");
}

TEST(BrowserHostFiles, LocalFilesAreInertDataBehindTheToken) {
  TestDir dir;
  auto write = [&](const std::string& name, const std::string& text) { std::ofstream(dir.path() / name) << text; };
  write("page.html", "<script>parent.postMessage(1)</script>");
  write("shot.png", "png");
  // The name really contains a percent sign. Decoded twice it would become "A.png", which does not
  // exist.
  write("%41.png", "literal percent");
  browser_host::Options o;
  o.token = "t0ken";
  // The scope below compares folders for equality, so root is resolved first; a symlink in the
  // temporary path could make the same folder look different.
  auto root = std::filesystem::canonical(dir.path());
  o.file_scope = [root](const std::filesystem::path& p) { return p.parent_path() == root; };
  auto server = Server::start(std::move(o));
  ASSERT_TRUE(server) << server.error().text;
  httplib::Client c("127.0.0.1", (*server)->port());
  // File addresses carry the token in the query, which the commands refuse.
  auto url = [&](const std::string& name) { return host::file_url_path(root / name) + "?token=t0ken"; };

  auto html = c.Get(url("page.html").c_str());
  ASSERT_TRUE(html);
  EXPECT_EQ(html->status, 200);
  // Opened as a document, the HTML file could run its script. The policy blocks that, and the
  // attachment header makes the browser save the file instead of showing it. The image below gets
  // the same policy but no attachment header.
  EXPECT_EQ(html->get_header_value("Content-Security-Policy"), "default-src 'none'; sandbox");
  EXPECT_EQ(html->get_header_value("Content-Disposition"), "attachment");
  EXPECT_EQ(html->get_header_value("X-Content-Type-Options"), "nosniff");

  auto png = c.Get(url("shot.png").c_str());
  ASSERT_TRUE(png);
  EXPECT_EQ(png->body, "png");
  EXPECT_EQ(png->get_header_value("Content-Security-Policy"), "default-src 'none'; sandbox");
  EXPECT_FALSE(png->has_header("Content-Disposition"));

  // The path is decoded once: "%2541" names the file "%41", not "A".
  auto literal = c.Get(url("%41.png").c_str());
  ASSERT_TRUE(literal);
  EXPECT_EQ(literal->body, "literal percent");

  // The answers differ by reason: 404 for a missing file inside the scope, 403 for an existing
  // path outside it and for an escape that cannot be decoded.
  struct Case {
    std::string what, path;
    int status;
  } cases[] = {
      {"no token", host::file_url_path(root / "shot.png"), 401},
      {"missing", url("nothing.png"), 404},
      {"outside", host::file_url_path("/etc/hostname") + "?token=t0ken", 403},
      {"bad escape", "/__file/a%zz?token=t0ken", 403},
  };
  for (auto& cs : cases) {
    auto res = c.Get(cs.path.c_str());
    ASSERT_TRUE(res) << cs.what;
    EXPECT_EQ(res->status, cs.status) << cs.what;
  }
}

TEST_F(BrowserHost, AmbiguousHeadsAreRefused) {
  auto port = std::to_string(server->port());
  auto host = "Host: 127.0.0.1:" + port + "\r\n";
  // The first case is the control: the same head with one Host gets 200, so the 400 answers come
  // from what was added. Even two equal Host lines are refused, and so is a body whose length is
  // given in two ways.
  struct Case {
    std::string what, head;
    std::string status;
  } cases[] = {
      {"one host", "GET / HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200"},
      {"two hosts", "GET / HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n", "HTTP/1.1 400"},
      {"two equal hosts", "GET / HTTP/1.1\r\n" + host + host + "\r\n", "HTTP/1.1 400"},
      {"length and chunked",
       "POST /ipc/echo HTTP/1.1\r\n" + host +
           "X-Sonvel-Token: t0ken\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       "HTTP/1.1 400"},
      {"two lengths",
       "POST /ipc/echo HTTP/1.1\r\n" + host + "X-Sonvel-Token: t0ken\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
       "HTTP/1.1 400"},
  };
  for (auto& c : cases) {
    RawClient raw(server->port());
    ASSERT_TRUE(raw.send_text(c.head)) << c.what;
    // An answer on a connection that stays open makes this wait the full second; a refusal that
    // closes the connection returns sooner.
    auto answer = raw.receive(std::chrono::milliseconds(1000));
    EXPECT_TRUE(answer.starts_with(c.status)) << c.what << ": " << answer.substr(0, 40);
  }
}

TEST_F(BrowserHost, MillionsOfHeadersLeaveMemoryAlone) {
  // Warm up: the first connections grow the heap once.
  EXPECT_EQ(ipc("echo", "{}")["ok"], true);
  // Used only in the check that is left out under the address sanitizer, hence maybe_unused.
  [[maybe_unused]] long before = resident_kib();
  RawClient raw(server->port());
  ASSERT_GE(raw.fd, 0);
  // No blank line follows, so the head never ends and the server has to decide while headers are
  // still arriving.
  raw.send_text("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n");
  std::string batch;
  // One batch is 10,000 header lines with 100 different names. Two hundred batches would make the
  // 2 million of the message below.
  for (int i = 0; i < 10000; ++i) batch += "X-Filler-" + std::to_string(i % 100) + ": some header value\r\n";
  int sent = 0;
  for (; sent < 200; ++sent)
    if (!raw.send_text(batch)) break;  // the server hangs up once its limit is reached
  auto answer = raw.receive(std::chrono::milliseconds(1000));
  EXPECT_LT(sent, 200) << "2 million headers were all accepted";
  // The 431 answer can get lost: when a server closes with unread input, TCP may reset the
  // connection and discard what the client had not yet read. An empty answer is therefore
  // accepted, anything else must be the 431.
  if (!answer.empty()) {
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 431")) << answer.substr(0, 40);
  }
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's quarantine keeps freed memory resident
  // Growth of less than 4 MiB, measured in KiB, shows that the headers were not piled up in
  // memory.
  EXPECT_LT(resident_kib() - before, 4 * 1024);
#endif
  EXPECT_EQ(ipc("echo", "{}")["ok"], true);
}

TEST_F(BrowserHost, SlowClientsDelayNoCallAndMissTheirDeadline) {
  // RawClient closes its descriptor when destroyed, so the vector holds pointers and can grow
  // without touching the connections.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 100; ++i) {
    slow.push_back(std::make_unique<RawClient>(server->port()));
    ASSERT_TRUE(slow.back()->send_text("GET / HTTP/1.1\r\nHost: 127.0.0.1:")) << i;
  }
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ipc("echo", R"({"a":1})")["value"]["a"], 1);
  // The 100 unfinished heads are still open while this call runs, so it must not have to queue
  // behind them.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  // Past the head deadline (1.5 s here) every slow connection is closed,
  // even one that keeps trickling.
  for (int i = 0; i < 20; ++i) {
    // Twenty steps of 100 ms make 2 s. The digits extend the unfinished Host line, so the deadline
    // has to count from the start and not from the last byte. The result of the send is ignored
    // because it fails once the server has closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    slow.front()->send_text("8");
  }
  // The server closes without an answer. An empty text could also mean silence, so the loop below
  // checks that the connections are really closed.
  for (auto& c : slow) EXPECT_EQ(c->receive(std::chrono::milliseconds(2000)), "");
  int closed = 0;
  for (auto& c : slow) {
    pollfd p{c->fd, POLLIN, 0};
    char byte;
    // At the end of a stream poll reports the socket readable and recv returns 0, again and again.
    // A connection that was open but quiet would make poll return 0 and would not be counted.
    closed += ::poll(&p, 1, 0) == 1 && ::recv(c->fd, &byte, 1, MSG_DONTWAIT) == 0;
  }
  EXPECT_EQ(closed, 100);
}

TEST_F(BrowserHost, BodiesArriveWhole) {
  // Three MiB is more than the 1 MiB upload limit of the fixture, which therefore does not apply
  // to command bodies.
  std::string big = R"({"text":")" + std::string(3 * 1024 * 1024, 'x') + R"("})";
  auto answer = ipc("echo", big);
  EXPECT_EQ(answer["value"]["text"].get<std::string>().size(), 3u * 1024 * 1024);
}

TEST(BrowserHostPeers, ConnectionsWithoutTheTokenCannotCrowdOutThePage) {
  browser_host::Options o;
  o.token = "t0ken";
  o.head_deadline = std::chrono::seconds(20);  // the crowd stays while the test looks
  o.assets = [](std::string_view) { return std::optional<host::Asset>(host::Asset{"<p>main</p>", "text/html"}); };
  o.dispatch = [](std::string_view, const Json& args, host::Reply reply) {
    reply({true, args});
    return true;
  };
  auto started = Server::start(std::move(o));
  ASSERT_TRUE(started) << started.error().text;
  auto& server = **started;
  httplib::Client c("127.0.0.1", server.port());
  // Every request opens a new connection, so each one is judged against the crowd afresh.
  c.set_keep_alive(false);

  // Another local user (the same address) opens 400 connections and sends nothing whole.
  std::vector<std::unique_ptr<RawClient>> crowd;
  for (int i = 0; i < 400; ++i) {
    crowd.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_GE(crowd.back()->fd, 0) << i;
    ASSERT_TRUE(crowd.back()->send_text("GET / HTTP/1.1\r\nHost: 127.0.0.1:")) << i;
  }
  // Once the server has taken them in, a request without the token is over the bound...
  int status = 0;
  // The server accepts connections in its own time, so the test asks up to 100 times, 50 ms apart.
  // The refusal is a proper HTTP answer, hence the ASSERT on res.
  for (int i = 0; i < 100 && status != 503; ++i) {
    auto res = c.Get("/");
    ASSERT_TRUE(res);
    status = res->status;
    if (status != 503) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status, 503);
  // ...while the page's requests, which carry it, are answered.
  for (int i = 0; i < 5; ++i) {
    auto res = c.Post("/ipc/echo", {{"X-Sonvel-Token", "t0ken"}}, R"({"n":1})", "application/json");
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->status, 200) << i;
  }
  crowd.clear();
  server.stop();
}

TEST_F(BrowserHost, AConnectionThatCarriedTheTokenOutlivesTheHeadDeadline) {
  RawClient page(server->port());
  std::string request = "POST /ipc/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
                        "\r\nX-Sonvel-Token: t0ken\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  ASSERT_TRUE(page.send_text(request));
  // The receive stops after 500 ms, and the connection stays open on the client's side for the
  // second request.
  EXPECT_TRUE(page.receive(std::chrono::milliseconds(500)).starts_with("HTTP/1.1 200"));
  RawClient stranger(server->port());
  ASSERT_TRUE(stranger.send_text("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n\r\n"));
  EXPECT_TRUE(stranger.receive(std::chrono::milliseconds(500)).starts_with("HTTP/1.1 200"));
  // Idle past the head deadline (1.5 s here): the page's connection still
  // answers, the one that never carried the token was closed.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ASSERT_TRUE(page.send_text(request));
  EXPECT_TRUE(page.receive(std::chrono::milliseconds(500)).starts_with("HTTP/1.1 200"));
  // The send may fail or seem to succeed on a closed connection, so its result is ignored; the
  // empty answer is the proof.
  stranger.send_text("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n\r\n");
  EXPECT_EQ(stranger.receive(std::chrono::milliseconds(500)), "");
}

TEST_F(BrowserHost, UploadsStreamIntoAPrivateBatchFolder) {
  auto c = client();
  auto res = c.Post("/upload?name=call.vtt", auth(), "WEBVTT\n", "application/octet-stream");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  auto answer = Json::parse(res->body)["value"];
  std::filesystem::path path = answer["path"].get<std::string>();
  auto batch = answer["batch"].get<std::string>();
  // The answer names both the file and its batch. The batch is the folder's name and the key for
  // adding files and for deleting them all.
  EXPECT_EQ(path, transfers / batch / "call.vtt");
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "WEBVTT\n");
  auto mode = std::filesystem::status(path.parent_path()).permissions();
  // The mask leaves out the set-id and sticky bits. What remains must be 0700: only the owner can
  // enter the batch folder, and the same holds for the transfer folder above it.
  EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(transfers.path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // The files of a folder join the batch under their relative paths.
  res = c.Post(("/upload?batch=" + batch + "&name=notes%2F2024%2Fa.md").c_str(), auth(), "# a", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  // Each %2F in the name is decoded to a separator, and the missing folders are created inside the
  // batch.
  EXPECT_TRUE(std::filesystem::is_regular_file(transfers / batch / "notes/2024/a.md"));

  // Removing the batch after the import removes everything in it.
  res = c.Delete(("/upload/" + batch).c_str(), auth());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_FALSE(std::filesystem::exists(transfers / batch));
}

TEST_F(BrowserHost, UploadsThatMustNotLandAreRefused) {
  // The deep name has seven parts. The last batch id has the right form but was never handed out,
  // so form alone is not enough. An empty error means that the body is not compared, as the 401
  // answer is plain text and not JSON.
  struct Case {
    std::string what;
    httplib::Headers headers;
    std::string path;
    size_t bytes;
    int status;
    std::string error;
  } cases[] = {
      {"no token", {}, "/upload?name=a.vtt", 4, 401, ""},
      {"token in query", {}, "/upload?name=a.vtt&token=t0ken", 4, 401, ""},
      {"parent folder", auth(), "/upload?name=..%2Fx.vtt", 4, 400, "upload failed: not a plain relative file name"},
      {"absolute", auth(), "/upload?name=%2Fetc%2Fx.vtt", 4, 400, "upload failed: not a plain relative file name"},
      {"hidden", auth(), "/upload?name=.x", 4, 400, "upload failed: not a plain relative file name"},
      {"too deep", auth(), "/upload?name=a%2Fb%2Fc%2Fd%2Fe%2Ff%2Fg.vtt", 4, 400, "upload failed: not a plain relative file name"},
      {"no name", auth(), "/upload", 4, 400, "upload failed: not a plain relative file name"},
      {"foreign batch", auth(), "/upload?name=a.vtt&batch=..", 4, 400, "upload failed: unknown upload batch"},
      {"unknown batch", auth(), "/upload?name=a.vtt&batch=0123456789abcdef0123456789abcdee", 4, 400,
       "upload failed: unknown upload batch"},
  };
  for (const auto& c : cases) {
    auto res = client().Post(c.path.c_str(), c.headers, std::string(c.bytes, 'x'), "application/octet-stream");
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    if (!c.error.empty()) {
      EXPECT_EQ(Json::parse(res->body)["error"], c.error) << c.what;
    }
  }
  // Over the cap: answered from the head, before a byte of the body is read.
  RawClient big(server->port());
  // The length is 1,048,577 bytes, one over the limit, and no body byte is ever sent. An answer
  // can therefore only come from the head.
  ASSERT_TRUE(big.send_text("POST /upload?name=big.wav HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
                            "\r\nX-Sonvel-Token: t0ken\r\nContent-Length: " + std::to_string((1u << 20) + 1) + "\r\n\r\n"));
  auto answer = big.receive(std::chrono::milliseconds(1000));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer.substr(0, 40);
  EXPECT_NE(answer.find(R"({"ok":false,"error":"this file is larger than 1 MB"})"), std::string::npos) << answer;
  // Nothing was left behind.
  EXPECT_TRUE(std::filesystem::is_empty(transfers.path()));
}

TEST_F(BrowserHost, AnUploadCutOffOrOverTheCapLeavesNoFile) {
  auto port = std::to_string(server->port());
  {
    RawClient cut(server->port());
    // Half of the announced 100,000 bytes. The end of the block closes the socket.
    ASSERT_TRUE(cut.send_text("POST /upload?name=cut.wav HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                              "\r\nX-Sonvel-Token: t0ken\r\nContent-Length: 100000\r\n\r\n" +
                              std::string(50000, 'x')));
    // Gives the server time to take in the first half, so that the close meets an upload already
    // under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }  // closed halfway
  // A body without a length that grows past the cap is cut off as it
  // arrives: the connection ends and nothing is kept.
  RawClient chunked(server->port());
  ASSERT_TRUE(chunked.send_text("POST /upload?name=long.wav HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                "\r\nX-Sonvel-Token: t0ken\r\nTransfer-Encoding: chunked\r\n\r\n"));
  // Twenty pieces of 64 KiB make 1,310,720 bytes. Sixteen of them are exactly the 1 MiB limit, so
  // the seventeenth goes over it.
  std::string piece(64 * 1024, 'y');
  char size[16];
  // A chunk starts with its size in hex: 65,536 gives "10000".
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  for (int i = 0; i < 20; ++i) {
    if (!chunked.send_text(size + piece + "\r\n")) break;
  }
  // No closing zero chunk was sent, so the body never ended by itself. The connection is cut
  // without an answer.
  EXPECT_EQ(chunked.receive(std::chrono::milliseconds(1000)), "");
  bool empty = false;
  // The server notices a lost connection and removes the file in its own time, so the folder is
  // looked at for up to 2.5 s. Folders may remain, files may not.
  for (int i = 0; i < 50 && !empty; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    empty = true;
    for (auto& entry : std::filesystem::recursive_directory_iterator(transfers.path()))
      empty = empty && entry.is_directory();
  }
  EXPECT_TRUE(empty) << "a partial upload stayed behind";
}

TEST_F(BrowserHost, TwoUploadsAtOnceEachArriveWhole) {
  // Each file is below the 1 MiB limit. Different lengths would show bytes that ended up in the
  // wrong file.
  std::string a(600 * 1024, 'a'), b(700 * 1024, 'b');
  std::string body_a, body_b;
  // Runs on two threads, so it makes no checks itself. A failure leaves out empty, which the main
  // thread reports after the join.
  auto send = [this](const std::string& name, const std::string& bytes, std::string& out) {
    auto res = client().Post(("/upload?name=" + name).c_str(), auth(), bytes, "application/octet-stream");
    if (res && res->status == 200) out = res->body;
  };
  std::thread ta([&] { send("a.wav", a, body_a); });
  std::thread tb([&] { send("b.wav", b, body_b); });
  ta.join();
  tb.join();
  ASSERT_FALSE(body_a.empty());
  ASSERT_FALSE(body_b.empty());
  auto pa = Json::parse(body_a)["value"], pb = Json::parse(body_b)["value"];
  EXPECT_NE(pa["batch"], pb["batch"]);
  EXPECT_EQ(std::filesystem::file_size(pa["path"].get<std::string>()), a.size());
  EXPECT_EQ(std::filesystem::file_size(pb["path"].get<std::string>()), b.size());
}

TEST_F(BrowserHost, AFolderUploadStopsAtTheFolderScanBound) {
  auto c = client();
  // The 500 requests share one connection instead of opening one each. Without TCP_NODELAY, small
  // writes could wait for delayed acknowledgements and add up to a long test.
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  std::string batch;
  for (int i = 0; i < 500; ++i) {
    // The first request names no batch and gets a new one; the later ones send that id back and so
    // fill the same folder.
    auto path = "/upload?name=Calls%2F" + std::to_string(i) + ".txt" + (batch.empty() ? "" : "&batch=" + batch);
    auto res = c.Post(path.c_str(), auth(), "x", "text/plain");
    ASSERT_TRUE(res) << i;
    ASSERT_EQ(res->status, 200) << i << " " << res->body;
    batch = Json::parse(res->body)["value"]["batch"].get<std::string>();
  }
  // Files are numbered from 0, so 500.txt is the 501st and the first one over the bound.
  auto res = c.Post(("/upload?name=Calls%2F500.txt&batch=" + batch).c_str(), auth(), "x", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(Json::parse(res->body)["error"], "upload failed: one import takes at most 500 files");
  EXPECT_FALSE(std::filesystem::exists(transfers / batch / "Calls/500.txt"));
  // Another import starts a batch of its own.
  res = c.Post("/upload?name=next.txt", auth(), "x", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(BrowserHost, DownloadsComeAsAttachmentsAndLeaveTheTransferFolder) {
  auto res = client().Post("/download/export", auth(), R"({"name":"Pricing call.pdf"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "%PDF-1.4 body");
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/pdf");
  // The client decodes header values; the raw answer carries the encoded name.
  EXPECT_EQ(res->get_header_value("Content-Disposition"),
            "attachment; filename=\"Pricing call.pdf\"; filename*=UTF-8''Pricing call.pdf");
  RawClient raw(server->port());
  // The é is two bytes in UTF-8, C3 A9. The plain filename replaces each byte with an underscore,
  // giving "Caf__", while filename* keeps both as %C3%A9 and writes the space as %20.
  std::string body = R"({"name":"Caf\u00e9 notes.pdf"})";
  ASSERT_TRUE(raw.send_text("POST /download/export HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
                            "\r\nX-Sonvel-Token: t0ken\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body));
  EXPECT_NE(raw.receive(std::chrono::milliseconds(500))
                .find("Content-Disposition: attachment; filename=\"Caf__ notes.pdf\"; filename*=UTF-8''Caf%C3%A9%20notes.pdf"),
            std::string::npos);
  // Both exports have been sent, and their files and the batch folder around them are gone.
  EXPECT_TRUE(std::filesystem::is_empty(transfers.path()));

  // A failed build, a cancel, a file elsewhere or no token: no file.
  struct Case {
    // A command that yields no file answers like a call under /ipc/, with status 200 and JSON. The
    // page can tell the two apart by the missing Content-Disposition header.
    std::string what, path;
    httplib::Headers headers;
    int status;
    std::string body;
  } cases[] = {
      {"failed", "/download/fail", auth(), 200, R"({"ok":false,"error":"db poisoned"})"},
      {"cancelled", "/download/cancelled", auth(), 200, R"({"ok":true,"value":null})"},
      {"elsewhere", "/download/export_elsewhere", auth(), 200,
       R"({"ok":false,"error":"download failed: the file is not in the transfer folder"})"},
      {"no token", "/download/export", {}, 401, "missing or wrong token"},
  };
  for (const auto& c : cases) {
    auto r = client().Post(c.path.c_str(), c.headers, "{}", "application/json");
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    EXPECT_EQ(r->body, c.body) << c.what;
    EXPECT_FALSE(r->has_header("Content-Disposition")) << c.what;
  }
}

TEST(BrowserHostPort, APortInUseIsRefusedNotShared) {
  browser_host::Options first;
  auto a = Server::start(first);
  ASSERT_TRUE(a) << a.error().text;
  browser_host::Options second;
  // The port the first server really got, so the clash does not depend on a fixed number being
  // free.
  second.port = (*a)->port();
  auto b = Server::start(second);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind, browser_host::StartError::Kind::kPortInUse);
  EXPECT_EQ(b.error().text, "port " + std::to_string((*a)->port()) + " on 127.0.0.1 is in use");
  // Once the first has stopped, the port can be taken again at once.
  int port = (*a)->port();
  (*a)->stop();
  second.port = port;
  // Needs stop to have released the listening socket by the time it returns.
  auto c = Server::start(second);
  EXPECT_TRUE(c) << c.error().text;
}

TEST_F(BrowserHost, TheProofAnswersTheNonceWithoutTheToken) {
  // 64 characters, all lower-case hex digits. The cases below are refused for being too short,
  // missing or in upper case.
  auto nonce = std::string(32, '0') + "0123456789abcdef0123456789abcdef";
  auto res = client().Get(("/proof?nonce=" + nonce).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The proof is computed from token and nonce, so a caller who knows the token can compute it too
  // and compare, without sending the token.
  EXPECT_EQ(Json::parse(res->body), (Json{{"ok", true}, {"value", host::token_proof("t0ken", nonce)}}));
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");

  struct Case {
    std::string what, path;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"short nonce", "/proof?nonce=abc", {}, 400},
      {"no nonce", "/proof", {}, 400},
      {"upper case", "/proof?nonce=" + std::string(32, 'A'), {}, 400},
      {"foreign origin", "/proof?nonce=" + nonce, {{"Origin", "http://evil.example"}}, 403},
  };
  for (const auto& c : cases) {
    auto r = client().Get(c.path.c_str(), c.headers);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
  }
  // Only the method differs from the accepted request, so the answer is 405.
  auto posted = client().Post(("/proof?nonce=" + nonce).c_str(), "", "text/plain");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 405);
}

TEST_F(BrowserHost, AnOversizedHeadGetsOurOwnAnswer) {
  auto host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
  // Three ways to exceed the limit: one long header value, a long request line, and a thousand
  // short headers behind a 2,000-byte one. The third carries the right token, which does not lift
  // the limit.
  const std::string heads[] = {
      "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(40000, 'a') + "\r\n\r\n",
      "GET /?q=" + std::string(40000, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
      "POST /ipc/echo HTTP/1.1\r\n" + host + "X-Sonvel-Token: t0ken\r\nContent-Length: 2\r\n" +
          std::string(2000, 'x').insert(0, "X-A: ") + "\r\n" + [] {
            std::string many;
            for (int i = 0; i < 1000; ++i) many += "X-Filler-" + std::to_string(i) + ": some header value\r\n";
            return many;
          }() + "\r\n{}",
  };
  for (const auto& head : heads) {
    RawClient raw(server->port());
    ASSERT_TRUE(raw.send_text(head));
    auto answer = raw.receive(std::chrono::milliseconds(1000));
    auto line = answer.substr(0, 40);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 431")) << line;
    // These headers are set by the server's own refusal, so they show that the answer did not come
    // from the HTTP library's default.
    EXPECT_NE(answer.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << line;
    EXPECT_NE(answer.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << line;
    EXPECT_NE(answer.find("Cache-Control: no-store\r\n"), std::string::npos) << line;
  }
  EXPECT_EQ(ipc("echo", "{}")["ok"], true);
}

TEST_F(BrowserHost, UploadNamesWithControlCharactersAreRefused) {
  // Besides CR, LF, tab, DEL and escape there is %C2%85, which is U+0085, a control character of
  // two bytes in UTF-8. The last name has its control character after a folder part.
  for (std::string name : {"a%0D%0Ab.vtt", "a%0Ab.vtt", "a%09b.vtt", "a%7Fb.vtt", "a%C2%85b.vtt", "dir%2Fa%1Bb.vtt"}) {
    auto res = client().Post(("/upload?name=" + name).c_str(), auth(), "x", "application/octet-stream");
    ASSERT_TRUE(res) << name;
    EXPECT_EQ(res->status, 400) << name;
    EXPECT_EQ(Json::parse(res->body)["error"], "upload failed: the file name holds a control character") << name;
  }
  // Other characters outside ASCII are names like any other.
  auto res = client().Post("/upload?name=r%C3%A9union%20%E2%80%94%20notes.vtt", auth(), "x", "application/octet-stream");
  // The dash is E2 80 94 in UTF-8. Its last two bytes have values in the range of the control
  // characters U+0080 to U+009F, so the check must look at decoded characters and not at bytes.
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
}

TEST_F(BrowserHost, OneBatchStaysWithinItsTotal) {
  auto c = client();
  // Exactly the limit for one file, which is still accepted. Two of them reach the batch total of
  // 2 MiB, also accepted, and after that a single byte is too much.
  std::string file(1u << 20, 'a');
  auto res = c.Post("/upload?name=one.wav", auth(), file, "application/octet-stream");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  auto batch = Json::parse(res->body)["value"]["batch"].get<std::string>();
  res = c.Post(("/upload?name=two.wav&batch=" + batch).c_str(), auth(), file, "application/octet-stream");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  // Told by its length: answered from the head.
  res = c.Post(("/upload?name=three.wav&batch=" + batch).c_str(), auth(), "x", "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(Json::parse(res->body)["error"], "upload failed: one import takes at most 2 MB");
  // Without a length: cut off as it arrives, and nothing is kept.
  RawClient chunked(server->port());
  ASSERT_TRUE(chunked.send_text("POST /upload?name=four.wav&batch=" + batch + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(server->port()) +
                                "\r\nX-Sonvel-Token: t0ken\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nxxxx\r\n"));
  auto answer = chunked.receive(std::chrono::milliseconds(1000));
  // The connection may be cut without any answer, so the test only rules out a success.
  EXPECT_FALSE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 40);
  EXPECT_FALSE(std::filesystem::exists(transfers / batch / "four.wav"));
  // Another import has a total of its own.
  res = c.Post("/upload?name=next.wav", auth(), file, "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
}

TEST(BrowserHostSpace, UploadsLeaveTheKeptFreeSpace) {
  TestDir transfers{"sonvel-transfers"};
  browser_host::Options o;
  o.token = "t0ken";
  o.transfer_dir = transfers.path();
  // 2^50 bytes divided by 2^30 gives the 1048576 GB in the message below.
  o.keep_free = std::uint64_t{1} << 50;  // more than any disk here has
  auto server = Server::start(std::move(o));
  ASSERT_TRUE(server) << server.error().text;
  httplib::Client c("127.0.0.1", (*server)->port());
  auto res = c.Post("/upload?name=a.wav", {{"X-Sonvel-Token", "t0ken"}}, "xx", "application/octet-stream");
  ASSERT_TRUE(res);
  // The two-byte file is far below any size limit, so the 507 can only come from the free space.
  EXPECT_EQ(res->status, 507);
  EXPECT_EQ(Json::parse(res->body)["error"], "upload failed: the disk would have less than 1048576 GB free");
  EXPECT_TRUE(std::filesystem::is_empty(transfers.path()));
}
