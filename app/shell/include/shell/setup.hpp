// The setup sequence that runs once before any command is dispatched: data
// folder, crash-log folder, database, base folder, save-folder adoption,
// flags, and the managed states in their fixed order (AppState first).
// Runs headless; the desktop layer passes the steps that need a display or
// other subsystems through SetupSteps (a step left empty is skipped).
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "commands/app_context.hpp"
#include "commands/app_state.hpp"
#include "commands/dictation_commands.hpp"
#include "commands/generation_commands.hpp"
#include "commands/model_commands.hpp"
#include "core/result.hpp"

namespace shell {

struct SetupSteps {
  // First start without SONVEL_DATA_DIR, before the database opens.
  std::function<void(const std::filesystem::path& data_dir)> migrate;
  // Meeting detection with the detection and recording-active flags.
  std::function<void(commands::AppContext&, commands::SharedFlag detection,
                     commands::SharedFlag recording)> start_detection;
  // Each registers its state (and starts what it needs) in this order.
  std::function<void(commands::AppContext&)> dictation;
  std::function<void(commands::AppContext&)> copilot;
  // Applies a stored app icon other than "default"; error text on failure.
  std::function<Status(commands::AppContext&, const std::string& icon)> apply_app_icon;
  std::function<void(commands::AppContext&)> tray;
  // Empty: the generation states with the standard helper lookup.
  std::function<void(commands::AppContext&)> llm;
  // Empty: the download registry and the speech helpers with the standard
  // lookup and no notifications.
  std::function<void(commands::AppContext&)> downloads;
  std::function<void(commands::AppContext&)> oauth;
};

// The helper lookup the generation states use (sidecar::resolve) and the
// shared model folder.
commands::GenerationHooks generation_hooks();
// Dictation with shortcut presses going through on_global_shortcut; the
// host adds its desktop and shortcut registry.
commands::DictationHooks dictation_hooks(commands::AppContext& app);
// The speech helpers' lookup (sidecar::resolve; the apple helper's build-time
// path is a build setting, normally empty).
commands::DownloadHooks download_hooks();

// The error is the fatal message ("no app data dir", "failed to open
// database: ..."); the caller ends the program with crash::fatal.
[[nodiscard]] Status setup(commands::AppContext& app, const SetupSteps& steps = {});

// The base folder when no override is set: the XDG Documents folder, else
// the home folder; none when neither is known.
std::optional<std::filesystem::path> documents_or_home();

}  // namespace shell
