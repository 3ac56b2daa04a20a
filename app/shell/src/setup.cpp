// The setup sequence: everything the commands rely on exists when it returns.
// Fatal failures come back as the message the program exits with; the rest
// is handled in place with a line on stderr.
#include "shell/setup.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "audio/pulse_input.hpp"
#include "audio/recording/spill.hpp"
#include "audio/voice_separation.hpp"
#include "commands/dictation_commands.hpp"
#include "commands/generation_commands.hpp"
#include "shell/global_shortcut.hpp"
#include "commands/model_commands.hpp"
#include "commands/recording_commands.hpp"
#include "core/model_cache.hpp"
#include "commands/stream_registry.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "shell/app_icon.hpp"
#include "shell/copilot.hpp"
#include "shell/crash.hpp"
#include "shell/paths.hpp"
#include "shell/sidecar.hpp"
#include "shell/tray.hpp"
#include "sign_in/msoauth.hpp"
#include "storage/meetings.hpp"
#include "storage/schema.hpp"
#include "storage/settings.hpp"

namespace shell {
namespace {

// XDG_DOCUMENTS_DIR from user-dirs.dirs, with "$HOME" expanded.
std::optional<std::filesystem::path> xdg_documents(const std::filesystem::path& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path file = (config && *config == '/') ? std::filesystem::path(config)
                                                           : home / ".config";
  std::ifstream in(file / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOCUMENTS_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) value = home.string() + value.substr(5);
    if (value.empty() || value.front() != '/') return std::nullopt;
    return std::filesystem::path(value);
  }
  return std::nullopt;
}

// A recording the last run could not finish (a stop never saved, a quit, a
// crash, a power cut) is stored as a meeting before anything else can record.
std::vector<recording::RecoveredRecording> recover_recordings(commands::AppState& state) {
  std::vector<recording::RecoveredRecording> stored_all;
  auto connection = state.db.lock();
  if (!connection) return stored_all;
  const auto save_root = state.save_root(**connection);
  recording::RecoveryOptions options;
  options.separation = diarize::own_factories();
  for (auto& recovered : recording::recover_spills(recording::spill_root(state.data_dir), **connection, save_root,
                                                   state.captures_dir(),
                                                   recording::recordings_dir(state.data_dir), options)) {
    if (!recovered) {
      crash::record("could not recover an interrupted recording: " + recovered.error());
      continue;
    }
    if (auto* skipped = std::get_if<recording::SkippedSpill>(&*recovered)) {
      crash::record("skipped the crash-safe copy " + skipped->spill.filename().string() + ": " + skipped->reason);
      continue;
    }
    auto& stored = std::get<recording::RecoveredRecording>(*recovered);
    std::string line = stored.resumed ? "resumed the transcription of meeting " + stored.meeting_id + " \"" +
                                            stored.title + "\""
                                      : "recovered an interrupted recording as meeting " + stored.meeting_id + " \"" +
                                            stored.title + "\" with " + std::to_string(stored.segments) + " segments";
    if (stored.wav) line += "; its audio is " + stored.wav->string();
    if (!stored.tails.empty())
      line += "; " + std::to_string(stored.tail_samples() / 16000) + " s of it are transcribed now";
    crash::note(line);
    stored_all.push_back(std::move(stored));
  }
  return stored_all;
}

// What a recording start and stop tell the tray and the copilot. Other
// hooks (dictation, screen share) are left as they are.
void fill_recording_hooks(commands::AppContext& app) {
  auto* hooks = app.state<commands::RecordingSetup>();
  if (!hooks) {
    app.manage(std::make_shared<commands::RecordingSetup>());
    hooks = app.state<commands::RecordingSetup>();
  }
  if (!hooks->refresh_tray) hooks->refresh_tray = tray::refresh;
  if (!hooks->on_recording_started) hooks->on_recording_started = copilot::on_recording_started;
}

}  // namespace

commands::GenerationHooks generation_hooks() {
  commands::GenerationHooks hooks;
  hooks.resolve_sidecar = [](std::string_view name) { return sidecar::resolve(name); };
  hooks.bundled_path = [](std::string_view name) { return sidecar::bundled_path(name); };
  hooks.locate_apple_helper = [] { return sidecar::resolve(apple_llm::kHelperName); };
  // A data folder named by SONVEL_DATA_DIR (tests, debugging) keeps its models
  // to itself unless a shared folder is named explicitly.
  const char* shared = std::getenv("ZELK_SHARED_MODELS_DIR");
  if (!paths::data_dir_override() || (shared && *shared)) {
    hooks.shared_models_dir = [](const std::filesystem::path& private_dir) {
      return zelk_model_cache::shared_dir_adopting({private_dir});
    };
  }
  return hooks;
}

