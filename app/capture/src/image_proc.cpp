// Decoding by extension with a pixel cap, the difference hash (our own
// triangle-filtered greyscale thumbnail, so hashing a screen costs one pass
// over its pixels), the slide and tick decisions, and the JPEG and WebP
// encoders over stb and libwebp.
#include "capture/image_proc.hpp"

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "core/text.hpp"

namespace image_proc {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDecodeError = "could not decode capture: ";

enum class Format { png, jpeg, webp, gif, bmp };

std::optional<Format> format_of(const fs::path& path) {
  const std::string ext = core::text::ascii_lower(path.extension().string());
  if (ext == ".png") return Format::png;
  if (ext == ".jpg" || ext == ".jpeg") return Format::jpeg;
  if (ext == ".webp") return Format::webp;
  if (ext == ".gif") return Format::gif;
  if (ext == ".bmp") return Format::bmp;
  return std::nullopt;
}

bool starts_with(std::string_view data, std::string_view magic) { return data.substr(0, magic.size()) == magic; }

// stb decodes whatever it recognises; the extension is a promise the data
// must keep.
std::optional<std::string> wrong_format(Format format, std::string_view data) {
  switch (format) {
    case Format::png:
      if (!starts_with(data, "\x89PNG\r\n\x1a\n")) return "not PNG data";
      break;
    case Format::jpeg:
      if (!starts_with(data, "\xff\xd8\xff")) return "not JPEG data (no start-of-image marker)";
      break;
    case Format::webp:
      if (!starts_with(data, "RIFF") || data.size() < 12 || data.substr(8, 4) != "WEBP") return "not WebP data";
      break;
    case Format::gif:
      if (!starts_with(data, "GIF87a") && !starts_with(data, "GIF89a")) return "not GIF data";
      break;
    case Format::bmp:
      if (!starts_with(data, "BM")) return "not BMP data";
      break;
  }
  return std::nullopt;
}

Result<std::string> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::fail(std::string(kDecodeError) + "cannot open " + path.string() + ": " + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return core::fail(std::string(kDecodeError) + "cannot read " + path.string());
  return bytes;
}

Result<void> check_size(int width, int height) {
  if (width <= 0 || height <= 0) return core::fail(std::string(kDecodeError) + "image has no pixels");
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxPixels)
    return core::fail(std::string(kDecodeError) + "image of " + std::to_string(width) + " x " +
                      std::to_string(height) + " pixels is too large");
  return {};
}

Result<Image> decode_webp(std::string_view data) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  int width = 0, height = 0;
  if (!WebPGetInfo(bytes, data.size(), &width, &height))
    return core::fail(std::string(kDecodeError) + "broken WebP data");
  TRY_VOID(check_size(width, height));
  Image image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  if (!WebPDecodeRGBAInto(bytes, data.size(), image.rgba.data(), image.rgba.size(), width * 4))
    return core::fail(std::string(kDecodeError) + "broken WebP data");
  return image;
}

Result<Image> decode_stb(std::string_view data) {
  if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return core::fail(std::string(kDecodeError) + "file too large");
  const auto* bytes = reinterpret_cast<const stbi_uc*>(data.data());
  const int length = static_cast<int>(data.size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(bytes, length, &width, &height, &channels))
    return core::fail(std::string(kDecodeError) + stbi_failure_reason());
  TRY_VOID(check_size(width, height));
  stbi_uc* pixels = stbi_load_from_memory(bytes, length, &width, &height, &channels, 4);
  if (!pixels) return core::fail(std::string(kDecodeError) + stbi_failure_reason());
  Image image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  image.rgba.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
  stbi_image_free(pixels);
  return image;
}

// Triangle filter weights of one axis, n samples down (or up) to m: output j
// covers input [first, first + weights.size()).
struct Tap {
  std::size_t first = 0;
  std::vector<float> weights;  // normalised
};

