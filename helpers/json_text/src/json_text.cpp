// The JSON string writer shared by the helpers (see json_text.hpp).
#include "json_text/json_text.hpp"

#include <cstdio>

#include "core/text.hpp"

namespace json_text {

std::string quoted(std::string_view raw) {
  const std::string text = core::text::lossy_utf8(raw);
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace json_text
