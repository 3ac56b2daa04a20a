// The body order shared by both export formats, the proposed file name, and
// the text and image helpers of the writers.
#include <stb/stb_image_resize.h>

#include <algorithm>
#include <cmath>

#include "export_parts.hpp"
#include "storage/export.hpp"
#include "text.hpp"

namespace store {
namespace {

// White space and the "-" that stand for dropped characters go from both
// ends: a title of punctuation alone proposes just the extension.
std::string_view trim_name(std::string_view name) {
  // Removing dashes can uncover spaces and the other way round, so it repeats until the length
  // stays the same: "- -Plan- -" becomes " -Plan- ", then "Plan".
  for (;;) {
    std::string_view trimmed = core::text::trim(name);
    while (!trimmed.empty() && trimmed.front() == '-') trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == '-') trimmed.remove_suffix(1);
    if (trimmed.size() == name.size()) return trimmed;
    name = trimmed;
  }
}

}  // namespace

// Merges spoken lines and images into one list by time. A line and an image both at 4000 ms come
// out with the line first.
std::vector<BodyItem> export_body(const FullMeeting& meeting) {
  struct Keyed {
    std::int64_t at;
    int kind;  // lines (0) before images (1) at equal times
    BodyItem item;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(meeting.segments.size() + meeting.images.size());
  // Negative times sort as 0. The time stamp in the line is still made from the unclamped value.
  for (const auto& s : meeting.segments)
    keyed.push_back({std::max<std::int64_t>(s.t0_ms, 0), 0,
                     {"[" + time_stamp(s.t0_ms) + "] " + s.speaker + ": " + s.text, std::nullopt}});
  for (const auto& image : meeting.images)
    keyed.push_back({std::max<std::int64_t>(image.t_ms, 0), 1, {{}, image}});
  // The stable sort keeps items of the same kind and time in the order the meeting lists them.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return a.at != b.at ? a.at < b.at : a.kind < b.kind;
  });
  std::vector<BodyItem> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.item));
  return out;
}

// Characters other than letters, digits and spaces become dashes: "Q3: plan?" with format "md"
// turns into "Q3- plan-" and, once trimmed, "Q3- plan.md".
std::string export_file_name(std::string_view title, std::string_view format) {
  std::string name;
  text::for_each_char(title, [&](char32_t c, std::string_view bytes) {
    if (c == U' ' || text::is_alphanumeric(c)) name += bytes;
    else name += '-';
  });
  const std::string extension = "." + std::string(format);
  // A name the file system would refuse is cut, its extension kept.
  constexpr std::size_t kMaxName = 255;
  std::string_view stem = trim_name(name);
  // The limit counts bytes, not characters. With ".pdf" the stem may take 251 bytes, and it is
  // trimmed again because the cut can leave a space or dash at the end.
  if (stem.size() + extension.size() > kMaxName)
    stem = trim_name(core::text::cut_at_boundary(stem, kMaxName - extension.size()));
  return std::string(stem) + extension;
}

namespace export_parts {

// The lines are views into the given text, which has to outlive them. "a\r\nb\n" gives "a" and
// "b": the final line break adds no empty line, but blank lines in between are kept.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A carriage return is dropped only in front of a line feed, so one at the very end of the
    // text stays.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

RgbImage rgb_scaled_down(const DecodedImage& image, int width, int height) {
  RgbImage rgb{image.width, image.height, {}};
  // The cast comes first so that the product is worked out in size_t and not in int, which a large
  // image could overflow.
  rgb.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  // Copies three of every four bytes, so the alpha value is dropped and not blended in.
  for (std::size_t i = 0, n = static_cast<std::size_t>(image.width) * image.height; i < n; ++i)
    std::copy_n(image.rgba.begin() + static_cast<std::ptrdiff_t>(i * 4), 3,
                rgb.rgb.begin() + static_cast<std::ptrdiff_t>(i * 3));
  // A target that is no smaller in either direction, or not positive, returns the image at its own
  // size.
  if (width <= 0 || height <= 0 || (width >= image.width && height >= image.height)) return rgb;
  RgbImage scaled{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  int done = stbir_resize_uint8_generic(rgb.rgb.data(), rgb.width, rgb.height, 0, scaled.rgb.data(), width, height,
                                        0, 3, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                                        STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr);
  // A failed resize falls back to the full-size image, so callers must take the width and height
  // from the result and not from what they asked for.
  if (!done) return rgb;
  return scaled;
}

// Keeps a small size from vanishing: 0.3 rounds to 0 and is raised to 1, while 2.5 gives 3.
int round_at_least_one(double x) { return std::max(1, static_cast<int>(std::lround(x))); }

}  // namespace export_parts
}  // namespace store
