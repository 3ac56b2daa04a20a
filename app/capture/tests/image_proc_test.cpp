// The frame routines on pictures made here: hash rules, the slide and tick
// decisions as tables, the encoders' sizes and the decoder's refusals.
#include "capture/image_proc.hpp"

#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <webp/decode.h>

#include <fstream>
#include <functional>

#include "test_dir.hpp"

namespace {

using image_proc::Image;

// Draws grey RGBA pictures from a function of x and y and holds the hash, the slide and tick
// decisions, the encoders and the decoder to exact results. Most tests are tables: a loop runs
// each row and prints its name on a mismatch. The hash and encoder tests work in memory, while the
// decoder tests first write files into a test folder, some with contents that do not match the
// extension. The decision tests need no pictures, since they work on 64-bit hashes whose distance
// is the number of differing bits.
Image make(std::uint32_t w, std::uint32_t h, const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& grey) {
  Image image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // Four bytes a pixel, rows without padding: in a picture 40 wide, pixel (2, 1) starts at
      // byte (40 + 2) * 4 = 168.
      std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = p[1] = p[2] = grey(x, y);
      p[3] = 255;
    }
  return image;
}

Image uniform(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  return make(w, h, [v](auto, auto) { return v; });
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// next line can read it.
void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ASSERT_TRUE needs a function returning void. A failure leaves only this helper; the calling test
// runs on.
void write_png(const std::filesystem::path& path, const Image& image) {
  ASSERT_TRUE(stbi_write_png(path.c_str(), static_cast<int>(image.width), static_cast<int>(image.height), 4,
                             image.rgba.data(), static_cast<int>(image.width) * 4));
}

// Returns a value, so it can use EXPECT but not ASSERT. Only the header is read, not the pixels.
std::pair<int, int> size_of(const std::string& encoded) {
  int w = 0, h = 0, c = 0;
  EXPECT_TRUE(stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(encoded.data()),
                                    static_cast<int>(encoded.size()), &w, &h, &c));
  return {w, h};
}

// The lowest n bits set, so bits(n) lies exactly n bits from 0: bits(10) is 0x3FF. 64 is handled
// apart because shifting a 64-bit value by 64 is undefined.
std::uint64_t bits(int n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }

