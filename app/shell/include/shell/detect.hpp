// Meeting detection: a background thread runs the probe `sonvel-detect`
// every few seconds and tells the pages once per meeting with
// "meeting://detected" {kind, source}. It stays quiet while a recording runs
// and while detection is switched off.
//
//   detect::spawn(app, detection_enabled, recording_active);  // setup
//
// Threads: spawn() starts one detached thread named "sonvel-detect" that
// lives until the process ends; it reads the two flags without locks.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_context.hpp"
#include "commands/app_state.hpp"
#include "core/json.hpp"

namespace detect {

struct DetectStatus {
  bool mic_in_use = false;
  std::vector<std::string> apps;
};

inline constexpr std::chrono::seconds kInterval{4};
// A probe that has not answered by then is killed and counts as failed.
inline constexpr std::chrono::seconds kProbeLimit{3};

// Parses the probe's line; none for anything else than one object with a
// boolean "micInUse" and a string array "apps".
std::optional<DetectStatus> parse_status(std::string_view text);
// Runs the probe once.
std::optional<DetectStatus> poll(const std::filesystem::path& helper,
                                 std::chrono::milliseconds limit = kProbeLimit);
// "Zoom", "Microsoft Teams", "Webex", "your browser (Google Meet?)" or "a meeting".
std::string pick_source(const std::vector<std::string>& apps);
// "kind" beside pick_source: the label, or "" when none is known.
std::string pick_kind(const std::vector<std::string>& apps);

// One step of the detection loop: decides from the flags and a probe
// whether to announce. Separate from the thread so tests drive it.
class Detector {
 public:
  Detector(std::filesystem::path helper, commands::SharedFlag detection_enabled,
           commands::SharedFlag recording_active, std::chrono::milliseconds probe_limit = kProbeLimit);
  // Probes unless switched off or recording; the payload to emit, if any.
  std::optional<core::Json> tick();

 private:
  std::filesystem::path helper_;
  commands::SharedFlag enabled_;
  commands::SharedFlag recording_;
  std::chrono::milliseconds limit_;
  bool was_active_ = false;
};

// Finds the probe beside the program; without it no thread is started.
// `helper` overrides the lookup (tests). False when nothing was started.
bool spawn(commands::AppContext& app, commands::SharedFlag detection_enabled, commands::SharedFlag recording_active,
           std::chrono::milliseconds interval = kInterval, std::optional<std::filesystem::path> helper = std::nullopt);

}  // namespace detect
