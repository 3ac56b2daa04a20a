// Message dispatch of the MCP server: parsing a line, the four methods,
// method-not-found errors and the shape of every response.
#include "mcp/server.hpp"

#include "core/text.hpp"
#include "mcp/tools.hpp"

namespace mcp {
namespace {

// Deeper values are never handed to the parser, so that parsing or echoing
// them can never exhaust the stack; the client gets a parse error.
constexpr int kMaxNesting = 128;

bool nests_too_deep(std::string_view line) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::optional<Message> parse_message(std::string_view line) {
  // A byte-order mark is not JSON, though the parser would skip it.
  if (line.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto message = Message::parse(line, nullptr, false);
  if (message.is_discarded()) return std::nullopt;
  return message;
}

std::string respond(const Message& id, const char* member, Message value) {
  Message response = {{"jsonrpc", "2.0"}, {"id", id}, {member, std::move(value)}};
  return response.dump(-1, ' ', false, Message::error_handler_t::replace);
}

std::string method_not_found(const Message& id) {
  return respond(id, "error", {{"code", -32601}, {"message", "method not found"}});
}

// JSON-RPC ids are texts, numbers or null; anything else is not echoed back.
bool is_valid_id(const Message& id) { return id.is_string() || id.is_number() || id.is_null(); }

Message tools_call(const EnvLookup& env, const Message& message) {
  static const Message kNoParams = Message::object();
  auto params_it = message.find("params");
  const Message& params =
      params_it != message.end() && params_it->is_object() ? *params_it : kNoParams;
  std::string name;
  if (auto it = params.find("name"); it != params.end() && it->is_string()) name = *it;
  auto args_it = params.find("arguments");
  const Message& arguments = args_it != params.end() ? *args_it : kNoParams;

  auto tool = call_tool(env, name, arguments);
  Message result = {{"content", Message::array({{{"type", "text"}, {"text", tool.text}}})}};
  // Lets clients tell a failed call from an answer that happens to start "error: ".
  if (tool.failed) result["isError"] = true;
  return result;
}

}  // namespace

std::optional<std::string> Server::handle_line(std::string_view line) const {
  if (core::text::is_blank(line)) return std::nullopt;
  if (nests_too_deep(line))
    return respond(nullptr, "error", {{"code", -32700}, {"message", "parse error: nested too deeply"}});
  auto message = parse_message(line);
  if (!message || !message->is_object()) return std::nullopt;

  std::optional<Message> id;
  if (auto it = message->find("id"); it != message->end()) id = *it;
  if (id && !is_valid_id(*id))
    return respond(nullptr, "error", {{"code", -32600}, {"message", "invalid request: id must be a string, a number or null"}});
  auto method_it = message->find("method");
  if (method_it == message->end() || !method_it->is_string()) {
    if (id) return method_not_found(*id);
    return std::nullopt;
  }
  const auto& method = method_it->get_ref<const std::string&>();
  const Message reply_id = id.value_or(nullptr);

  if (method == "ping") return respond(reply_id, "result", Message::object());
  if (method == "initialize") {
    return respond(reply_id, "result",
                   {{"protocolVersion", "2024-11-05"},
                    {"capabilities", {{"tools", Message::object()}}},
                    {"serverInfo", {{"name", "sonvel"}, {"version", "0.1.0"}}}});
  }
  if (method == "tools/list") return respond(reply_id, "result", {{"tools", tool_descriptions()}});
  if (method == "tools/call") return respond(reply_id, "result", tools_call(env_, *message));
  // Notifications (no id) such as "notifications/initialized" stay silent.
  if (id) return method_not_found(*id);
  return std::nullopt;
}

}  // namespace mcp