TEST(ImageProc, HashOfUniformAndDarkeningPictures) {
  struct Case {
    const char* name;
    Image image;
    std::uint64_t hash;
  };
  // A bit is set where the picture gets darker from left to right; equal or brighter neighbours
  // leave it 0. Nine columns give eight comparisons a row, and eight rows make 64 bits. The 9 x 8
  // picture falls from 250 to 50 in steps of 25, so every bit is set.
  const Case cases[] = {
      {"uniform", uniform(640, 480, 128), 0},
      {"uniform 1x1", uniform(1, 1, 7), 0},
      {"darkening 9 wide", make(9, 8, [](auto x, auto) { return static_cast<std::uint8_t>(250 - 25 * x); }), ~0ull},
      {"darkening full HD", make(1920, 1080, [](auto x, auto) { return static_cast<std::uint8_t>(255 - x * 255 / 1919); }),
       ~0ull},
      {"brightening", make(900, 800, [](auto x, auto) { return static_cast<std::uint8_t>(x * 255 / 899); }), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(image_proc::dhash(c.image), c.hash) << c.name;
}

TEST(ImageProc, HashBitOrderStartsTopLeft) {
  // A bright block in the top-left corner sets the top bit and only bits of
  // the top two rows (the filter spreads it to its neighbours); one at the
  // bottom right, the lowest bit and only bits of the last two rows.
  Image top = make(900, 800, [](auto x, auto y) { return static_cast<std::uint8_t>(y < 100 && x < 100 ? 255 : 0); });
  const std::uint64_t t = image_proc::dhash(top);
  EXPECT_TRUE(t & (1ull << 63));
  // Each row takes eight bits from the top down, so this mask covers rows three to eight.
  EXPECT_EQ(t & 0x0000FFFFFFFFFFFFull, 0u);
  // At 900 wide each of the nine hash columns spans 100 pixels. The block fills the eighth and
  // leaves the ninth dark, because the last bit needs a fall in brightness between those two.
  Image bottom = make(900, 800, [](auto x, auto y) {
    return static_cast<std::uint8_t>(y >= 700 && x >= 700 && x < 800 ? 255 : 0);
  });
  const std::uint64_t b = image_proc::dhash(bottom);
  EXPECT_TRUE(b & 1ull);
  EXPECT_EQ(b & 0xFFFFFFFFFFFF0000ull, 0u);
}

TEST(ImageProc, HashIgnoresAlpha) {
  Image a = make(64, 64, [](auto x, auto) { return static_cast<std::uint8_t>(x * 4); });
  Image b = a;
  // Byte 3 of each pixel is alpha, which goes from 255 to 0 while the colours stay the same.
  for (std::size_t i = 3; i < b.rgba.size(); i += 4) b.rgba[i] = 0;
  EXPECT_EQ(image_proc::dhash(a), image_proc::dhash(b));
}

TEST(ImageProc, SlideKeyframes) {
  // Any two of these differ in at least 32 bits, far beyond the 10 that still count as one slide.
  const std::uint64_t A = 0, B = ~0ull, C = bits(32) << 16, D = 0xF0F0F0F0F0F0F0F0ull;
  struct Case {
    const char* name;
    std::vector<std::uint64_t> hashes;
    std::size_t max;
    // Index of the first and the last frame of each slide, both inclusive.
    std::vector<std::pair<std::size_t, std::size_t>> slides;
  };
  // With a limit of 2, the runs of A (5 frames), B (9) and C (5) compete: B wins by length, A wins
  // the tie with C by coming first, and the answer is still in time order.
  const std::vector<Case> cases = {
      {"empty", {}, 80, {}},
      {"one frame", {A}, 80, {{0, 0}}},
      {"repeat at the end dropped", {A, A, A, B, B, A}, 80, {{0, 2}, {3, 4}}},
      {"10 bits apart is the same slide", {A, bits(10)}, 80, {{0, 1}}},
      {"11 bits apart is another slide", {A, bits(11)}, 80, {{0, 0}, {1, 1}}},
      // Each step 8 bits from the one before: one run although the ends are far apart.
      {"gradual change follows the run", {A, bits(8), bits(16), bits(24), bits(32)}, 80, {{0, 4}}},
      {"longest runs kept, in time order", {A, A, A, A, A, B, B, B, B, B, B, B, B, B, C, C, C, C, C}, 2,
       {{0, 4}, {5, 13}}},
      {"equal counts keep the earlier", {A, B, C, D}, 2, {{0, 0}, {1, 1}}},
      {"limit not reached: no reordering", {A, B, B, C}, 3, {{0, 0}, {1, 2}, {3, 3}}},
  };
  for (const auto& c : cases) EXPECT_EQ(image_proc::slide_keyframes(c.hashes, c.max), c.slides) << c.name;
}

TEST(ImageProc, ShouldSaveTick) {
  const std::uint64_t saved = 0;
  const std::uint64_t far = bits(25);  // 25 bits from `saved`
  struct Case {
    const char* name;
    std::uint64_t hash;
    // Empty means there is no such picture yet. A hash of 0 is a real one, which is why `saved`
    // can be 0 here.
    std::optional<std::uint64_t> previous, saved;
    std::uint32_t counter;
    bool save;
    std::uint32_t next;
  };
  // A hash within 10 bits of the saved one is never stored and sets the counter to 0, even without
  // a previous tick. Otherwise the distance to the previous tick decides: 3 or 4 bits saves at
  // once, 7 bits saves when the counter comes in as 3, and 11 bits only counts on. A slight change
  // must also be far enough from the saved picture: 25 bits is enough, 15 is not, so that row goes
  // from 9 to 10 unsaved.
  const std::vector<Case> cases = {
      {"first tick", far, std::nullopt, std::nullopt, 0, false, 1},
      {"still picture", far, far ^ bits(4), std::nullopt, 1, true, 0},
      {"still, far from saved", far, far ^ bits(3), saved, 5, true, 0},
      {"same slide as saved", bits(10), bits(40), saved, 7, false, 0},
      {"same slide as saved, first tick", bits(3), std::nullopt, saved, 2, false, 0},
      {"slight change, third tick", far, far ^ bits(7), saved, 2, false, 3},
      {"slight change, fourth tick", far, far ^ bits(7), saved, 3, true, 0},
      {"slight change near saved never", bits(15), bits(15) ^ (bits(7) << 40), saved, 9, false, 10},
      {"slight change, nothing saved yet", far, far ^ bits(7), std::nullopt, 3, true, 0},
      {"fast motion", far, far ^ bits(11), saved, 9, false, 10},
  };
  for (const auto& c : cases) {
    auto got = image_proc::should_save_tick(c.hash, c.previous, c.saved, c.counter);
    EXPECT_EQ(got.save, c.save) << c.name;
    EXPECT_EQ(got.counter, c.next) << c.name;
  }
}

TEST(ImageProc, SlightChangeIsSavedOnTheFourthTickInARow) {
  // Two pictures 7 bits apart, both far from the saved one, alternating.
  const std::uint64_t x = bits(25), y = bits(25) ^ (bits(7) << 40);
  std::uint64_t previous = x;
  std::uint32_t counter = 0;
  std::vector<std::uint32_t> counters;
  for (int tick = 0; tick < 4; ++tick) {
    // Starts with y because `previous` starts as x; so each tick, the first included, sees a
    // change of 7 bits.
    const std::uint64_t hash = tick % 2 ? x : y;
    auto got = image_proc::should_save_tick(hash, previous, 0, counter);
    // 99 marks a save, so one list shows both the counting and the tick that saved.
    counters.push_back(got.save ? 99 : got.counter);
    // The routine is handed its counter and previous hash on each call, so the caller must carry
    // both forward.
    counter = got.counter;
    previous = hash;
  }
  EXPECT_EQ(counters, (std::vector<std::uint32_t>{1, 2, 3, 99}));
}

TEST(ImageProc, EncodersScaleToTheirLimits) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    bool webp;
    int out_w, out_h;
  };
  // WebP is limited in width only, to 1600: 3200 x 1800 halves, while a height of 3000 stays. JPEG
  // must fit its longer side into the limit passed in, here 1200, so 1000 x 2400 becomes 500 x
  // 1200. Smaller pictures are not enlarged.
  const Case cases[] = {
      {"webp at 1600 wide kept", 1600, 300, true, 1600, 300},
      {"webp halves 3200x1800", 3200, 1800, true, 1600, 900},
      {"webp height unlimited", 800, 3000, true, 800, 3000},
      {"jpeg wide", 2400, 1000, false, 1200, 500},
      {"jpeg tall", 1000, 2400, false, 500, 1200},
      {"jpeg within box kept", 1200, 800, false, 1200, 800},
  };
  for (const auto& c : cases) {
    Image image = make(c.w, c.h, [](auto x, auto y) { return static_cast<std::uint8_t>((x + y) & 0xff); });
    if (c.webp) {
      auto out = image_proc::to_webp(image);
      ASSERT_TRUE(out) << c.name;
      int w = 0, h = 0;
      ASSERT_TRUE(WebPGetInfo(reinterpret_cast<const std::uint8_t*>(out->data()), out->size(), &w, &h)) << c.name;
      EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.out_w, c.out_h)) << c.name;
    } else {
      auto out = image_proc::to_jpeg_downscaled(image, 1200, 70);
      ASSERT_TRUE(out) << c.name;
      // The three bytes that open a JPEG stream.
      EXPECT_EQ(out->substr(0, 3), "\xff\xd8\xff") << c.name;
      EXPECT_EQ(size_of(*out), std::make_pair(c.out_w, c.out_h)) << c.name;
    }
  }
}

