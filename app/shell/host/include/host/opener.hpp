// Which URLs the pages may hand to the system opener: any http, https,
// mailto or tel URL, and the operating-system settings panes. File paths and
// every other scheme are refused.
#pragma once
#include <string_view>

#include "core/result.hpp"

namespace host {

[[nodiscard]] Status check_open_url(std::string_view url);

}  // namespace host
