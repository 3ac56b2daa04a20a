// Build-time application context: identity and window constants, updater
// endpoints from the build settings, capability checks and the window icon
// drawn from the product mark.
#include "config/app_config.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "config/build_settings.hpp"
#include "core/text.hpp"

namespace config {

// The version text and its three numbers come from separate build settings, so nothing here ties
// them together; the config test compares both with the same release.
const Identity& identity() {
  static const Identity id{
      .product_name = "Sonvel",
      .version = SONVEL_BUILD_VERSION,
      .major = SONVEL_BUILD_VERSION_MAJOR,
      .minor = SONVEL_BUILD_VERSION_MINOR,
      .patch = SONVEL_BUILD_VERSION_PATCH,
      .identifier = SONVEL_BUILD_BUNDLE_ID,
      .description = "Sonvel — privacy-first meeting notetaker",
      .package_name = "sonvel",
      .authors = "The Sonvel developers",
  };
  return id;
}

const MainWindow& main_window() {
  static const MainWindow w{};
  return w;
}

namespace {
std::string trim_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}
}  // namespace

// Storage goes in before the hosted address because the order is the order of preference. The key
// is copied even when empty: enabled() is then false, whatever endpoints were collected.
Updater updater() {
  Updater u;
  std::string storage = trim_slash(SONVEL_BUILD_UPDATE_STORAGE_URL);
  std::string hosted = trim_slash(SONVEL_BUILD_HOSTED_URL);
  if (!storage.empty()) u.endpoints.push_back(storage + "/o/desktop-releases%2Fsonvel%2Flatest.json?alt=media");
  if (!hosted.empty()) u.endpoints.push_back(hosted + "/storage/v1/object/public/releases/sonvel/latest.json");
  u.pubkey = SONVEL_BUILD_UPDATE_PUBKEY;
  return u;
}

HostedBackend hosted_backend() { return {trim_slash(SONVEL_BUILD_HOSTED_URL), SONVEL_BUILD_HOSTED_KEY}; }

PageServices page_services() {
  PageServices s;
  for (const char* url : {SONVEL_BUILD_WEB_APP_URL, SONVEL_BUILD_HOSTED_URL, SONVEL_BUILD_ANALYTICS_URL,
                          SONVEL_BUILD_MS_AUTHORITY, SONVEL_BUILD_GRAPH_URL}) {
    // The settings are C strings, so an empty one starts with its terminator. Addresses are kept
    // as built here, without the slash trimming hosted_backend() applies.
    if (*url) s.connect.emplace_back(url);
  }
  if (*SONVEL_BUILD_VIDEO_URL) s.media.emplace_back(SONVEL_BUILD_VIDEO_URL);
  return s;
}

WhisperModelPin whisper_model_pin() {
  WhisperModelPin pin;
  const std::string_view size = SONVEL_BUILD_WHISPER_MODEL_SIZE;
  // std::stoull throws on an empty string, so an unset size must skip the conversion and leave the
  // optional empty.
  if (!size.empty()) pin.size = std::stoull(std::string(size));  // digits only, checked at configure time
  pin.sha256 = SONVEL_BUILD_WHISPER_MODEL_SHA256;
  return pin;
}

bool window_label_known(std::string_view label) {
  return std::find(kWindowLabels.begin(), kWindowLabels.end(), label) != kWindowLabels.end();
}

// Exact, case-sensitive match against a closed list: a new host operation is refused until its
// name is added here.
bool host_op_allowed(std::string_view op) {
  static constexpr std::string_view kAllowed[] = {
      "host:window_show",        "host:window_hide",         "host:window_focus",
      "host:window_close",       "host:window_inner_size",   "host:window_scale_factor",
      "host:window_set_size",    "host:window_outer_position", "host:window_set_position",
      "host:window_start_drag",  "host:window_start_resize", "host:emit",
      "host:app_version",        "host:open_url",            "host:reveal",     
      "host:notification_permission", "host:notification_request", "host:notify",
      "host:exit",               "host:restart",             "host:update_check",
      "host:update_install",     "host:window_current_monitor",
      "host:page_storage_get",   "host:page_storage_set",    "host:page_storage_update",
  };
  return std::find(std::begin(kAllowed), std::end(kAllowed), op) != std::end(kAllowed);
}