commands::DictationHooks dictation_hooks(commands::AppContext& app) {
  commands::DictationHooks hooks;
  hooks.on_press = [&app](const shortcuts::Accelerator& pressed) { on_global_shortcut(app, pressed); };
  return hooks;
}

commands::DownloadHooks download_hooks() {
  commands::DownloadHooks hooks;
  hooks.helpers.beside_executable = [](std::string_view name) { return sidecar::resolve(name); };
  hooks.helpers.apple_build_path = SONVEL_APPLE_ASR_BUILD_PATH;
  return hooks;
}

std::optional<std::filesystem::path> documents_or_home() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  if (auto documents = xdg_documents(home)) return documents;
  return std::filesystem::path(home);
}

Status setup(commands::AppContext& app, const SetupSteps& steps) {
  auto data_dir = paths::app_data_dir();
  if (!data_dir) return core::fail("no app data dir");
  std::error_code ignored;
  // Meetings, keys' metadata and the crash log are the user's alone.
  if (auto made = core::create_private_folders(*data_dir); !made) return core::fail(made.error());
  std::filesystem::permissions(*data_dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                               ignored);
  crash::set_log_dir(*data_dir);
  app.set_data_dir(*data_dir);

  const bool overridden = paths::data_dir_override().has_value();
  if (!overridden && steps.migrate) steps.migrate(*data_dir);

  auto db = store::open(*data_dir / "sonvel.db");
  if (!db) return core::fail("failed to open database: " + db.error() + " (" + (*data_dir / "sonvel.db").string() + ")");

  std::filesystem::path base_dir = *data_dir;
  if (!overridden) {
    if (auto documents = documents_or_home()) base_dir = *documents;
  }

  // An earlier "Qorm Meetings" folder becomes the save folder once; a link
  // there is not followed (it may point anywhere, even at "/").
  if (!store::get_setting(*db, "save_folder")) {
    auto earlier = base_dir / "Qorm Meetings";
    std::error_code error;
    auto type = std::filesystem::symlink_status(earlier, error).type();
    if (!error && type == std::filesystem::file_type::directory) {
      auto real = std::filesystem::canonical(earlier, error);
      if (!error && store::check_save_root(real, *data_dir))
        (void)store::set_setting(*db, "save_folder", real.string());
    }
  }

  auto recording_active = commands::make_flag(false);
  auto detection_enabled = commands::make_flag(true);
  if (steps.start_detection) steps.start_detection(app, detection_enabled, recording_active);

  const bool close_to_tray = store::get_setting(*db, "close_to_tray") != std::optional<std::string>("0");

  auto state = std::make_shared<commands::AppState>(std::move(*db), base_dir, *data_dir,
                                                    recording_active, detection_enabled,
                                                    close_to_tray);
  app.manage(state);
  app.manage(std::make_shared<commands::StreamRegistry>());
  auto recovered = recover_recordings(*state);
  // The microphone comes from PulseAudio unless a host is already installed.
  if (!audio::input_host()) audio::set_input_host(audio::pulse_input_host());
  if (steps.dictation) steps.dictation(app);
  else commands::setup_dictation(app, dictation_hooks(app));
  if (steps.copilot) steps.copilot(app);
  else copilot::init_from_settings(app);

  std::string icon = "default";
  if (auto connection = state->db.lock()) {
    auto stored = store::get_setting(**connection, "cosmetics.app_icon");
    if (stored && !core::text::is_blank(*stored)) icon = core::text::trim(*stored);
  }
  if (icon != "default") {
    auto applied = steps.apply_app_icon ? steps.apply_app_icon(app, icon) : app_icon::apply(app, icon);
    if (!applied)
      core::log::line("", "app_icon: could not apply " + icon + " at launch: " + applied.error());
  }

  if (steps.tray) steps.tray(app);
  else tray::init(app);
  fill_recording_hooks(app);
  if (steps.llm) steps.llm(app);
  else commands::setup_generation(app, generation_hooks());
  if (steps.downloads) steps.downloads(app);
  else commands::setup_downloads(app, download_hooks());
  if (steps.oauth) steps.oauth(app);
  else app.manage(std::make_shared<msoauth::OauthState>());
  // Everything a recording needs exists now: the end of a recovered one is
  // transcribed in the background.
  commands::finish_recovered_recordings(app, std::move(recovered));
  return {};
}

}  // namespace shell
