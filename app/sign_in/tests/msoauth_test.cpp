// The sign-in listener driven by raw sockets, and the token request against a
// fake endpoint on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <thread>
#include <variant>

#include "sign_in/msoauth.hpp"
#include "http_fake.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using msoauth::OauthState;

// Measured on steady_clock, so a change of the computer's wall time does not disturb the time
// bounds in the tests.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A client connection to 127.0.0.1:port; invalid when refused.
msoauth::Socket connect_to(std::uint16_t port) {
  msoauth::Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connection closes the descriptor, which makes the Socket test as false; tests use
  // that to tell whether a port is still listened on.
  if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) s.close();
  return s;
}

// A listening socket on [::1] at `port` (0: any), or the errno of the bind.
std::variant<msoauth::Socket, int> listen_ipv6(std::uint16_t port) {
  msoauth::Socket s(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) return errno;
  // With IPV6_V6ONLY the socket claims the port for IPv6 alone, so an IPv4 listener at the same
  // number does not cause EADDRINUSE here.
  int one = 1;
  ::setsockopt(s.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(port);
  addr.sin6_addr = in6addr_loopback;
  // errno is copied into the answer before s is destroyed, so closing the descriptor cannot change
  // the reported error.
  if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s.fd(), 4) != 0) return errno;
  return s;
}

// Asks the kernel for the bound port, which is how a port chosen by a bind to 0 becomes known. The
// address buffer is an IPv6 one, so pass sockets from listen_ipv6.
std::uint16_t port_of(const msoauth::Socket& s) {
  sockaddr_in6 addr{};
  socklen_t length = sizeof addr;
  ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&addr), &length);
  return ntohs(addr.sin6_port);
}

msoauth::Socket connect_ipv6(std::uint16_t port) {
  msoauth::Socket s(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(port);
  addr.sin6_addr = in6addr_loopback;
  if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) s.close();
  return s;
}

// Tries a real bind to a port of the kernel's choice; the temporary socket closes again at the end
// of the expression.
bool has_ipv6_loopback() { return std::holds_alternative<msoauth::Socket>(listen_ipv6(0)); }

