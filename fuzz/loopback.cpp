// Request bytes a browser (or any local process) sends to the sign-in
// listener on 127.0.0.1. Inputs that carry a redirect piece go through a
// real listen and wait with short limits; every input goes through the
// request-line readers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "ai/msoauth.hpp"

namespace {
void send_request(std::uint16_t port, std::string_view bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  timeval limit{0, 300000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char buffer[1024];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
  }
  ::close(fd);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string_view line = bytes.substr(0, bytes.find('\n'));
  std::string query = msoauth::query_of_request_line(line);
  if (query.size() > line.size()) std::abort();
  (void)msoauth::is_redirect_query(query);

  if (bytes.find("code=") == std::string_view::npos && bytes.find("error=") == std::string_view::npos) return 0;
  msoauth::OauthState state;
  state.limits.total = std::chrono::milliseconds(40);
  state.limits.per_connection = std::chrono::milliseconds(30);
  auto port = msoauth::oauth_loopback_listen(std::nullopt, state);
  if (!port) return 0;
  std::thread client(send_request, *port, bytes);
  auto answer = msoauth::oauth_loopback_wait(state);
  client.join();
  if (answer && !msoauth::is_redirect_query(*answer)) std::abort();
  return 0;
}
