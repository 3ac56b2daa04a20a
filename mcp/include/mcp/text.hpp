// Text rules of the MCP server: which input counts as UTF-8 and which
// characters count as white space when a line or a summary is "blank".
#pragma once
#include <string_view>

namespace mcp::text {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// True when every character is Unicode White_Space (or there is none).
// Expects valid UTF-8; an invalid sequence counts as not blank.
bool is_blank(std::string_view utf8);

}  // namespace mcp::text
