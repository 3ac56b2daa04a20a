// The four read-only tools and their descriptions. A call opens the
// database afresh, runs one tool and closes it again; nothing is kept
// between calls.
#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/database_path.hpp"

namespace mcp {

// Messages use sorted objects: responses list their keys in byte order.
using Message = nlohmann::json;

inline constexpr std::string_view kCouldNotOpen =
    "error: could not open Sonvel database (is the app installed and has it recorded a meeting?)";

// The text of a tools/call result; failed texts begin "error: ".
struct ToolText {
  std::string text;
  bool failed = false;
};

// The value of "tools" in the tools/list result.
Message tool_descriptions();

ToolText call_tool(const EnvLookup& env, std::string_view name, const Message& arguments);

}  // namespace mcp
