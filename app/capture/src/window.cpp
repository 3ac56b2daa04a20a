// Running the window helper's list mode and reading its document; the
// preference order of the meeting window.
#include "capture/window.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace window {

Json MeetingWindow::to_json() const {
  return Json{{"id", id}, {"app", app}, {"title", title}, {"width", width}, {"height", height}, {"meeting", meeting}};
}

Result<MeetingWindow> MeetingWindow::from_json(const Json& json) {
  core::json::RecordReader r(json, "MeetingWindow");
  if (!r.ok()) return core::fail(r.error());
  MeetingWindow w;
  w.id = TRY(r.required<std::uint32_t>("id"));
  w.app = TRY(r.required<std::string>("app"));
  if (r.has("title")) w.title = TRY(r.required<std::string>("title"));
  w.width = TRY(r.required<std::uint32_t>("width"));
  w.height = TRY(r.required<std::uint32_t>("height"));
  if (r.has("meeting")) w.meeting = TRY(r.required<bool>("meeting"));
  return w;
}

Result<std::vector<MeetingWindow>> parse_window_list(std::string_view text) {
  auto doc = TRY(core::json::parse(text));
  if (!doc.is_object()) return core::fail("the window list is not an object");
  auto it = doc.find("windows");
  if (it == doc.end()) return core::fail("missing field `windows`");
  if (!it->is_array()) return core::fail("`windows` is not a list");
  std::vector<MeetingWindow> out;
  for (const Json& entry : *it) out.push_back(TRY(MeetingWindow::from_json(entry)));
  return out;
}

namespace {

std::vector<MeetingWindow> run_list(const capture::Tools& tools, std::vector<std::string> args) {
  if (!tools.window_helper) return {};
  auto ran = core::process::run({.program = *tools.window_helper,
                                 .args = std::move(args),
                                 .stdin_route = core::process::Route::Pipe,
                                 .stdout_route = core::process::Route::Pipe,
                                 .stderr_route = core::process::Route::Discard},
                                "", tools.list_limit);
  if (!ran || ran->timed_out) return {};
  const std::string text = core::text::lossy_utf8(ran->out);
  auto parsed = parse_window_list(core::text::trim(text));
  return parsed ? std::move(*parsed) : std::vector<MeetingWindow>{};
}

bool dedicated(const MeetingWindow& w) {
  return w.app == "Zoom" || w.app == "Microsoft Teams" || w.app == "Webex";
}

}  // namespace

std::vector<MeetingWindow> list_all_windows(const capture::Tools& tools) { return run_list(tools, {"--all"}); }

std::optional<MeetingWindow> resolve_meeting_window(const capture::Tools& tools) {
  return pick_target(run_list(tools, {}));
}

std::optional<MeetingWindow> pick_target(std::vector<MeetingWindow> windows) {
  if (windows.empty()) return std::nullopt;
  std::stable_sort(windows.begin(), windows.end(), [](const MeetingWindow& a, const MeetingWindow& b) {
    if (dedicated(a) != dedicated(b)) return dedicated(a);
    return static_cast<std::uint64_t>(a.width) * a.height > static_cast<std::uint64_t>(b.width) * b.height;
  });
  return std::move(windows.front());
}

}  // namespace window
