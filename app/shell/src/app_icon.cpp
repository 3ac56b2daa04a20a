// The app icon choice: the setting, the drawn mark and its hand-over to the
// desktop layer.
#include "shell/app_icon.hpp"

#include <algorithm>
#include <cmath>

#include "commands/app_state.hpp"
#include "core/json.hpp"
#include "storage/settings.hpp"

namespace app_icon {
namespace {

// Coverage of a pixel by a rounded rectangle (signed distance, 1 px ramp).
float rounded_rect(float x, float y, float left, float top, float right, float bottom, float radius) {
  // Clamping finds the nearest point of the rectangle shrunk by the radius on each side. The
  // distance to that point, less the radius, is negative inside the shape and zero on its edge.
  // The radius may be at most half the shorter side, because clamp needs ordered bounds.
  const float cx = std::clamp(x, left + radius, right - radius);
  const float cy = std::clamp(y, top + radius, bottom - radius);
  const float distance = std::hypot(x - cx, y - cy) - radius;
  // A pixel centre on the edge gets 0.5, one half a pixel or more inside gets 1, and one half a
  // pixel or more outside gets 0.
  return std::clamp(0.5f - distance, 0.0f, 1.0f);
}

void blend(std::uint8_t* px, Rgb colour, float coverage) {
  // Besides saving work, this keeps out_a above zero: on a transparent pixel, zero coverage would
  // make mix divide by zero.
  if (coverage <= 0) return;
  const float a = px[3] / 255.0f;
  const float out_a = coverage + a * (1 - coverage);
  auto mix = [&](std::uint8_t under, std::uint8_t over) {
    // Colours are stored without alpha multiplied in, hence the division. Over an opaque 28, a 46
    // at coverage 0.5 gives (23 + 14) / 1 = 37.
    return static_cast<std::uint8_t>(std::lround((over * coverage + under * a * (1 - coverage)) / out_a));
  };
  px[0] = mix(px[0], colour.r);
  px[1] = mix(px[1], colour.g);
  px[2] = mix(px[2], colour.b);
  px[3] = static_cast<std::uint8_t>(std::lround(out_a * 255));
}

}  // namespace

// The empty result serves two callers: set_active refuses such an id unless it is "default", and
// apply sends no pixels for it.
std::optional<Rgb> bar_colour(std::string_view id) {
  if (id == "aqua") return Rgb{0x2e, 0xc4, 0xc4};
  if (id == "coral") return Rgb{0xf2, 0x72, 0x5c};
  if (id == "violet") return Rgb{0x8b, 0x6c, 0xf0};
  return std::nullopt;
}

// Returns size * size pixels of four bytes (red, green, blue, alpha), row by row from the top;
// what lies outside the rounded square stays fully transparent.
std::vector<std::uint8_t> render_mark(int size, Rgb bars) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4, 0);
  const float s = static_cast<float>(size);
  const Rgb square{0x1c, 0x19, 0x17};
  // Five level bars, tallest in the middle, and a dot below the last one.
  const float heights[5] = {0.22f, 0.38f, 0.52f, 0.38f, 0.26f};
  const float bar_w = s * 0.075f, gap = s * 0.045f;
  // Centres the row of bars. At size 100 the bars take 37.5 and the gaps 18, so the first bar
  // starts at (100 - 55.5) / 2 = 22.25.
  const float first = (s - (5 * bar_w + 4 * gap)) / 2;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const float fx = x + 0.5f, fy = y + 0.5f;
      auto* px = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      // The square goes first because each blend paints over what is already in the pixel.
      blend(px, square, rounded_rect(fx, fy, 0, 0, s, s, s * 0.22f));
      for (int i = 0; i < 5; ++i) {
        const float left = first + i * (bar_w + gap);
        const float half = heights[i] * s / 2;
        blend(px, bars, rounded_rect(fx, fy, left, s * 0.46f - half, left + bar_w, s * 0.46f + half, bar_w / 2));
      }
      const float dot_x = first + 4 * (bar_w + gap) + bar_w / 2, dot_y = s * 0.78f;
      blend(px, bars, std::clamp(s * 0.045f + 0.5f - std::hypot(fx - dot_x, fy - dot_y), 0.0f, 1.0f));
    }
  }
  return rgba;
}

Status set_active(commands::AppContext& app, const std::string& id) {
  // "default" has no colour of its own, so it is let through by name. The error text is dumped
  // with the replace handler because an id with invalid UTF-8 would otherwise make dump throw.
  if (id != "default" && !bar_colour(id))
    return core::fail("unknown app icon " + core::Json(id).dump(-1, ' ', false, core::Json::error_handler_t::replace));
  // The choice is stored before it is applied, so it stays stored if the desktop refuses it. The
  // database lock ends with this block and is not held during the main-thread work in apply.
  if (auto* state = app.state<commands::AppState>()) {
    auto db = TRY(state->lock_db(commands::kStatePoisoned));
    TRY_VOID(store::set_setting(*db, "cosmetics.app_icon", id));
  }
  return apply(app, id);
}

Status apply(commands::AppContext& app, const std::string& id) {
  auto* host = app.state<AppIconHost>();
  if (!host || !host->set_icon) return {};
  std::vector<std::uint8_t> pixels;
  // For "default" the pixels stay empty, and the host is still called with them.
  if (auto colour = bar_colour(id)) pixels = render_mark(kIconSize, *colour);
  // Written by the lambda on the main thread and read below, so this relies on run_on_main
  // returning only after the work has run.
  Status outcome;
  auto reached = app.run_on_main([&] { outcome = host->set_icon(pixels, kIconSize); });
  if (!reached) return core::fail("could not reach the main thread to set the app icon: " + reached.error());
  return outcome;
}

void register_app_icon_commands(commands::CommandTable& t) {
  t.add("set_app_icon", [](commands::AppContext& app, std::string id) { return set_active(app, id); },
        commands::app(), commands::arg<std::string>("id"));
}

}  // namespace app_icon
