// The window list of `sonvel-window` read into MeetingWindow records, and
// the choice of the meeting window among them.
//
//   auto all = window::list_all_windows(tools);           // for the user to pick
//   auto chosen = window::resolve_meeting_window(tools);  // or by ourselves
//
// Every failure (no helper, a run past the list limit, bad output) reads as
// an empty list. Blocks the calling thread while the helper runs; no state.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture.hpp"
#include "core/json.hpp"

namespace window {

struct MeetingWindow {
  std::uint32_t id = 0;
  std::string app;
  std::string title;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool meeting = false;

  Json to_json() const;
  // Title and meeting may be absent (empty, false); anything of a wrong type
  // is an error.
  static Result<MeetingWindow> from_json(const Json& json);
  bool operator==(const MeetingWindow&) const = default;
};

// One {"windows": [...]} document and nothing after it; one bad entry
// rejects the whole list.
[[nodiscard]] Result<std::vector<MeetingWindow>> parse_window_list(std::string_view text);

std::vector<MeetingWindow> list_all_windows(const capture::Tools& tools);
std::optional<MeetingWindow> resolve_meeting_window(const capture::Tools& tools);

// Windows of Zoom, Microsoft Teams and Webex first, then the larger area;
// ties keep the helper's order.
std::optional<MeetingWindow> pick_target(std::vector<MeetingWindow> windows);

}  // namespace window
