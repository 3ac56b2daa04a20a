// sonvel-mcp: serves MCP over standard input and output, one JSON-RPC
// message per line (at most 1 MiB), until end of input. Never writes to
// standard error.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "mcp/server.hpp"
#include "mcp/text.hpp"

namespace {

constexpr std::size_t kMaxLine = 1024 * 1024;

// Reads one line into `line`, keeping at most kMaxLine bytes of it (with its
// newline); the rest is read and dropped so memory stays bounded whatever
// arrives. False at end of input with nothing read.
bool read_line(std::string& line, bool& too_long) {
  line.clear();
  too_long = false;
  int c;
  bool any = false;
  while ((c = getc_unlocked(stdin)) != EOF) {
    any = true;
    if (line.size() == kMaxLine && !too_long) {
      too_long = true;
      std::string().swap(line);
    }
    if (!too_long) line.push_back(static_cast<char>(c));
    if (c == '\n') return true;
  }
  return any;
}

const char* const kLineTooLong =
    R"({"error":{"code":-32700,"message":"parse error: line longer than 1 MiB"},"id":null,"jsonrpc":"2.0"})";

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
  std::string buffer;
  bool too_long = false;
  while (read_line(buffer, too_long)) {
    if (too_long) {
      send(kLineTooLong);
      continue;
    }
    std::string_view line(buffer);
    // Invalid UTF-8 ends the session like a read error.
    if (!mcp::text::is_valid_utf8(line)) break;
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    try {
      if (auto response = server.handle_line(line)) send(*response);
    } catch (const std::exception&) {
      // Out of memory on a huge line: skip it like an unparsable one.
    }
  }
  return 0;
}
