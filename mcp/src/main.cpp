// sonvel-mcp: serves MCP over standard input and output, one JSON-RPC
// message per line, until end of input. Never writes to standard error.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "mcp/server.hpp"
#include "core/text.hpp"

namespace {

void send(const std::string& response) {
  // A client that went away must not kill us; write errors are ignored.
  std::fwrite(response.data(), 1, response.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  mcp::Server server(mcp::process_environment());
  char* buffer = nullptr;
  std::size_t capacity = 0;
  ssize_t length;
  while ((length = getline(&buffer, &capacity, stdin)) >= 0) {
    std::string_view line(buffer, static_cast<std::size_t>(length));
    // Invalid UTF-8 ends the session like a read error.
    if (!core::text::is_valid_utf8(line)) break;
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    try {
      if (auto response = server.handle_line(line)) send(*response);
    } catch (const std::exception&) {
      // Out of memory on a huge line: skip it like an unparsable one.
    }
  }
  std::free(buffer);
  return 0;
}
