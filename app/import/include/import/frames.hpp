// Slides from an imported video: the video is sampled every 5 seconds by
// the sonvel-frames helper, the samples are grouped into slides by their
// difference hashes, each slide is written as a WebP image (its last sampled
// state) with the time it first appeared, and the helper's text recognition
// adds its text. Best effort: every failure means fewer or no slides.
//
//   if (import::frames::is_video_path(path))
//     auto slides = import::frames::extract_slides(emit, helper, path, out_dir, cancel);
//
// extract_slides blocks for minutes on a long video; call it from a worker.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace import::frames {

struct SlideImage {
  std::string path;   // the written WebP file
  std::string text;   // recognised text, trimmed, at most 2000 bytes
  std::int64_t t_ms = 0;  // when the slide first appeared
  bool operator==(const SlideImage&) const = default;
};

inline constexpr std::size_t kSlideTextLimit = 2000;

// mp4, mkv and webm (ASCII case ignored); other audio containers are sound only.
bool is_video_path(const std::filesystem::path& path);

using Emit = std::function<void(std::string_view event, const Json& payload)>;

// `helper`: the sonvel-frames program, none when it is missing (no slides,
// no event). Slides are written into `out`; a working folder inside it is
// removed again. `cancel` is read before each frame and each slide.
std::vector<SlideImage> extract_slides(const Emit& emit, const std::optional<std::filesystem::path>& helper,
                                       const std::filesystem::path& video, const std::filesystem::path& out,
                                       const std::atomic<bool>& cancel);

}  // namespace import::frames
