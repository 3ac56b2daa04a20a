// The opener allow-list: web, mail and phone links and the system settings
// panes; never file paths or other schemes.
#include "host/opener.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/text.hpp"

namespace host {

Status check_open_url(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return core::fail("url not allowed: " + std::string(url));
  const std::string scheme = core::text::ascii_lower(url.substr(0, colon));
  // A control character or space could smuggle a second argument or header.
  if (std::ranges::any_of(url, [](unsigned char c) { return c < 0x20 || c == 0x7f || c == ' '; }))
    return core::fail("url not allowed: " + std::string(url));
  static constexpr std::array<std::string_view, 6> kAllowed{"http", "https", "mailto", "tel",
                                                            "ms-settings", "x-apple.systempreferences"};
  if (std::ranges::find(kAllowed, scheme) == kAllowed.end())
    return core::fail("url not allowed: " + std::string(url));
  if ((scheme == "http" || scheme == "https") && !url.substr(colon + 1).starts_with("//"))
    return core::fail("url not allowed: " + std::string(url));
  return {};
}

}  // namespace host
