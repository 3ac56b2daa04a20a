/*
 * Pins down the values and rules the build-time configuration hands to the rest of the program:
 * identity and window size, the updater switch, URL schemes, host operations and window labels.
 * The last test samples single pixels of the drawn icon instead of comparing a whole image.
 */
#include <gtest/gtest.h>

#include "config/app_config.hpp"

TEST(Config, IdentityAndMainWindow) {
  const auto& id = config::identity();
  EXPECT_EQ(id.product_name, "Sonvel");
  EXPECT_EQ(id.version, "1.3.12");
  // Folds the three parts into one number: 1 * 10000 + 3 * 100 + 12 = 10312.
  EXPECT_EQ(id.major * 10000 + id.minor * 100 + id.patch, 10312);
  EXPECT_FALSE(id.identifier.empty());
  const auto& w = config::main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.width, 1100);
  EXPECT_EQ(w.height, 760);
  EXPECT_EQ(w.min_width, 880);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_FALSE(w.native_file_drop);
}

// Holds only for a build configured without an updater key; the empty key alone turns updates off,
// so endpoints are not checked.
TEST(Config, UpdaterIsOffWithoutBuildSettings) {
  auto u = config::updater();
  EXPECT_TRUE(u.pubkey.empty());
  EXPECT_FALSE(u.enabled());
}

TEST(Config, OpenUrlSchemes) {
  struct Case { const char* url; bool ok; };
  for (auto [url, ok] : {Case{"x-apple.systempreferences:com.apple.preference.sound", true},
                         Case{"ms-settings:privacy-microphone", true},
                         Case{"https://example.org/a", true},
                         Case{"HTTP://example.org", true},
                         Case{"mailto:a@b.c", true},
                         Case{"tel:+123", true},
                         Case{"ftp://example.org/file", false},
                         Case{"file:///etc/passwd", false},
                         Case{"javascript:alert(1)", false},
                         Case{"/home/user/notes.txt", false}}) {
    EXPECT_EQ(config::may_open_url(url), ok) << url;
  }
}

TEST(Config, HostOperations) {
  EXPECT_TRUE(config::host_op_allowed("host:window_start_drag"));
  EXPECT_TRUE(config::host_op_allowed("host:window_start_resize"));
  EXPECT_FALSE(config::host_op_allowed("host:register_shortcut"));
  EXPECT_FALSE(config::host_op_allowed("host:open_path"));
  EXPECT_TRUE(config::window_label_known("dictation"));
  EXPECT_FALSE(config::window_label_known("other"));
}

TEST(Config, WindowIconIsTheMarkOnATile) {
  const auto& px = config::default_window_icon();
  // Points at the first of a pixel's four RGBA bytes: (16, 16) starts at byte 2112.
  auto at = [&](int x, int y) { return &px[(y * 32 + x) * 4]; };
  EXPECT_EQ(at(0, 0)[3], 0);        // outside the rounded tile
  EXPECT_EQ(at(16, 16)[3], 255);    // centre: star ink, opaque
  EXPECT_LT(at(16, 16)[0], 0x60);
  // Samples here run from 12.25 to 13.75 in drawing units, on the tile but outside the star's
  // inward curve, so the colour is unmixed.
  EXPECT_EQ(at(6, 6)[0], 0xff);     // tile in the primary colour
  EXPECT_EQ(at(6, 6)[1], 0xd2);
}
