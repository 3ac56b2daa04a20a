// The overlay window "dictation": where it opens (its saved frame, kept on
// a screen), saving that frame when it is hidden, and notices that hide it
// again after 7 s unless a newer take or notice came since.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "audio/dictation/dictation.hpp"
#include "core/text.hpp"
#include "storage/settings.hpp"

namespace dictation {
namespace {

using namespace std::chrono_literals;

// Limits in scale-independent units, applied by place_overlay; parse_frame accepts sizes outside
// them.
constexpr double kMinWidth = 320, kMinHeight = 130, kMaxWidth = 1200, kMaxHeight = 900;
constexpr double kDefaultWidth = 400, kDefaultHeight = 150;

// The whole trimmed piece must be a number: " 12 " gives 12, while "12a" gives nothing. "inf" and
// "nan" get through here and are rejected by parse_frame.
std::optional<double> number(std::string_view piece) {
  auto text = std::string(core::text::trim(piece));
  if (text.empty()) return std::nullopt;
  // Decimal only: strtod would also take hexadecimal.
  for (char c : text)
    if (c == 'x' || c == 'X' || c == 'p' || c == 'P') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

std::string whole(double value) {
  double rounded = std::nearbyint(value);  // the default mode rounds halves to even
  if (rounded == 0) rounded = 0;           // no "-0"
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", rounded);
  return buf;
}

struct Geometry {
  double x, y, w, h;
};

}  // namespace

// Writes the form parse_frame reads, in whole units: {10.5, -0.3, 400, 150} becomes
// "10,0,400,150".
std::string format_frame(const Frame& f) {
  return whole(f.x) + "," + whole(f.y) + "," + whole(f.w) + "," + whole(f.h);
}

std::optional<Frame> parse_frame(std::string_view text) {
  std::vector<double> values;
  std::size_t start = 0;
  // Runs one past the end so that the last piece is closed like the others. A trailing comma
  // therefore yields an empty piece, which fails the parse.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ',') continue;
    auto value = number(text.substr(start, i - start));
    if (!value) return std::nullopt;
    values.push_back(*value);
    start = i + 1;
  }
  if (values.size() != 4) return std::nullopt;
  Frame f{values[0], values[1], values[2], values[3]};
  // Width and height must be positive, but x and y may be negative, as on a screen left of the
  // main one.
  if (!std::isfinite(f.x) || !std::isfinite(f.y) || !std::isfinite(f.w) || !(f.w > 0) || !std::isfinite(f.h) ||
      !(f.h > 0))
    return std::nullopt;
  return f;
}

void place_overlay(Desktop& desktop, const std::optional<Frame>& frame) {
  std::vector<Geometry> screens;
  if (auto monitors = desktop.monitors()) {
    for (const auto& m : *monitors) {
      // Screens are converted to the units of the saved frame: 3840 pixels at scale 2 become 1920.
      // A scale that isn't positive counts as 1.
      const double s = m.scale > 0 ? m.scale : 1;
      screens.push_back({m.x / s, m.y / s, m.width / s, m.height / s});
    }
  }
  if (!frame) {
    (void)desktop.overlay_set_size(kDefaultWidth, kDefaultHeight);
    (void)desktop.overlay_center();
    return;
  }
  const double w = std::min(std::max(frame->w, kMinWidth), kMaxWidth);
  const double h = std::min(std::max(frame->h, kMinHeight), kMaxHeight);
  bool on_screen = false;
  for (const auto& m : screens) {
    // One screen alone must show at least 80 by 40 of the window. On a screen spanning 0 to 1920,
    // a 400 wide window at x = 1860 shows only 60 and is centred instead; at x = 1800 it shows 120
    // and keeps its place if the height fits too.
    const double across = std::min(frame->x + w, m.x + m.w) - std::max(frame->x, m.x);
    const double down = std::min(frame->y + h, m.y + m.h) - std::max(frame->y, m.y);
    if (across >= 80 && down >= 40) on_screen = true;
  }
  (void)desktop.overlay_set_size(w, h);
  if (on_screen) (void)desktop.overlay_set_position(frame->x, frame->y);
  else (void)desktop.overlay_center();
}

void hide_overlay(DictationState& state) {
  auto& desktop = *state.services.desktop;
  std::optional<Frame> frame;
  bool exists = false;
  (void)state.services.run_on_main([&] {
    exists = desktop.overlay_exists();
    if (!exists) return;
    auto visible = desktop.overlay_visible();
    // A window already hidden has no frame worth saving, so the stored one is kept. The same holds
    // when any reading below fails.
    if (!visible || !*visible) return;
    auto position = desktop.overlay_outer_position();
    auto size = desktop.overlay_inner_size();
    auto scale = desktop.overlay_scale();
    if (!position || !size || !scale || !(*scale > 0)) return;
    // Dividing by the scale gives the units place_overlay expects, so the frame survives a change
    // of scale.
    frame = Frame{position->first / *scale, position->second / *scale, size->first / *scale, size->second / *scale};
  });
  if (!exists) return;
  // The database is written from this thread: the main thread never waits on db.
  if (frame && state.services.db) {
    // Saving is best effort: whether or not it works, the window is still hidden below.
    if (auto db = state.services.db->lock()) (void)store::set_setting(**db, kOverlayRectKey, format_frame(*frame));
  }
  (void)state.services.run_on_main([&] { (void)desktop.overlay_hide(); });
}

void notify_and_autohide(DictationState& state, const std::string& text) {
  auto& desktop = *state.services.desktop;
  (void)state.services.run_on_main([&] {
    if (desktop.overlay_exists()) (void)desktop.overlay_show();
  });
  if (state.services.to_overlay) state.services.to_overlay("dictation://notice", text);
  if (state.services.broadcast) state.services.broadcast("dictation://unavailable", text);
  // Each notice takes a new number, and its timer hides the overlay only if that number is still
  // current. If this one gets 5 and another makes it 6 within 7 s, the first timer does nothing.
  const uint64_t mine = ++state.overlay_epoch;
  // The shared pointer keeps the state alive for the detached thread while it sleeps.
  std::thread([alive = state.shared_from_this(), mine] {
    alive->services.clock->sleep_for(7s);
    if (alive->overlay_epoch.load() == mine) hide_overlay(*alive);
  }).detach();
}

}  // namespace dictation