// send may take just part of the text, so the loop drops what was taken and goes on. MSG_NOSIGNAL
// turns a connection closed by the server into a false result instead of a SIGPIPE that would end
// the test program.
bool send_text(const msoauth::Socket& s, std::string_view text) {
  while (!text.empty()) {
    ssize_t sent = ::send(s.fd(), text.data(), text.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Everything until the server closes (or resets) the connection.
std::string read_to_end(const msoauth::Socket& s) {
  // A server that does not close would block recv forever; after 10 seconds without data it fails
  // instead and the text so far is returned. Tests that expect a drop therefore also check the
  // elapsed time.
  timeval limit{10, 0};
  ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string out;
  char buffer[4096];
  while (true) {
    ssize_t got = ::recv(s.fd(), buffer, sizeof buffer, 0);
    if (got <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string request(std::uint16_t port, std::string_view text) {
  auto s = connect_to(port);
  EXPECT_TRUE(s);
  // The result of the send is not checked here: a failed send shows in the answer that the caller
  // compares.
  send_text(s, text);
  return read_to_end(s);
}

std::string request_ipv6(std::uint16_t port, std::string_view text) {
  auto s = connect_ipv6(port);
  EXPECT_TRUE(s);
  send_text(s, text);
  return read_to_end(s);
}

std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

class Listener : public ::testing::Test {
 protected:
  // A failed listen is reported as a test failure and answered as 0, which is why tests compare
  // the port with 0.
  std::uint16_t listen(std::optional<std::uint16_t> preference = std::nullopt) {
    auto port = msoauth::oauth_loopback_listen(preference, state);
    EXPECT_TRUE(port) << port.error();
    return port.value_or(0);
  }
  std::future<Result<std::string>> wait_async(std::optional<std::string> expected_state = std::nullopt) {
    // std::launch::async forces a thread of its own; a deferred call would not start until get().
    // The expected state is copied into the lambda, while `state` is reached through the fixture,
    // which outlives the futures held by the test bodies.
    return std::async(std::launch::async,
                      [this, expected_state] { return msoauth::oauth_loopback_wait(expected_state, state); });
  }
  static std::string result_of(std::future<Result<std::string>>& wait) {
    // Bounds the check, not the wait itself: the future's destructor still blocks until the thread
    // has ended.
    if (wait.wait_for(15s) != std::future_status::ready) return "<still waiting>";
    // get() empties the future, so call this once per wait after it has finished.
    auto r = wait.get();
    return r ? "ok: " + *r : "error: " + r.error();
  }

  // Shared by listen, wait and cancel, which find the same listener through it. Tests that shorten
  // a limit do so before they listen.
  OauthState state;
};

// Pins the sizes in bytes. The page's 412 appears again in the Content-Length below, so a changed
// page needs both numbers changed.
TEST(LoopbackPage, IsTheFixedAnswerBytes) {
  EXPECT_EQ(msoauth::kLoopbackPage.size(), 412u);
  EXPECT_EQ(msoauth::kNotFoundResponse.size(), 64u);
  EXPECT_TRUE(msoauth::success_response().starts_with(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 412\r\n"
      "Connection: close\r\n\r\n<!doctype html>"));
  for (std::string_view part : {"<title>Sonvel</title>", "You're connected", "Return to Sonvel \xE2\x80\x94 you can close this tab.",
                                "#faf9f6", "#1c1917", "#57534e", "1.4rem"})
    EXPECT_NE(msoauth::kLoopbackPage.find(part), std::string_view::npos) << part;
}

TEST(RequestLine, QueryAndRedirectTest) {
  struct Case {
    std::string line;
    std::string query;
    bool redirect;
  };
  // The query runs from the first question mark to the next one or to white space:
  // "/?code=1?more=2" gives "code=1". The method is not looked at, and leading blanks or a tab
  // between the parts are accepted. A redirect needs a parameter named exactly code or error with
  // an equals sign, so "mycode=1" and a bare "code" do not count.
  const Case cases[] = {
      {"GET /?code=a%2Fb&state=s%3D1 HTTP/1.1\r\n", "code=a%2Fb&state=s%3D1", true},
      {"GET /cb?state=s&code=x HTTP/1.1\r\n", "state=s&code=x", true},
      {"GET /?error=access_denied&error_description=No+way&state=s HTTP/1.1\r\n",
       "error=access_denied&error_description=No+way&state=s", true},
      {"GET /?code=1?more=2 HTTP/1.1\r\n", "code=1", true},
      {"GET /?mycode=1&state=s HTTP/1.1\r\n", "mycode=1&state=s", false},
      {"GET /?code&state=s HTTP/1.1\r\n", "code&state=s", false},
      {"GET /favicon.ico HTTP/1.1\r\n", "", false},
      {"GET\r\n", "", false},
      {"", "", false},
      {"  POST\t/x?code=9  HTTP/1.0", "code=9", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(msoauth::query_of_request_line(c.line), c.query) << c.line;
    // Takes the expected query rather than the one just computed, so a fault in one function does
    // not hide or cause a failure in the other.
    EXPECT_EQ(msoauth::is_redirect_query(c.query), c.redirect) << c.line;
  }
}

TEST(RequestLine, StateAsAPageReadsIt) {
  struct Case {
    std::string query;
    std::optional<std::string> state;
  };
  // Names and values are both decoded: "%73tate" is state, "+" is a space and "%2B" a plus. The
  // first of two states counts, and a malformed escape such as "%zz" stays as written.
  const Case cases[] = {
      {"code=1&state=abc", "abc"},
      {"state=a%2Bb%3D&code=1", "a+b="},
      {"state=a+b", "a b"},
      {"%73tate=x&code=1", "x"},
      {"state=first&state=second", "first"},
      {"state&code=1", ""},
      {"state=&code=1", ""},
      {"mystate=x&code=1", std::nullopt},
      {"code=1", std::nullopt},
      {"", std::nullopt},
      {"state=%zz%4", "%zz%4"},
  };
  for (const auto& c : cases) EXPECT_EQ(msoauth::state_of_query(c.query), c.state) << c.query;
}

// The forged queries include "St4te", a mere beginning of the expected "St4te_-x", so a comparison
// of prefixes would fail here.
TEST_F(Listener, ARedirectWithAnotherStateGets400AndTheRealOneStillEnds) {
  auto port = listen();
  auto wait = wait_async("St4te_-x");
  // Another user of this computer cannot end the sign-in: neither with a
  // code of its own nor with an error, with a wrong state or none.
  for (std::string_view forged : {"/?code=evil&state=guess", "/?code=evil", "/?error=access_denied&state=St4te",
                                  "/?error=access_denied&error_description=Call+0800"}) {
    EXPECT_EQ(request(port, get(forged)), msoauth::kBadRequestResponse) << forged;
  }
  // A request that is no redirect gets the 404 whatever state is expected; the 400 is for
  // redirects whose state does not match.
  EXPECT_EQ(request(port, get("/favicon.ico")), msoauth::kNotFoundResponse);
  // The wait is still running, so none of the requests so far has ended it.
  EXPECT_EQ(wait.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(request(port, get("/?code=real&state=St4te_-x")), msoauth::success_response());
  EXPECT_EQ(result_of(wait), "ok: code=real&state=St4te_-x");
}

TEST_F(Listener, TheIpv6LoopbackAtThePortIsOursSoNoOneElseGetsTheRedirect) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "this computer has no IPv6 loopback";
  auto port = listen();
  // Another user would listen on [::1] at the same port, where a browser
  // tries "localhost" first.
  auto foreign = listen_ipv6(port);
  // std::get below throws on the wrong alternative, so the test stops here if the bind
  // unexpectedly succeeded.
  ASSERT_TRUE(std::holds_alternative<int>(foreign));
  EXPECT_EQ(std::get<int>(foreign), EADDRINUSE);
  // The wait must also accept connections on the IPv6 socket, not merely hold the port: the
  // redirect below arrives over [::1].
  auto wait = wait_async("s");
  EXPECT_EQ(request_ipv6(port, get("/?code=over-ipv6&state=s")), msoauth::success_response());
  EXPECT_EQ(result_of(wait), "ok: code=over-ipv6&state=s");
}

TEST_F(Listener, APortWhoseIpv6TwinIsTakenIsGivenUp) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "this computer has no IPv6 loopback";
  auto foreign = listen_ipv6(0);
  ASSERT_TRUE(std::holds_alternative<msoauth::Socket>(foreign));
  // `foreign` keeps its socket open to the end of the test, so the IPv6 side of this port stays
  // occupied while its IPv4 side is free.
  const auto taken = port_of(std::get<msoauth::Socket>(foreign));
  auto port = listen(taken);
  EXPECT_NE(port, taken);
  EXPECT_NE(port, 0);
  // The port chosen instead is held on [::1] as well.
  EXPECT_EQ(std::get<int>(listen_ipv6(port)), EADDRINUSE);
}

TEST_F(Listener, APreferredPortThatIsTakenFallsBackToAFreeOne) {
  // A separate state, because a second listen on the fixture's own state would close the first
  // listener and free the port.
  OauthState other;
  auto taken = msoauth::oauth_loopback_listen(std::nullopt, other).value();
  auto port = listen(taken);
  EXPECT_NE(port, taken);
  EXPECT_NE(port, 0);
  EXPECT_TRUE(connect_to(port));
  // A preference of 0 must also end in a real port number.
  EXPECT_NE(listen(0), 0);
}

TEST_F(Listener, ASecondListenClosesTheFirst) {
  auto first = listen();
  auto second = listen();
  EXPECT_FALSE(connect_to(first));
  EXPECT_TRUE(connect_to(second));
}

TEST_F(Listener, OtherRequestsGetNotFoundUntilTheRedirectComes) {
  auto port = listen();
  // No expected state is given, so the state in the redirect is not compared and any value ends
  // the wait.
  auto wait = wait_async();
  EXPECT_EQ(request(port, get("/favicon.ico")), msoauth::kNotFoundResponse);
  EXPECT_EQ(request(port, get("/?mycode=1&state=s")), msoauth::kNotFoundResponse);
  std::string answer = request(port, get("/?code=M.C5_BAY.2%2F3&state=abc%3D%3D&session_state=x"));
  EXPECT_EQ(answer, msoauth::success_response());
  // The query is handed on still encoded: %2F and %3D are not decoded on the way.
  EXPECT_EQ(result_of(wait), "ok: code=M.C5_BAY.2%2F3&state=abc%3D%3D&session_state=x");
  EXPECT_FALSE(connect_to(port)) << "the listener closes when the wait ends";
}

TEST_F(Listener, WaitWithoutAListenerAndCancelWithoutOne) {
  auto none = msoauth::oauth_loopback_wait(std::nullopt, state);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no sign-in listener is active — call oauth_loopback_listen first");
  // Cancelling with no listener must be harmless; the listen that follows works as usual.
  msoauth::oauth_loopback_cancel(state);
  // A cancelled listener is not waited on.
  listen();
  msoauth::oauth_loopback_cancel(state);
  auto cancelled = msoauth::oauth_loopback_wait(std::nullopt, state);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), std::string(msoauth::kNoListener));
}

TEST_F(Listener, AShortLimitTimesOutAndClosesThePort) {
  state.limits.total = 300ms;
  auto port = listen();
  auto start = Clock::now();
  // Runs on the test's own thread, since no client is needed and the limit ends it.
  auto result = msoauth::oauth_loopback_wait(std::nullopt, state);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Timed out waiting for the browser sign-in. Try connecting again.");
  EXPECT_LT(seconds_since(start), 2.0);
  EXPECT_FALSE(connect_to(port));
}

TEST_F(Listener, ASilentClientIsDroppedAfterFiveSeconds) {
  auto port = listen();
  auto wait = wait_async();
  auto silent = connect_to(port);
  auto start = Clock::now();
  EXPECT_EQ(read_to_end(silent), "");
  double took = seconds_since(start);
  // The bounds enclose the five-second default for one connection. The upper one stays below the
  // 10 seconds of read_to_end, so a client that is not dropped fails the test instead of passing
  // through the reader's own limit.
  EXPECT_GT(took, 4.5);
  EXPECT_LT(took, 7.0);
  // Dropping one client leaves the wait running, and the next one is served.
  EXPECT_EQ(request(port, get("/?code=1")), msoauth::success_response());
  EXPECT_EQ(result_of(wait), "ok: code=1");
}

TEST_F(Listener, AnEndlessLineIsCutAtItsLimit) {
  auto port = listen();
  auto wait = wait_async();
  auto flood = connect_to(port);
  auto start = Clock::now();
  // Sent from a second thread because a line of 1,048,576 letters can fill the socket buffers and
  // block, while this thread has to read for the close. No line end is ever sent.
  std::thread sender([&] { send_text(flood, "GET /?code=" + std::string(1 << 20, 'a')); });
  EXPECT_EQ(read_to_end(flood), "");
  // Less than the five seconds allowed to a silent client, so the cut comes from the length and
  // not from the time.
  EXPECT_LT(seconds_since(start), 3.0);
  // The server's close makes a blocked send fail, so the thread ends; it must be joined before
  // `flood` goes.
  sender.join();
  EXPECT_EQ(request(port, get("/?code=2")), msoauth::success_response());
  EXPECT_EQ(result_of(wait), "ok: code=2");
}

TEST_F(Listener, ATrickleCannotOutlastItsConnectionsTime) {
  // Longer than the one-second gap between bytes: a timer restarted at each byte would not run
  // out. The 21 characters would take about 21 seconds, but the connection has to end near 2.5.
  state.limits.per_connection = 2500ms;
  auto port = listen();
  auto wait = wait_async();
  auto slow = connect_to(port);
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (char c : std::string("GET /?code=3 HTTP/1.1")) {
      // `stop` is looked at before each byte, so the join below waits for little more than one
      // sleep.
      if (stop || !send_text(slow, std::string(1, c))) return;
      std::this_thread::sleep_for(1s);
    }
  });
  auto start = Clock::now();
  EXPECT_EQ(read_to_end(slow), "");
  double took = seconds_since(start);
  stop = true;
  trickle.join();
  EXPECT_GT(took, 2.0);
  EXPECT_LT(took, 4.0);
  EXPECT_EQ(request(port, get("/?code=4")), msoauth::success_response());
  EXPECT_EQ(result_of(wait), "ok: code=4");
}

TEST_F(Listener, TheWaitsDeadlineHoldsAgainstATrickle) {
  // Shorter than the default time of one connection, so it is the limit of the whole wait that
  // ends this one, even with a client connected and sending.
  state.limits.total = 1500ms;
  auto port = listen();
  auto start = Clock::now();
  auto wait = wait_async();
  auto slow = connect_to(port);
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop && send_text(slow, "G")) std::this_thread::sleep_for(200ms);
  });
  EXPECT_EQ(result_of(wait), "error: " + std::string(msoauth::kTimedOut));
  EXPECT_LT(seconds_since(start), 2.5);
  // Must come before the join, since the loop otherwise runs until a send fails.
  stop = true;
  trickle.join();
}

