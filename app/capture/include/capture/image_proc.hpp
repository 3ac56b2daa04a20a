// Frame pictures as the capture and import paths need them: decoding a
// captured or extracted file, the 64-bit difference hash that says whether two
// frames show the same thing, the two keep-or-drop decisions built on it, and
// the encoders that shrink a kept frame.
//
//   auto image = TRY(image_proc::decode(path));
//   auto hash = image_proc::dhash(image);
//   auto [save, counter] = image_proc::should_save_tick(hash, prev, saved, counter);
//   auto webp = TRY(image_proc::to_webp(image));
//
// Free functions without state; any thread. Hashes are only compared with
// hashes made here, in the same build.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace image_proc {

// Decoded pixels, always 8-bit RGBA, rows top to bottom without padding.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Far above any real screen; a file claiming more is refused before its
// pixels are allocated.
inline constexpr std::uint64_t kMaxPixels = 16384ull * 16384ull;

// Bits in which two hashes differ.
inline constexpr int kSameSlide = 10;     // at most: the same slide
inline constexpr int kStillPicture = 4;   // at most, from the previous tick
inline constexpr int kFarFromSaved = 20;  // more than: worth another save

int distance(std::uint64_t a, std::uint64_t b);

// The format comes from the extension (png, jpg, jpeg, webp, gif, bmp) and the
// data must be of that format. Every failure (missing file, unknown
// extension, wrong or broken data, too many pixels) is
// "could not decode capture: <reason>".
[[nodiscard]] Result<Image> decode(const std::filesystem::path& path);

// 9 x 8 triangle-filtered greyscale thumbnail; bit 63 is the top-left pair,
// bit 0 the bottom-right pair; 1 where a pixel is brighter than its right
// neighbour.
std::uint64_t dhash(const Image& image);

// Distinct slides of a whole video, as (first, last) frame indexes in time
// order; at most `max_slides`, the longest runs kept.
std::vector<std::pair<std::size_t, std::size_t>> slide_keyframes(std::span<const std::uint64_t> hashes,
                                                                  std::size_t max_slides);

struct TickDecision {
  bool save = false;
  std::uint32_t counter = 0;  // store it for the next tick
};
// Whether a live frame is kept now, given the previous tick's hash, the last
// saved frame's hash and the counter of slightly-changing ticks.
TickDecision should_save_tick(std::uint64_t hash, std::optional<std::uint64_t> previous,
                              std::optional<std::uint64_t> saved, std::uint32_t counter);

// Fits the image inside max_edge x max_edge (Catmull-Rom) when larger, drops
// alpha, baseline JPEG at `quality` (1-100). Error "jpeg encode failed: ...".
[[nodiscard]] Result<std::string> to_jpeg_downscaled(const Image& image, std::uint32_t max_edge,
                                                     std::uint8_t quality);

// At most 1600 pixels wide (Catmull-Rom), lossy WebP at quality 80. Fails
// only when the encoder runs out of memory: "webp encode failed: ...".
[[nodiscard]] Result<std::string> to_webp(const Image& image);

// Resizes RGBA pixels with the Catmull-Rom filter (the encoders' scaler).
Image resized(const Image& image, std::uint32_t width, std::uint32_t height);

}  // namespace image_proc
