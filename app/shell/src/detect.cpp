// Meeting detection: the probe run, its answer, and the rising-edge loop.
#include "shell/detect.hpp"

#include <pthread.h>

#include <array>
#include <thread>

#include "core/log.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "shell/sidecar.hpp"

namespace detect {
namespace {

struct Label {
  std::string_view label;
  std::string_view source;
};
constexpr std::array<Label, 4> kPriority = {{
    {"Zoom", "Zoom"},
    {"Microsoft Teams", "Microsoft Teams"},
    {"Webex", "Webex"},
    {"Browser", "your browser (Google Meet?)"},
}};

// The outer loop runs over the table, so its order decides and not the helper's: for "Browser" and
// "Zoom" in either order the answer is Zoom.
const Label* first_known(const std::vector<std::string>& apps) {
  for (const auto& entry : kPriority)
    for (const auto& app : apps)
      if (app == entry.label) return &entry;
  return nullptr;
}

}  // namespace

std::optional<DetectStatus> parse_status(std::string_view text) {
  auto parsed = core::json::parse(core::text::trim(core::text::lossy_utf8(text)));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto mic = parsed->find("micInUse");
  auto apps = parsed->find("apps");
  // An answer with a missing or mistyped field is refused whole, as is one with a non-string app
  // below, so tick never works with half a status.
  if (mic == parsed->end() || !mic->is_boolean() || apps == parsed->end() || !apps->is_array()) return std::nullopt;
  DetectStatus status;
  status.mic_in_use = mic->get<bool>();
  for (const auto& app : *apps) {
    if (!app.is_string()) return std::nullopt;
    status.apps.push_back(app.get<std::string>());
  }
  return status;
}

std::optional<DetectStatus> poll(const std::filesystem::path& helper, std::chrono::milliseconds limit) {
  core::process::Spec spec{.program = helper, .stdin_route = core::process::Route::Discard};
  auto ran = core::process::run(spec, "", limit);
  // A helper that fails to run or exceeds the limit gives no status, which tick counts as no
  // meeting.
  if (!ran || ran->timed_out) return std::nullopt;
  return parse_status(ran->out);
}

std::string pick_source(const std::vector<std::string>& apps) {
  const auto* known = first_known(apps);
  return known ? std::string(known->source) : "a meeting";
}

// Unknown apps give an empty kind, while pick_source falls back to a readable "a meeting".
std::string pick_kind(const std::vector<std::string>& apps) {
  const auto* known = first_known(apps);
  return known ? std::string(known->label) : "";
}

Detector::Detector(std::filesystem::path helper, commands::SharedFlag detection_enabled,
                   commands::SharedFlag recording_active, std::chrono::milliseconds probe_limit)
    : helper_(std::move(helper)),
      enabled_(std::move(detection_enabled)),
      recording_(std::move(recording_active)),
      limit_(probe_limit) {}

std::optional<core::Json> Detector::tick() {
  if (!enabled_->load()) {
    // Forgetting the last state means a meeting already running when detection is switched on
    // again is announced.
    was_active_ = false;
    return std::nullopt;
  }
  // A meeting still going on when its recording stops is not announced again.
  if (recording_->load()) {
    was_active_ = true;
    return std::nullopt;
  }
  auto status = poll(helper_, limit_);
  // A meeting needs both a microphone in use and at least one reported app. Rounds of idle,
  // active, active, idle, active announce the second and the fifth.
  const bool active = status && status->mic_in_use && !status->apps.empty();
  const bool rising = active && !was_active_;
  was_active_ = active;
  if (!rising) return std::nullopt;
  return core::Json{{"kind", pick_kind(status->apps)}, {"source", pick_source(status->apps)}};
}

bool spawn(commands::AppContext& app, commands::SharedFlag detection_enabled, commands::SharedFlag recording_active,
           std::chrono::milliseconds interval, std::optional<std::filesystem::path> helper) {
  if (!helper) helper = sidecar::resolve("sonvel-detect");
  if (!helper) return false;
  try {
    // The thread never ends and holds app by reference, so app must live as long as the process
    // uses it. The detector is moved into the thread and used only there, so its remembered state
    // needs no lock.
    std::thread([&app, interval, detector = Detector(*helper, std::move(detection_enabled),
                                                     std::move(recording_active))]() mutable {
      // Linux limits thread names to 15 characters; a longer one would be refused and not set.
      pthread_setname_np(pthread_self(), "sonvel-detect");
      for (;;) {
        // Sleeping first puts the first probe one interval after the start.
        std::this_thread::sleep_for(interval);
        if (auto payload = detector.tick()) app.events().emit("meeting://detected", *payload);
      }
    }).detach();
  } catch (const std::system_error& error) {
    // Detection is a convenience: the app runs on without it.
    core::log::line("detect: ", std::string("could not start the detection thread: ") + error.what());
    return false;
  }
  return true;
}

}  // namespace detect