TEST(ImageProc, DecodeReadsEachFormatByItsExtension) {
  TestDir dir;
  Image image = make(40, 30, [](auto x, auto) { return static_cast<std::uint8_t>(x * 6); });
  write_png(dir / "a.png", image);
  write_png(dir / "upper.PNG", image);
  write_bytes(dir / "a.jpg", image_proc::to_jpeg_downscaled(image, 1200, 90).value());
  write_bytes(dir / "a.webp", image_proc::to_webp(image).value());
  for (const char* name : {"a.png", "upper.PNG", "a.jpg", "a.webp"}) {
    auto decoded = image_proc::decode(dir / name);
    ASSERT_TRUE(decoded) << name << ": " << decoded.error();
    EXPECT_EQ(decoded->width, 40u) << name;
    EXPECT_EQ(decoded->height, 30u) << name;
    EXPECT_EQ(decoded->rgba.size(), 40u * 30u * 4u) << name;
  }
  // Lossless: the hash survives the round trip exactly.
  EXPECT_EQ(image_proc::dhash(image_proc::decode(dir / "a.png").value()), image_proc::dhash(image));
}

TEST(ImageProc, DecodeRefusals) {
  TestDir dir;
  Image image = uniform(20, 10, 99);
  write_png(dir / "png-as.jpg", image);
  write_png(dir / "png-as.webp", image);
  write_png(dir / "a.tiff", image);
  write_bytes(dir / "jpeg-as.png", image_proc::to_jpeg_downscaled(image, 100, 80).value());
  write_bytes(dir / "empty.png", "");
  {
    std::ifstream in(dir / "png-as.jpg", std::ios::binary);
    std::string whole((std::istreambuf_iterator<char>(in)), {});
    // The PNG signature and header chunk take 33 bytes, so 40 keeps a valid header and cuts off
    // before any pixel data.
    write_bytes(dir / "cut.png", whole.substr(0, 40));
  }
  // A PNG header claiming 17000 x 17000 RGB pixels (no pixel data behind it).
  std::string huge = "\x89PNG\r\n\x1a\n";
  // The length is given because the text holds zero bytes, at which a plain literal would end.
  huge += std::string("\0\0\0\x0dIHDR", 8);
  // Width and height are big-endian: 0x4268 is 17000. Then come bit depth 8 and colour type 2,
  // which is RGB.
  huge += std::string("\0\0\x42\x68\0\0\x42\x68\x08\x02\0\0\0", 13);
  huge += std::string("\0\0\0\0", 4);
  write_bytes(dir / "huge.png", huge);
  struct Case {
    const char* file;
    const char* detail;
  };
  // An empty detail is found in any text, so for cut.png only the common prefix is checked.
  const Case cases[] = {
      {"png-as.jpg", "not JPEG data"},       {"png-as.webp", "not WebP data"}, {"jpeg-as.png", "not PNG data"},
      {"a.tiff", "unsupported image type"}, {"missing.png", "cannot open"},  {"empty.png", "not PNG data"},
      {"cut.png", ""},                       {"huge.png", "too large"},
  };
  for (const auto& c : cases) {
    auto decoded = image_proc::decode(dir / c.file);
    ASSERT_FALSE(decoded) << c.file;
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(decoded.error().rfind("could not decode capture: ", 0), 0u) << decoded.error();
    EXPECT_NE(decoded.error().find(c.detail), std::string::npos) << c.file << ": " << decoded.error();
  }
}

}  // namespace
