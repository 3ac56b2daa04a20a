// The tray icon on a StatusNotifier host (libayatana-appindicator3): the
// mark, the menu of shell/tray.hpp and its tooltip as the indicator's title.
// Main thread only.
#pragma once
#include <filesystem>
#include <memory>

#include "commands/app_context.hpp"
#include "desktop/app.hpp"
#include "shell/tray.hpp"

namespace desktop {

// The icon is written as a PNG under `icon_dir`. Whether a host shows it is
// told to `app` (App::tray_shown) as the host comes and goes.
std::shared_ptr<tray::TrayView> make_tray_icon(App& app, commands::AppContext& ctx,
                                               const std::filesystem::path& icon_dir);

// The tray mark: the app's mark at 44 x 44 with light bars, readable on
// dark and light panels alike.
std::vector<std::uint8_t> tray_mark_rgba();
inline constexpr int kTrayMarkSize = 44;

}  // namespace desktop