TEST_F(Listener, CancelEndsARunningWaitAndFreesThePort) {
  auto port = listen();
  auto wait = wait_async();
  // Gives the wait time to start. If the cancel came first, the wait would find no listener and
  // answer kNoListener instead.
  std::this_thread::sleep_for(200ms);
  auto start = Clock::now();
  std::thread([this] { msoauth::oauth_loopback_cancel(state); }).join();
  ASSERT_EQ(wait.wait_for(1s), std::future_status::ready);
  EXPECT_LT(seconds_since(start), 1.0);
  // A cancelled wait answers with the same text as one that timed out, so callers cannot tell the
  // two apart by the error.
  EXPECT_EQ(result_of(wait), "error: " + std::string(msoauth::kTimedOut));
  // Getting the same number back shows that the port was freed; a port still in use would make
  // listen fall back to another.
  EXPECT_EQ(listen(port), port);
}

// ---- token request ----

class TokenRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.server.Post("/tenant/oauth2/v2.0/token", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      content_type = req.get_header_value("Content-Type");
      accept = req.get_header_value("Accept");
      body = req.body;
      res.status = 400;
      res.set_content(R"({"error":"invalid_grant","error_description":"reply-secret-777"})", "application/json");
    });
    fake.server.Post("/moved", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.status = 302;
      res.set_header("Location", "/landing");
      res.set_content("moved", "text/plain");
    });
    fake.server.Post("/landing", [this](const httplib::Request&, httplib::Response& res) {
      ++landing_hits;
      res.set_content("{}", "application/json");
    });
    fake.start();
    // Ends in a slash and covers every path of the fake, so tests can reach each route unless they
    // narrow it.
    endpoint.prefix = fake.base() + "/";
  }

  // Atomic because the handlers run on the fake server's threads while the test thread reads the
  // counts.
  std::atomic<int> hits{0};
  std::atomic<int> landing_hits{0};
  // Plain strings written by the token handler; read them after ms_token_request has returned.
  std::string content_type, accept, body;
  msoauth::TokenEndpoint endpoint;
  // Last, so its server stops before what its handlers write to goes.
  test_support::HttpFake fake;
};

