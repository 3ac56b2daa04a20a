// The resumable model download of 512 MiB from a loopback server against
// `curl -s -o` of the same address to the same disk: best of three runs
// each, alternating which goes first. Also with a SHA-256 check, beside the
// digest's own rate over the same bytes in memory.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/models/downloads.hpp"
#include "core/process.hpp"
#include "core/sha256.hpp"

namespace fs = std::filesystem;

namespace {

// The fill loop in main writes at every fourth index without a check of its own, so a size that is
// a multiple of 4 keeps its steps even.
constexpr std::size_t kSize = 512u * 1024 * 1024;

// Serves one fixed body to every GET, one request per connection.
class BodyServer {
 public:
  // Only a reference to the body is kept, so the string must outlive the server. The thread starts
  // last, once the socket listens and port_ is known.
  explicit BodyServer(const std::string& body) : body_(body) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // sin_port stays zero, so bind picks a free port; getsockname below reads back which one, for
    // url().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~BodyServer() {
    // An idle loop sees stop_ within about 50 ms, when its poll times out; a response under way is
    // finished first. Joining before the close keeps the loop from polling a closed descriptor.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/model.bin"; }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head;
      char buf[4096];
      // The blank line that ends a request may arrive split over two reads, so the search covers
      // everything gathered so far.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      // The request is not examined: one with a Range header would still get status 200 and the
      // whole body.
      const std::string out = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                              "\r\nConnection: close\r\n\r\n";
      ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
      // send may take less than the 1 MiB offered, so the position moves by what it took. With
      // MSG_NOSIGNAL a client that has gone gives an error return; SIGPIPE would end the whole
      // benchmark.
      for (std::size_t at = 0; at < body_.size();) {
        const ssize_t n = ::send(c, body_.data() + at, std::min<std::size_t>(1 << 20, body_.size() - at), MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::shutdown(c, SHUT_RDWR);
      ::close(c);
    }
  }
  const std::string& body_;
  int fd_ = -1;
  int port_ = 0;
  // Set by the thread that destroys the server and read by loop(), hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

template <class F>
double seconds(F&& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Both downloads write to the same folder, so to the same disk.
  const fs::path dir = (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) / "sonvel-bench-download";
  fs::create_directories(dir);
  std::string body(kSize, '\0');
  std::uint32_t x = 1;
  // Every fourth byte gets the top byte of a 32-bit generator that wraps on overflow; the others
  // stay zero. From x = 1 the first step gives 1015568748, so body[0] is 60. The fixed start gives
  // the same body each time.
  for (std::size_t i = 0; i < body.size(); i += 4) {
    x = x * 1664525u + 1013904223u;
    body[i] = static_cast<char>(x >> 24);
  }
  core::Sha256 whole;
  const double hash_time = seconds([&] { whole.update(body); });
  const std::string digest = whole.hex();

  BodyServer server(body);
  const fs::path ours = dir / "ours.bin";
  const fs::path theirs = dir / "curl.bin";
  double best_ours = 1e30, best_digest = 1e30, best_curl = 1e30, best_curl_synced = 1e30;
  bool ok = true;
  for (int run = 0; run < 3; ++run) {
    auto curl = [&] {
      fs::remove(theirs);
      core::process::Spec spec{.program = "curl", .args = {"-s", "-o", theirs.string(), server.url()}};
      const double t = seconds([&] { ok = ok && core::process::run(spec, "", std::chrono::minutes(5)).has_value(); });
      // Ours makes the file durable before it takes its name; so would this.
      const double synced = t + seconds([&] {
        // fsync acts on the file, whichever descriptor wrote it, so a read-only reopening after
        // curl has ended is enough.
        const int fd = ::open(theirs.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
          ::fsync(fd);
          ::close(fd);
        }
      });
      best_curl = std::min(best_curl, t);
      best_curl_synced = std::min(best_curl_synced, synced);
      fs::remove(theirs);
    };
    // The caller passes the record to update, so plain and checked downloads keep separate best
    // times.
    auto mine = [&](bool with_digest, double& best) {
      fs::remove(ours);
      const double t = seconds([&] {
        auto done = models::download_resumable(server.url(), ours, with_digest ? std::optional(digest) : std::nullopt,
                                               nullptr);
        if (!done) {
          std::fprintf(stderr, "download failed: %s\n", done.error().c_str());
          ok = false;
        }
      });
      best = std::min(best, t);
      fs::remove(ours);
    };
    // Runs 0 and 2 start with curl and run 1 with ours, so neither always meets the disk in the
    // same state.
    if (run % 2 == 0) {
      curl();
      mine(false, best_ours);
    } else {
      mine(false, best_ours);
      curl();
    }
    mine(true, best_digest);
  }
  fs::remove_all(dir);
  // Rates divide this by the best time: 0.5 s would print as 1024 MiB/s.
  const double mib = static_cast<double>(kSize) / (1024.0 * 1024.0);
  std::printf("download_resumable 512 MiB: %.2f s (%.0f MiB/s), curl -s -o: %.2f s (%.0f MiB/s), ratio %.2f (target <= 1.2)\n",
              best_ours, mib / best_ours, best_curl, mib / best_curl, best_ours / best_curl);
  std::printf("curl -s -o then fsync: %.2f s, ratio %.2f\n", best_curl_synced, best_ours / best_curl_synced);
  std::printf("with SHA-256: %.2f s (%.0f MiB/s), ratio to curl %.2f; SHA-256 alone in memory: %.0f MiB/s\n",
              best_digest, mib / best_digest, best_digest / best_curl, mib / hash_time);
  return ok ? 0 : 1;
}
