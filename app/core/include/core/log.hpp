// One human-readable line on stderr per message, prefixed by the component
// ("[migrate] ", "tray: "). Never pass keys, tokens or note bodies here.
#pragma once
#include <string_view>

namespace core::log {

// Writes prefix + message + "\n" atomically with respect to other log lines.
void line(std::string_view prefix, std::string_view message);

}  // namespace core::log
