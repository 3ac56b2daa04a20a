// One line from an AI assistant on the MCP server's standard input, against
// a small database made at start. A reply, when there is one, is one line of
// valid JSON.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/text.hpp"
#include "mcp/server.hpp"

namespace {
std::string g_db;

void make_database() {
  char folder[] = "/tmp/sonvel-fuzz-mcp-XXXXXX";
  if (!::mkdtemp(folder)) std::abort();
  g_db = std::string(folder) + "/sonvel.db";
  std::ifstream in(SONVEL_MCP_FIXTURE);
  std::stringstream sql;
  sql << in.rdbuf();
  sqlite3* db = nullptr;
  if (sqlite3_open(g_db.c_str(), &db) != SQLITE_OK) std::abort();
  if (sqlite3_exec(db, sql.str().c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  sqlite3_close(db);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  make_database();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  // The server reads lines: no line feed inside, valid UTF-8 only.
  if (line.find('\n') != std::string_view::npos || !core::text::is_valid_utf8(line)) return 0;
  static const mcp::Server server([](std::string_view name) -> std::optional<std::string> {
    if (name == "SONVEL_DB") return g_db;
    return std::nullopt;
  });
  auto reply = server.handle_line(line);
  if (!reply) return 0;
  if (reply->find('\n') != std::string::npos) std::abort();
  if (!core::json::parse(*reply)) std::abort();
  return 0;
}
