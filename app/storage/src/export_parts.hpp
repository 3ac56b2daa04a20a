// What the PDF and DOCX writers share beyond export_body: the lines of a
// summary or notes text, and image pixels as 8-bit RGB, scaled down.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/meeting_folders.hpp"

namespace store::export_parts {

// Split at line feeds, a carriage return before one dropped; a final line
// feed gives no empty last line.
std::vector<std::string_view> text_lines(std::string_view text);

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3 bytes
};

// The image as RGB (alpha dropped), scaled to width x height with the
// Catmull-Rom filter when that is smaller; unchanged otherwise.
RgbImage rgb_scaled_down(const DecodedImage& image, int width, int height);

// x rounded half away from zero, at least 1.
int round_at_least_one(double x);

}  // namespace store::export_parts
