// The capture command group: screenshots during a recording (capture_live)
// and for a stored meeting (capture_for_meeting), the screen-share sampler
// that keeps changed frames of the meeting window (capture_screenshare_sample,
// release_capture_stream), the window list (list_windows) and the copilot's
// small picture of the screen (copilot_capture_screen).
//
// State: AppState::sampler holds the ScreenshareSampler (null = empty). A
// tick holds its lock for the whole tick, each helper wait bounded (window
// list 5 s, one-shot capture 10 s, watch start 8 s, a shot 5 s); the sampler
// is never locked together with db. Captures wait in the data folder's
// "captures" until save_meeting moves them.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "capture/capture.hpp"
#include "capture/window.hpp"
#include "commands/app_context.hpp"
#include "commands/app_state.hpp"
#include "commands/registry.hpp"
#include "storage/meeting_records.hpp"

namespace commands {

struct LiveCapture {
  std::int64_t t_ms = 0;
  std::string src_path;  // invalid UTF-8 replaced
  Json to_json() const { return Json{{"t_ms", t_ms}, {"src_path", src_path}}; }
};

struct ScreenshareSampler {
  capture::StreamSlot stream;
  std::optional<std::uint64_t> last_tick_hash;
  std::optional<std::uint64_t> last_saved_hash;
  std::optional<std::chrono::steady_clock::time_point> last_saved_at;
  std::uint32_t stable_ticks = 0;
};

// How captures are taken; without one managed, the helpers beside the
// executable and the steady clock. Tests hand in fakes and a clock.
struct CaptureSetup {
  capture::Tools tools = capture::default_tools();
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

Result<std::optional<LiveCapture>> capture_live(AppContext& app, std::int64_t t_ms, bool interactive);
Result<std::optional<store::FullMeeting>> capture_for_meeting(AppContext& app, const std::string& meeting_id,
                                                              std::int64_t t_ms, bool interactive, AppState& state);
Result<std::optional<LiveCapture>> capture_screenshare_sample(AppContext& app, std::int64_t t_ms,
                                                              std::optional<std::uint32_t> window_id,
                                                              AppState& state);
// Ends the watch of the meeting window, keeping the sampler's hashes, time
// and counter. Never fails; a poisoned lock leaves everything as it is.
void release_capture_stream(AppState& state);
Result<std::string> copilot_capture_screen(AppContext& app);
std::vector<window::MeetingWindow> list_windows(AppContext& app);

void register_capture_commands(CommandTable& table);

}  // namespace commands
