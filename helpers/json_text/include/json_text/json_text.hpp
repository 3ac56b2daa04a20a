// The one JSON string writer of the helpers that write their answer lines by
// hand (sonvel-frames, sonvel-window): any bytes in, a quoted JSON string
// out, so that a stray byte in a window title or a file name cannot break
// the line the app reads.
#pragma once
#include <string>
#include <string_view>

namespace json_text {

// `raw` as a quoted JSON string: malformed UTF-8 becomes U+FFFD, quotes,
// backslashes and control characters are escaped.
std::string quoted(std::string_view raw);

}  // namespace json_text
