// JSON-RPC 2.0 message handling of sonvel-mcp, one line in, at most one
// line out. Stateless: no handshake is needed before any method.
//
//   mcp::Server server(mcp::process_environment());
//   if (auto reply = server.handle_line(line)) write(*reply + "\n");
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "mcp/database_path.hpp"

namespace mcp {

class Server {
 public:
  explicit Server(EnvLookup env) : env_(std::move(env)) {}

  // The compact JSON response to one input line (without line feed), or
  // nullopt for blank or unparsable lines and notifications. The line must
  // be valid UTF-8; the caller stops reading at the first one that is not.
  std::optional<std::string> handle_line(std::string_view line) const;

 private:
  EnvLookup env_;
};

}  // namespace mcp