TEST_F(TokenRequest, PostsTheFormAndPassesAnErrorReplyThrough) {
  testing::internal::CaptureStderr();
  auto reply = msoauth::ms_token_request(fake.base() + "/tenant/oauth2/v2.0/token",
                                         "grant_type=authorization_code&code=secret-code-123", endpoint);
  // Fetched before the first ASSERT, which may leave the test early and would otherwise leave
  // stderr captured.
  std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reply) << reply.error();
  // An HTTP status of 400 is a successful result here: status and body reach the caller unchanged,
  // with the body as a JSON string and not as a nested object.
  EXPECT_EQ(reply->to_json().dump(),
            R"({"status":400,"body":"{\"error\":\"invalid_grant\",\"error_description\":\"reply-secret-777\"}"})");
  EXPECT_EQ(content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(accept, "application/json");
  EXPECT_EQ(body, "grant_type=authorization_code&code=secret-code-123");
  // Neither the posted code nor the server's reply may show up in the log.
  EXPECT_EQ(logged.find("secret-code-123"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("reply-secret-777"), std::string::npos) << logged;
}

TEST_F(TokenRequest, ARedirectIsTheAnswerNotFollowed) {
  auto reply = msoauth::ms_token_request(fake.base() + "/moved", "x=1", endpoint);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 302);
  EXPECT_EQ(reply->body, "moved");
  // The 302 itself is returned, and the form is not posted again to the Location.
  EXPECT_EQ(landing_hits, 0);
}

