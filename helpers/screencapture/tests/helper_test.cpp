// sonvel-screencapture on a private Xvfb: the screen, one window, a dragged
// area, a clicked window, Escape, formats and usage lines.
#include <gtest/gtest.h>

#include <thread>

#include "capture/image_proc.hpp"
#include "test_dir.hpp"
#include "test_windows.hpp"
#include "tool_run.hpp"
#include "xvfb_server.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class ScreencaptureHelper : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new XvfbServer(640, 480, 24); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server->ready()) << server->problem();
    ASSERT_TRUE(windows.ready());
  }
  static std::string head(const fs::path& file, std::size_t n) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    return bytes;
  }
  // The interactive picker, writing what is picked to `dest`.
  static core::Result<core::process::Child> start_picker(const fs::path& dest) {
    return core::process::Child::spawn({.program = HELPER,
                                        .args = {"-x", "-i", dest.string()},
                                        .stdin_route = core::process::Route::Discard,
                                        .stdout_route = core::process::Route::Discard,
                                        .stderr_route = core::process::Route::Discard});
  }

  static XvfbServer* server;
  TestWindows windows{WINDOWS_FIXTURE};
  TestDir dir;
};
XvfbServer* ScreencaptureHelper::server = nullptr;

TEST_F(ScreencaptureHelper, ScreenOrWindowInEitherFormat) {
  const auto id = windows.create("class=Zoom size=100x80 at=50,60 color=0000ff");
  ASSERT_NE(id, 0u);
  struct Case {
    std::vector<std::string> args;
    std::uint32_t width, height;
    bool jpeg;
  };
  const std::vector<Case> cases = {
      {{"-x", "screen.png"}, 640, 480, false},
      {{"-x", "-t", "jpg", "screen.jpg"}, 640, 480, true},
      {{"-x", "-o", "-t", "jpg", "-l" + std::to_string(id), "window.jpg"}, 100, 80, true},
      {{"-l" + std::to_string(id), "-t", "png", "window.png"}, 100, 80, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    const fs::path dest = dir / args.back();
    args.back() = dest.string();
    auto r = run_tool(HELPER, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(head(dest, 3), c.jpeg ? "\xff\xd8\xff" : "\x89PN") << dest;
    // Decoded under its real format's name.
    const fs::path named = dir / (dest.stem().string() + "-check" + (c.jpeg ? ".jpg" : ".png"));
    fs::copy_file(dest, named);
    auto image = image_proc::decode(named);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
  }
  auto window = image_proc::decode(dir / "window-check.png").value();
  EXPECT_EQ(window.rgba[2], 255);
  auto screen = image_proc::decode(dir / "screen-check.png").value();
  EXPECT_EQ(screen.rgba[((60 + 10) * 640 + 50 + 10) * 4 + 2], 255);  // the window on the screen
}

TEST_F(ScreencaptureHelper, APointerHeldForAMomentByAnotherClientIsWaitedFor) {
  const fs::path dest = dir / "held.png";
  ASSERT_EQ(windows.command("hold 300"), "ok");
  auto child = start_picker(dest);
  ASSERT_TRUE(child);
  // The fixture answers this once its hold is over: the picker must still be
  // there, holding the pointer itself.
  EXPECT_EQ(windows.command("waitgrab"), "ok");
  ASSERT_EQ(windows.command("drag 10 20 110 70"), "ok");
  EXPECT_EQ(child->wait(), 0);
  EXPECT_TRUE(fs::exists(dest));
}

TEST_F(ScreencaptureHelper, DragClickAndEscape) {
  const auto id = windows.create("class=Gedit size=120x90 at=300,200 color=ff0000");
  ASSERT_NE(id, 0u);
  struct Case {
    std::string input;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;  // none: cancelled
  };
  const std::vector<Case> cases = {
      {"drag 10 20 110 70", std::make_pair(100u, 50u)},
      {"drag 110 70 10 20", std::make_pair(100u, 50u)},
      {"click 350 250", std::make_pair(120u, 90u)},
      {"key Escape", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path dest = dir / ("pick" + std::to_string(n++) + ".png");
    auto child = start_picker(dest);
    ASSERT_TRUE(child);
    ASSERT_EQ(windows.command("waitgrab"), "ok") << c.input;
    ASSERT_EQ(windows.command(c.input), "ok");
    const int status = child->wait();
    if (!c.size) {
      EXPECT_EQ(status, 1);
      EXPECT_FALSE(fs::exists(dest));
      continue;
    }
    EXPECT_EQ(status, 0) << c.input;
    auto image = image_proc::decode(dest);
    ASSERT_TRUE(image) << c.input << ": " << image.error();
    EXPECT_EQ(std::make_pair(image->width, image->height), *c.size) << c.input;
  }
}

TEST_F(ScreencaptureHelper, UsageLines) {
  const std::string usage =
      "sonvel-screencapture: usage: sonvel-screencapture [-x] [-i] [-o] [-t png|jpg] [-l<windowid>] <file>\n";
  const std::vector<std::vector<std::string>> cases = {
      {}, {"-x"}, {"-t", "gif", "a.png"}, {"-t"}, {"-labc", "a.png"}, {"-l", "a.png"}, {"-l4294967296", "a.png"},
      {"-q", "a.png"}, {"a.png", "b.png"},
  };
  for (const auto& args : cases) {
    auto r = run_tool(HELPER, args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
    EXPECT_EQ(r.err, usage) << testing::PrintToString(args);
  }
}

TEST_F(ScreencaptureHelper, MissingWindowWritesNothing) {
  auto r = run_tool(HELPER, {"-x", "-l77777", (dir / "x.png").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sonvel-screencapture: window 77777 not found\n");
  EXPECT_FALSE(fs::exists(dir / "x.png"));
}

}  // namespace