std::vector<Tap> triangle_taps(std::size_t n, std::size_t m) {
  std::vector<Tap> taps(m);
  const double scale = static_cast<double>(n) / static_cast<double>(m);
  const double radius = std::max(1.0, scale);
  for (std::size_t j = 0; j < m; ++j) {
    const double centre = (static_cast<double>(j) + 0.5) * scale - 0.5;
    long lo = static_cast<long>(std::ceil(centre - radius));
    long hi = static_cast<long>(std::floor(centre + radius));
    lo = std::max(lo, 0L);
    hi = std::min(hi, static_cast<long>(n) - 1);
    Tap& tap = taps[j];
    double sum = 0;
    std::vector<double> raw;
    for (long i = lo; i <= hi; ++i) {
      const double w = std::max(0.0, 1.0 - std::abs(static_cast<double>(i) - centre) / radius);
      raw.push_back(w);
      sum += w;
    }
    if (sum <= 0) {  // the centre fell between samples at an edge
      const long nearest = std::clamp(static_cast<long>(std::lround(centre)), 0L, static_cast<long>(n) - 1);
      lo = nearest;
      raw.assign(1, 1.0);
      sum = 1.0;
    }
    tap.first = static_cast<std::size_t>(lo);
    for (double w : raw) tap.weights.push_back(static_cast<float>(w / sum));
  }
  return taps;
}

}  // namespace

int distance(std::uint64_t a, std::uint64_t b) { return std::popcount(a ^ b); }

Result<Image> decode(const fs::path& path) {
  auto format = format_of(path);
  if (!format) return core::fail(std::string(kDecodeError) + "unsupported image type \"" + path.extension().string() + "\"");
  auto data = TRY(read_all(path));
  if (auto wrong = wrong_format(*format, data)) return core::fail(std::string(kDecodeError) + *wrong);
  return *format == Format::webp ? decode_webp(data) : decode_stb(data);
}

std::uint64_t dhash(const Image& image) {
  constexpr std::size_t kW = 9, kH = 8;
  if (image.width == 0 || image.height == 0) return 0;
  const std::size_t width = image.width;
  const auto across = triangle_taps(width, kW);
  const auto down = triangle_taps(image.height, kH);
  // Vertical pass first, row by row into 8 full-width accumulators: plain
  // multiply-adds along a row, which the compiler turns into vector code
  // (a sum over one tap would be a chain of dependent additions).
  std::vector<float> luma(width);
  std::vector<float> rows(kH * width, 0.0f);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* p = image.rgba.data() + static_cast<std::size_t>(y) * width * 4;
    for (std::size_t x = 0; x < width; ++x)
      luma[x] = static_cast<float>(77 * p[4 * x] + 150 * p[4 * x + 1] + 29 * p[4 * x + 2]);
    for (std::size_t k = 0; k < kH; ++k) {
      const Tap& tap = down[k];
      if (y < tap.first || y >= tap.first + tap.weights.size()) continue;
      const float w = tap.weights[y - tap.first];
      float* acc = &rows[k * width];
      for (std::size_t x = 0; x < width; ++x) acc[x] += w * luma[x];
    }
  }
  std::uint8_t thumb[kH][kW];
  for (std::size_t k = 0; k < kH; ++k) {
    for (std::size_t j = 0; j < kW; ++j) {
      const Tap& tap = across[j];
      double sum = 0;
      for (std::size_t i = 0; i < tap.weights.size(); ++i) sum += tap.weights[i] * rows[k * width + tap.first + i];
      thumb[k][j] = static_cast<std::uint8_t>(std::clamp(std::lround(sum / 256.0), 0L, 255L));
    }
  }
  std::uint64_t hash = 0;
  for (std::size_t y = 0; y < kH; ++y)
    for (std::size_t x = 0; x + 1 < kW; ++x) hash = (hash << 1) | (thumb[y][x] > thumb[y][x + 1] ? 1u : 0u);
  return hash;
}