TEST_F(TokenRequest, OnlyTheConfiguredPrefixIsSentTo) {
  // Narrowed to one folder. "/TENANT/" shows that case matters, and "/tenant" that the closing
  // slash is part of the prefix.
  endpoint.prefix = fake.base() + "/tenant/";
  const std::string refused[] = {
      fake.base() + "/moved",
      fake.base() + "/TENANT/oauth2/v2.0/token",
      fake.base() + "/tenant",
      "",
  };
  for (const auto& url : refused)
    EXPECT_EQ(msoauth::ms_token_request(url, "x=1", endpoint).error(), std::string(msoauth::kRefused)) << url;
  // "/moved" is a live route that would count a hit, so zero shows the refusal comes before
  // anything is sent.
  EXPECT_EQ(hits, 0);
  msoauth::TokenEndpoint unset;
  unset.prefix = "";
  EXPECT_FALSE(msoauth::ms_token_request(fake.base() + "/moved", "x=1", unset));
  EXPECT_EQ(hits, 0);
}

TEST(TokenRequestPrefix, RefusesEverythingButTheMicrosoftSignInAddress) {
  // Checked against the default endpoint, as no third argument is passed. The list varies one
  // thing at a time: the scheme, letter case, a missing slash after the host, a host that goes on
  // after ".com", an "@" that turns the familiar name into user info, and a leading blank.
  const std::string refused[] = {
      "http://login.microsoftonline.com/common/oauth2/v2.0/token",
      "https://login.microsoftonline.com",
      "https://LOGIN.microsoftonline.com/common/oauth2/v2.0/token",
      "https://login.MicrosoftOnline.com/common/oauth2/v2.0/token",
      "HTTPS://login.microsoftonline.com/common/oauth2/v2.0/token",
      "https://login.microsoftonline.com.evil.example/common/oauth2/v2.0/token",
      "https://login.microsoftonline.com@evil.example/common/oauth2/v2.0/token",
      "https://login.microsoftonline.co/common/oauth2/v2.0/token",
      "https://evil.example/https://login.microsoftonline.com/",
      " https://login.microsoftonline.com/common/oauth2/v2.0/token",
  };
  for (const auto& url : refused)
    EXPECT_EQ(msoauth::ms_token_request(url, "x=1").error(), std::string(msoauth::kRefused)) << url;
}

TEST(TokenRequestTimeout, ASilentServerFailsTheRequest) {
  // A listener that never answers: connections complete in its backlog.
  OauthState silent;
  // Nobody calls the wait for this state, so nothing accepts or answers. `silent` has to live
  // until the request has ended, to keep the port open.
  auto port = msoauth::oauth_loopback_listen(std::nullopt, silent).value();
  // The prefix matches the address requested below, so the request is really sent and fails
  // through its 500 ms limit rather than by refusal.
  msoauth::TokenEndpoint endpoint{"http://127.0.0.1:" + std::to_string(port) + "/", 500ms};
  auto start = Clock::now();
  auto reply = msoauth::ms_token_request(endpoint.prefix + "token", "x=1", endpoint);
  ASSERT_FALSE(reply);
  // Just the beginning is compared; the rest of the text describes the particular failure.
  EXPECT_TRUE(reply.error().starts_with("Microsoft token request failed: ")) << reply.error();
  EXPECT_LT(seconds_since(start), 3.0);
}

}  // namespace
