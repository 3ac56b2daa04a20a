// Raw request bytes sent to the browser host on 127.0.0.1, the way any
// local process could send them. "TOKEN" and "PORT" in the input stand for
// the real token and port, so the fuzzer also reaches the checked paths.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "browser_host/server.hpp"
#include "send_request.hpp"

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

  fuzz::send_request(static_cast<std::uint16_t>(g_server->port()), request, 300);
  return 0;
}
