// The application icon: "default" (the program's own) or the mark with its
// level bars in "aqua", "coral" or "violet". The choice is the setting
// "cosmetics.app_icon", applied again at every start. Drawing it on the
// windows is the desktop layer's (an AppIconHost); without one the choice
// is still stored.
//
// Threads: set_active and apply may be called from any thread; the host's
// apply runs on the main thread and the caller waits for it.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_context.hpp"
#include "commands/registry.hpp"
#include "core/result.hpp"

namespace app_icon {

struct Rgb {
  std::uint8_t r, g, b;
};

// The bar colour of a coloured icon; none for "default" and unknown ids.
std::optional<Rgb> bar_colour(std::string_view id);

// The mark as `size` x `size` RGBA pixels: a dark rounded square with five
// vertical level bars in `bars` and a dot, anti-aliased at the edges.
std::vector<std::uint8_t> render_mark(int size, Rgb bars);

struct AppIconHost {
  // Sets every window's icon to `rgba` (size x size), or back to the
  // program's own icon when `rgba` is empty. Runs on the main thread.
  std::function<Status(const std::vector<std::uint8_t>& rgba, int size)> set_icon;
};

inline constexpr int kIconSize = 512;

[[nodiscard]] Status set_active(commands::AppContext& app, const std::string& id);
[[nodiscard]] Status apply(commands::AppContext& app, const std::string& id);

// set_app_icon.
void register_app_icon_commands(commands::CommandTable& table);

}  // namespace app_icon
