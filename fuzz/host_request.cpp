// Raw request bytes sent to the browser host on 127.0.0.1, the way any
// local process could send them. "TOKEN" and "PORT" in the input stand for
// the real token and port, so the fuzzer also reaches the checked paths.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "browser_host/server.hpp"

namespace {
std::unique_ptr<browser_host::Server> g_server;
std::string g_folder;

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/sonvel-fuzz-host-XXXXXX";
  if (!::mkdtemp(folder)) std::abort();
  g_folder = folder;
  browser_host::Options options;
  options.token = "fuzz-token-0123456789abcdef";
  options.head_deadline = std::chrono::milliseconds(500);
  options.dispatch = [](std::string_view name, const Json& args, host::Reply reply) {
    if (name != "echo") return false;
    reply(host::Answer{true, args});
    return true;
  };
  options.assets = [](std::string_view path) -> std::optional<host::Asset> {
    if (path == "/index.html") return host::Asset{"<!doctype html><title>t</title>", "text/html"};
    return std::nullopt;
  };
  options.file_scope = [](const std::filesystem::path& p) {
    return p.native().starts_with(g_folder + "/");
  };
  auto started = browser_host::Server::start(std::move(options));
  if (!started) std::abort();
  g_server = std::move(*started);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string request(reinterpret_cast<const char*>(data), size);
  request = replace_all(std::move(request), "TOKEN", g_server->token());
  request = replace_all(std::move(request), "PORT", std::to_string(g_server->port()));

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  timeval limit{0, 300000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(g_server->port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) std::abort();
  std::size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char buffer[4096];
  while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
  ::close(fd);
  return 0;
}
