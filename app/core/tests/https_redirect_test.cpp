// Redirects followed only to https: a local TLS server with a certificate
// made at test time (trusted through Request::ca_file) receives the
// redirected request; a redirect from it back to plain http is refused.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "core/http.hpp"
#include "core/process.hpp"
#include "http_fake.hpp"
#include "test_dir.hpp"

using namespace std::chrono_literals;
namespace http = core::http;

namespace {

// A TLS server on a free loopback port, run by its own thread. Routes are added before start, and
// base is useful only after it, once the port is known. The destructor stops the server before
// joining, since the thread returns only when listening ends.
class TlsFake {
 public:
  TlsFake(const std::string& cert, const std::string& key) : server(cert.c_str(), key.c_str()) {}
  void start() {
    // Binding happens before the thread starts, so the port is already set when start returns. The
    // wait below keeps callers from connecting before the server runs.
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~TlsFake() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  httplib::SSLServer server;

 private:
  int port_ = 0;
  std::thread thread_;
};

}  // namespace

TEST(HttpsRedirects, AreFollowedToHttpsAndNeverBackToHttp) {
  TestDir dir;
  const std::string cert = (dir.path() / "cert.pem").string();
  const std::string key = (dir.path() / "key.pem").string();
  core::process::Spec make_cert{.program = "openssl",
                                .args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                                         "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                                         "subjectAltName=IP:127.0.0.1"}};
  auto made = core::process::run(make_cert, "", 60s);
  ASSERT_TRUE(made && made->exit_status == 0) << "openssl could not make a certificate";

  test_support::HttpFake plain;
  int plain_hits = 0;
  TlsFake tls(cert, key);
  ASSERT_TRUE(tls.server.is_valid());
  tls.server.Get("/there", [](const httplib::Request&, httplib::Response& res) { res.set_content("moved", "text/plain"); });
  // The two servers point at each other, so the handlers capture by reference and ask for the base
  // address only when a request comes in, after both have started.
  tls.server.Get("/back", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.base() + "/plain");
  });
  tls.start();
  plain.server.Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(tls.base() + "/there");
  });
  plain.server.Get("/plain", [&](const httplib::Request&, httplib::Response& res) {
    ++plain_hits;
    res.set_content("clear", "text/plain");
  });
  plain.start();

  // Folds a transfer into its body or its error. The certificate is self-signed, so the same file
  // also serves as the authority to trust.
  auto fetch = [&](const std::string& url) -> Result<std::string> {
    std::string body;
    auto end = http::stream({.url = url, .redirects = http::Redirects::HttpsOnly, .ca_file = cert},
                            [](const http::Head&) { return true; },
                            [&](std::string_view piece) {
                              body.append(piece);
                              return true;
                            });
    if (!end) return core::fail(end.error());
    return body;
  };
  auto followed = fetch(plain.base() + "/away");
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(*followed, "moved");
  EXPECT_FALSE(fetch(tls.base() + "/back"));
  // The refused redirect must not have reached the plain server at all.
  EXPECT_EQ(plain_hits, 0);
}