std::vector<std::pair<std::size_t, std::size_t>> slide_keyframes(std::span<const std::uint64_t> hashes,
                                                                  std::size_t max_slides) {
  struct Run {
    std::size_t first, last, count;
  };
  std::vector<Run> runs;
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    if (!runs.empty() && distance(hashes[i], hashes[runs.back().last]) <= kSameSlide) {
      runs.back().last = i;
      ++runs.back().count;
    } else {
      runs.push_back({i, i, 1});
    }
  }
  std::vector<Run> kept;
  for (const Run& run : runs) {
    const bool repeat = std::any_of(kept.begin(), kept.end(), [&](const Run& k) {
      return distance(hashes[run.last], hashes[k.last]) <= kSameSlide;
    });
    if (!repeat) kept.push_back(run);
  }
  if (kept.size() > max_slides) {
    std::stable_sort(kept.begin(), kept.end(), [](const Run& a, const Run& b) { return a.count > b.count; });
    kept.resize(max_slides);
    std::sort(kept.begin(), kept.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
  }
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const Run& run : kept) out.emplace_back(run.first, run.last);
  return out;
}

TickDecision should_save_tick(std::uint64_t hash, std::optional<std::uint64_t> previous,
                              std::optional<std::uint64_t> saved, std::uint32_t counter) {
  if (saved && distance(hash, *saved) <= kSameSlide) return {false, 0};
  const std::uint32_t next = counter + 1;
  if (!previous) return {false, next};
  const int moved = distance(hash, *previous);
  if (moved <= kStillPicture) return {true, 0};
  if (next > 3 && moved <= kSameSlide && (!saved || distance(hash, *saved) > kFarFromSaved)) return {true, 0};
  return {false, next};
}

Image resized(const Image& image, std::uint32_t width, std::uint32_t height) {
  Image out{width, height, {}};
  out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  stbir_resize_uint8_generic(image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height), 0,
                             out.rgba.data(), static_cast<int>(width), static_cast<int>(height), 0, 4,
                             STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM,
                             STBIR_COLORSPACE_LINEAR, nullptr);
  return out;
}

namespace {

void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::uint32_t scaled(std::uint32_t side, std::uint32_t other_target, std::uint32_t other_side) {
  const double v = std::round(static_cast<double>(side) * other_target / other_side);
  return static_cast<std::uint32_t>(std::max(1.0, v));
}

}  // namespace

Result<std::string> to_jpeg_downscaled(const Image& image, std::uint32_t max_edge, std::uint8_t quality) {
  if (image.width == 0 || image.height == 0) return core::fail("jpeg encode failed: image has no pixels");
  const Image* source = &image;
  Image smaller;
  if (std::max(image.width, image.height) > max_edge && max_edge > 0) {
    if (image.width >= image.height)
      smaller = resized(image, max_edge, scaled(image.height, max_edge, image.width));
    else
      smaller = resized(image, scaled(image.width, max_edge, image.height), max_edge);
    source = &smaller;
  }
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(source->width) * source->height * 3);
  for (std::size_t i = 0, o = 0; o < rgb.size(); i += 4, o += 3) std::memcpy(&rgb[o], &source->rgba[i], 3);
  std::string out;
  if (!stbi_write_jpg_to_func(append_bytes, &out, static_cast<int>(source->width), static_cast<int>(source->height),
                              3, rgb.data(), std::clamp<int>(quality, 1, 100)))
    return core::fail("jpeg encode failed: the encoder refused the image");
  return out;
}

Result<std::string> to_webp(const Image& image) {
  if (image.width == 0 || image.height == 0) return core::fail("webp encode failed: image has no pixels");
  constexpr std::uint32_t kMaxWidth = 1600;
  const Image* source = &image;
  Image smaller;
  if (image.width > kMaxWidth) {
    smaller = resized(image, kMaxWidth, scaled(image.height, kMaxWidth, image.width));
    source = &smaller;
  }
  std::uint8_t* encoded = nullptr;
  const std::size_t size = WebPEncodeRGBA(source->rgba.data(), static_cast<int>(source->width),
                                          static_cast<int>(source->height), static_cast<int>(source->width) * 4,
                                          80.0f, &encoded);
  if (size == 0 || !encoded) {
    WebPFree(encoded);
    return core::fail("webp encode failed: the encoder ran out of memory");
  }
  std::string out(reinterpret_cast<const char*>(encoded), size);
  WebPFree(encoded);
  return out;
}

}  // namespace image_proc
