// The capture commands' main paths with the real helpers on a private Xvfb:
// the sampler finds and keeps the meeting window, the screenshot of the
// screen, and the copilot's picture.
#include <gtest/gtest.h>
#include <stb_image.h>

#include "capture/image_proc.hpp"
#include "commands/capture_commands.hpp"
#include "shell/app_commands.hpp"
#include "shell/dispatcher.hpp"
#include "storage/schema.hpp"
#include "test_dir.hpp"
#include "test_windows.hpp"
#include "xvfb_server.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Puts one red window on a private display and drives the capture commands through a single
// dispatcher, so the calls share one state and one capture setup. The helper programs run for
// real, while the sampler's time comes from a clock the test holds. The order matters: the window
// must exist before it is listed, and the second sample builds on the first. The screenshot and
// the copilot picture then run on the same display.
TEST(CaptureOnDisplay, SamplerScreenshotAndCopilot) {
  XvfbServer server(800, 600, 24);
  ASSERT_TRUE(server.ready()) << server.problem();
  TestWindows windows(WINDOWS_FIXTURE);
  const auto id = windows.create("class=Zoom size=400x300 at=100,100 color=e02020 title=" + TestWindows::hex("Standup"));
  ASSERT_NE(id, 0u);

  TestDir dir;
  auto db = store::open(dir / "sonvel.db");
  ASSERT_TRUE(db);
  commands::AppContext app;
  app.manage(std::make_shared<commands::AppState>(std::move(*db), dir.path(), dir.path(), commands::make_flag(false),
                                                  commands::make_flag(true), true));
  app.set_data_dir(dir.path());
  auto clock = std::chrono::steady_clock::now();
  commands::CaptureSetup setup;
  setup.tools.window_helper = WINDOW_HELPER;
  setup.tools.screenshot_tool = SCREENCAPTURE;
  // Captured by reference, so adding to the local clock further down moves the time the commands
  // see, without any sleeping.
  setup.now = [&clock] { return clock; };
  app.manage(std::make_shared<commands::CaptureSetup>(setup));
  shell::Dispatcher dispatcher(app);
  shell::register_own_commands(dispatcher);

  auto listed = dispatcher.call("list_windows", Json::object());
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(listed.value, Json::parse("[{\"id\":" + std::to_string(id) +
                                      ",\"app\":\"Zoom\",\"title\":\"Standup\",\"width\":400,\"height\":300,\"meeting\":true}]"));

  // A null value with ok set means the sample worked but gave no picture yet.
  auto first = dispatcher.call("capture_screenshare_sample", Json{{"tMs", 0}});
  ASSERT_TRUE(first.ok) << first.value.dump();
  EXPECT_EQ(first.value, nullptr);
  // The clock and the tMs argument advance by the same 2.5 s, so both accounts of time agree.
  clock += 2500ms;
  auto second = dispatcher.call("capture_screenshare_sample", Json{{"tMs", 2500}});
  ASSERT_TRUE(second.ok) << second.value.dump();
  ASSERT_TRUE(second.value.is_object());
  auto kept = image_proc::decode(second.value["src_path"].get<std::string>());
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->width, 400u);
  // Red byte of the pixel at column 200, row 150, the middle of the 400x300 window: (150 * 400 +
  // 200) * 4 = 240800. The window's red is 0xe0, or 224, so a limit of 180 leaves room for small
  // colour changes.
  EXPECT_GT(kept->rgba[(150 * 400 + 200) * 4], 180);

  auto shot = dispatcher.call("capture_live", Json{{"tMs", 7}, {"interactive", false}});
  ASSERT_TRUE(shot.ok) << shot.value.dump();
  auto screen = image_proc::decode(shot.value["src_path"].get<std::string>());
  ASSERT_TRUE(screen) << screen.error();
  // The size is the whole 800x600 display, not the 400x300 window that the sampler kept.
  EXPECT_EQ(std::make_pair(screen->width, screen->height), std::make_pair(800u, 600u));

  auto copilot = dispatcher.call("copilot_capture_screen", Json::object());
  ASSERT_TRUE(copilot.ok) << copilot.value.dump();
  EXPECT_EQ(copilot.value.get<std::string>().rfind("data:image/jpeg;base64,", 0), 0u);
  EXPECT_EQ(dispatcher.call("release_capture_stream", Json::object()).value, nullptr);
}

}  // namespace
