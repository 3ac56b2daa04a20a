// A scripted HTTP/1.1 server on 127.0.0.1 for download tests: each request
// (one per connection) is answered by `respond`, down to the byte: status,
// stated length or none, a body cut short, pieces trickled with pauses, or
// silence. It never rewrites an answer (no automatic range handling), so a
// test sees exactly what a misbehaving server would send.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// One request as parse() read it; a body is not kept.
struct SeenRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names lower-cased
  // The name must be given in lower case. A missing header and an empty one both come back as an
  // empty string.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// As it stands, a 200 with an empty body and a matching length. The fields combine: a 100-byte
// body with length 200 and cut_after 50 states 200 bytes and delivers 50.
struct ScriptedReply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  // Stated Content-Length; default the body's size. None: no length, the
  // end of the body is the end of the connection.
  std::optional<std::size_t> length;
  // When false, no Content-Length is sent, even if length is set.
  bool state_length = true;
  // Bytes of the body sent before the server stops sending (then closes, or
  // stays silent for `silence` first).
  std::optional<std::size_t> cut_after;
  // Also waited out after a body that was sent whole; zero closes at once.
  std::chrono::milliseconds silence{0};
  // Pace of the body: `piece` bytes, then `gap`.
  std::size_t piece = 64 * 1024;
  // Falls only between pieces, not after the last one.
  std::chrono::milliseconds gap{0};

  static ScriptedReply with_status(int status, std::string reason) {
    ScriptedReply r;
    r.status = status;
    r.reason = std::move(reason);
    return r;
  }
};

// One thread accepts, and each connection gets a worker that serves a single request. mutex_
// guards workers_ and seen_, while stop_ is what all the waiting loops watch. Set respond before
// start(), since the workers read it without a lock.
class ScriptedServer {
 public:
  // Runs on the worker of its connection, possibly on several at once, so state it captures needs
  // its own locking. Left empty, requests get a 404.
  std::function<ScriptedReply(const SeenRequest&)> respond;

  void start() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one; getsockname below reads back which.
    addr.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the thread uses listen_fd_ without a lock. Clients that connect before
    // it runs wait in the listen queue.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~ScriptedServer() {
    // The order matters: once the acceptor has been joined no worker can be added, so the list
    // taken below is complete, and the listening socket is closed only when nobody polls it.
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Taken out under the lock but joined without it: a worker still needs mutex_ to record its
      // request, and joining while holding it would deadlock.
      workers.swap(workers_);
    }
    for (auto& w : workers)
      if (w.joinable()) w.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }

  // Returns a copy. A request is recorded before its reply is made, so it appears here even while
  // the answer is still trickling out.
  std::vector<SeenRequest> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The 50 ms limit bounds how long a set stop_ can go unnoticed.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Sleeps in small steps so that the destructor never waits long.
  bool pause(std::chrono::milliseconds total) {
    const auto until = std::chrono::steady_clock::now() + total;
    while (std::chrono::steady_clock::now() < until) {
      if (stop_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stop_;
  }

  static bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      // send may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a client that
      // hung up into a plain error instead of a SIGPIPE that would end the test program.
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  void serve(int fd) {
    std::string head;
    char buffer[4096];
    // Reads up to the blank line after the headers. The whole head is searched each time because
    // that mark may be split across two reads.
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (stop_) break;
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    // Reached when the server stops or the client leaves early; such a request is not recorded.
    if (head.find("\r\n\r\n") == std::string::npos) {
      ::close(fd);
      return;
    }
    SeenRequest request = parse(head);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(request);
    }
    // Called without the lock, so respond may itself call requests().
    ScriptedReply reply = respond ? respond(request) : ScriptedReply::with_status(404, "Not Found");
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const auto& h : reply.headers) out += h + "\r\n";
    if (reply.state_length) out += "Content-Length: " + std::to_string(reply.length.value_or(reply.body.size())) + "\r\n";
    out += "Connection: close\r\n\r\n";
    bool ok = send_all(fd, out.data(), out.size());
    // A cut beyond the end of the body is limited to its size.
    const std::size_t to_send = std::min(reply.body.size(), reply.cut_after.value_or(reply.body.size()));
    for (std::size_t at = 0; ok && at < to_send;) {
      // With a 10-byte body and a piece of 4, the sends are 4, 4 and 2 bytes with two gaps. piece
      // must be above zero or the loop would not advance.
      const std::size_t n = std::min(reply.piece, to_send - at);
      ok = send_all(fd, reply.body.data() + at, n);
      at += n;
      if (ok && reply.gap.count() > 0 && at < to_send) ok = pause(reply.gap);
    }
    if (ok && reply.silence.count() > 0) pause(reply.silence);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  // Expects a head that holds its closing blank line, which serve() has checked.
  static SeenRequest parse(const std::string& head) {
    SeenRequest r;
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const auto sp1 = first.find(' ');
    const auto sp2 = first.find(' ', sp1 + 1);
    r.method = first.substr(0, sp1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from
    // position 4.
    r.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t at = line_end + 2;
    while (at < head.size()) {
      const std::size_t end = head.find("\r\n", at);
      if (end == std::string::npos || end == at) break;
      const std::string line = head.substr(at, end - at);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        // Taken as unsigned char because tolower is undefined for negative values.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // A repeated header replaces the earlier value.
        r.headers[name] = value;
      }
      at = end + 2;
    }
    return r;
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<SeenRequest> seen_;
};

}  // namespace test_support