bool may_open_url(std::string_view url) {
  auto starts_ci = [&](std::string_view prefix) {
    return url.size() >= prefix.size() && core::text::ascii_fold_equal(url.substr(0, prefix.size()), prefix);
  };
  if (starts_ci("http://") || starts_ci("https://")) return url.size() > 8;
  if (starts_ci("mailto:") || starts_ci("tel:")) return true;
  // Unlike the schemes above, these two are matched as written, without case folding.
  return url.starts_with("ms-settings:") || url.starts_with("x-apple.systempreferences:");
}

namespace {

using Pt = std::pair<double, double>;

// Flattens the four quadratic curves of the path into 16 straight steps each, giving 1 + 4 * 16 =
// 65 points. The first curve at t = 0.5 gives (41.25, 22.75). The last point repeats the start,
// which adds only a zero-length edge that inside() never counts.
std::vector<Pt> star_outline() {
  // "M32 5 Q37 27 59 32 Q37 37 32 59 Q27 37 5 32 Q27 27 32 5 Z"
  const Pt start{32, 5};
  const std::pair<Pt, Pt> segs[] = {
      {{37, 27}, {59, 32}}, {{37, 37}, {32, 59}}, {{27, 37}, {5, 32}}, {{27, 27}, {32, 5}}};
  std::vector<Pt> pts{start};
  Pt from = start;
  for (auto [ctrl, to] : segs) {
    for (int i = 1; i <= 16; ++i) {
      double t = i / 16.0, u = 1 - t;
      pts.push_back({u * u * from.first + 2 * u * t * ctrl.first + t * t * to.first,
                     u * u * from.second + 2 * u * t * ctrl.second + t * t * to.second});
    }
    from = to;
  }
  return pts;
}

// Even-odd test: counts the edges crossed by a ray running from the point towards larger x; an odd
// count means inside.
bool inside(const std::vector<Pt>& poly, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    auto [xi, yi] = poly[i];
    auto [xj, yj] = poly[j];
    // The first condition holds only when the ends lie on different sides of y, so yj - yi is
    // never zero in the division. Comparing with > at both ends also counts a vertex shared by two
    // edges once.
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

bool in_tile(double x, double y) {
  // 58 x 58 tile at (3, 3) with radius 16.
  const double lo = 3, hi = 61, r = 16;
  if (x < lo || x > hi || y < lo || y > hi) return false;
  // Clamping to the inner square 19..45 finds the nearest corner centre or straight part. (4, 32)
  // clamps to (19, 32), 15 away, and is inside; (4, 4) clamps to (19, 19), about 21 away, and is
  // cut off by the rounding.
  double cx = std::clamp(x, lo + r, hi - r), cy = std::clamp(y, lo + r, hi - r);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

}  // namespace

// Draws the icon on the first call and keeps it. Each pixel takes 4 x 4 samples: those on the tile
// set the alpha, and the share of them inside the star sets the colour.
const std::array<std::uint8_t, 4096>& default_window_icon() {
  static const std::array<std::uint8_t, 4096> pixels = [] {
    std::array<std::uint8_t, 4096> px{};
    const auto star = star_outline();
    constexpr int kSub = 4;
    for (int py = 0; py < 32; ++py) {
      for (int px_x = 0; px_x < 32; ++px_x) {
        int tile = 0, ink = 0;
        for (int sy = 0; sy < kSub; ++sy) {
          for (int sx = 0; sx < kSub; ++sx) {
            // Takes the centre of each sub-cell and doubles it, since the drawing is 64 units wide
            // and the icon 32 pixels: samples run from 0.25 to 63.75.
            double x = (px_x + (sx + 0.5) / kSub) * 2, y = (py + (sy + 0.5) / kSub) * 2;
            if (!in_tile(x, y)) continue;
            ++tile;
            if (inside(star, x, y)) ++ink;
          }
        }
        // Ink is divided by the tile samples, not by all 16, so edge pixels keep their full colour
        // and only alpha fades. With 8 samples on the tile and 4 of them ink, a and k are both 0.5
        // and alpha rounds to 128. A pixel off the tile takes k = 0 to avoid 0 / 0.
        const double a = tile / double(kSub * kSub), k = tile ? ink / double(tile) : 0;
        auto mix = [&](int paper, int pen) { return static_cast<std::uint8_t>(std::lround(paper * (1 - k) + pen * k)); };
        std::uint8_t* p = &px[(py * 32 + px_x) * 4];
        p[0] = mix(0xff, 0x34);
        p[1] = mix(0xd2, 0x33);
        p[2] = mix(0x00, 0x30);
        p[3] = static_cast<std::uint8_t>(std::lround(a * 255));
      }
    }
    return px;
  }();
  return pixels;
}

}  // namespace config
