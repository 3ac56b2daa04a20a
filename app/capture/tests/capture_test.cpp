// The capture order (watch stream, one-shot capture, screenshot tool) and the
// stream's protocol edges, against fake helpers.
#include "capture/capture.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include "fake_helpers.hpp"
#include "test_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

class Capture : public ::testing::Test {
 protected:
  void SetUp() override { fakes.set("frame.jpg", "\xff\xd8\xff pretend jpeg"); }
  int count(const std::string& file, const std::string& what) {
    const std::string text = fakes.read(file);
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  TestDir dir;
  FakeHelpers fakes{dir.path()};
  capture::StreamSlot slot;
};

TEST_F(Capture, FallbackOrder) {
  struct Case {
    const char* name;
    bool window_helper;
    std::vector<std::string> files;  // steering files present
    bool captured;
    int one_shots, watches, tool_runs;
    bool stream_kept;
  };
  const std::vector<Case> cases = {
      {"no helper: the screenshot tool", false, {"tool-writes"}, true, 0, 0, 1, false},
      {"one-shot capture", true, {"capture-ok", "tool-writes"}, true, 1, 0, 0, false},
      {"one-shot empty: a new watch", true, {"tool-writes"}, true, 1, 1, 0, true},
      {"watch refuses", true, {"watch-mode=error"}, false, 1, 1, 0, false},
      {"watch has no frame", true, {"shot-reply=no frame"}, false, 1, 1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture::StreamSlot fresh;
    for (const char* f : {"calls", "tool-calls", "capture-ok", "tool-writes", "watch-mode", "shot-reply"}) fakes.clear(f);
    for (const auto& f : c.files) {
      auto eq = f.find('=');
      fakes.set(f.substr(0, eq), eq == std::string::npos ? "" : f.substr(eq + 1));
    }
    const fs::path dest = dir / "out" / (std::string(c.name) + ".jpg");
    auto got = capture::capture_window(fakes.tools(c.window_helper), fresh, 42, dest);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.captured);
    EXPECT_EQ(fs::exists(dest), c.captured);
    EXPECT_EQ(count("calls", "--capture 42 "), c.one_shots);
    EXPECT_EQ(count("calls", "--watch 42"), c.watches);
    EXPECT_EQ(count("tool-calls", "-l42"), c.tool_runs);
    if (c.tool_runs) {
      EXPECT_EQ(fakes.read("tool-calls"), "-x -o -t jpg -l42 " + dest.string() + "\n");
    }
    EXPECT_EQ(fresh.has_value(), c.stream_kept);
  }
}

TEST_F(Capture, KeptStreamServesItsWindowUntilAnotherIsAsked) {
  auto tools = fakes.tools();
  ASSERT_TRUE(capture::capture_window(tools, slot, 7, dir / "a.jpg").value());
  ASSERT_TRUE(slot);
  const pid_t first = slot->pid();
  fakes.set("capture-ok");
  // The same window: the stream, not the one-shot capture.
  ASSERT_TRUE(capture::capture_window(tools, slot, 7, dir / "b.jpg").value());
  EXPECT_EQ(count("calls", "--capture 7 "), 1);
  EXPECT_EQ(slot->pid(), first);
  // Another window: the old stream ends, the one-shot capture answers.
  ASSERT_TRUE(capture::capture_window(tools, slot, 8, dir / "c.jpg").value());
  EXPECT_FALSE(slot);
  EXPECT_FALSE(alive(first));
  EXPECT_EQ(count("calls", "--capture 8 "), 1);
}

TEST_F(Capture, FailedShotDropsTheStreamAndTriesAgain) {
  auto tools = fakes.tools();
  ASSERT_TRUE(capture::capture_window(tools, slot, 7, dir / "a.jpg").value());
  const pid_t first = slot->pid();
  fakes.set("shot-reply", "no frame");
  EXPECT_FALSE(capture::capture_window(tools, slot, 7, dir / "b.jpg").value());
  EXPECT_FALSE(alive(first));
  EXPECT_EQ(count("calls", "--capture 7 "), 2);
  EXPECT_EQ(count("calls", "--watch 7"), 2);
  EXPECT_FALSE(fs::exists(dir / "b.jpg"));
}

TEST_F(Capture, SilentHelpersAreEndedWithinTheirLimits) {
  auto tools = fakes.tools();
  struct Case {
    const char* name;
    const char* file;
    const char* content;
    bool captured;  // by a watch after the failed steps
  };
  const Case cases[] = {
      {"silent at start", "watch-mode", "silent", false},
      {"silent shot", "shot-reply", "silent", false},
      {"hanging one-shot capture", "capture-hangs", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes.set(c.file, c.content);
    const auto started = std::chrono::steady_clock::now();
    capture::StreamSlot fresh;
    auto got = capture::capture_window(tools, fresh, 9, dir / (std::string(c.name) + ".jpg"));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.captured);
    EXPECT_EQ(fresh.has_value(), c.captured);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 12s);
    fakes.clear(c.file);
  }
}

TEST_F(Capture, StreamStartAndShotEdges) {
  auto tools = fakes.tools();
  auto stream = capture::WindowStream::start(tools, 5);
  ASSERT_TRUE(stream);
  EXPECT_FALSE(stream->shoot(dir / "line\nbreak.jpg"));
  EXPECT_TRUE(stream->shoot(dir / "ok.jpg"));
  fakes.set("shot-reply", "stopped");
  EXPECT_FALSE(stream->shoot(dir / "stopped.jpg"));
  const pid_t pid = stream->pid();
  stream.reset();
  EXPECT_FALSE(alive(pid));

  tools.window_helper = dir / "missing";
  EXPECT_FALSE(capture::WindowStream::start(tools, 5));
  tools.window_helper.reset();
  EXPECT_FALSE(capture::WindowStream::start(tools, 5));
}

TEST_F(Capture, ScreenshotToolArgumentsAndAnswers) {
  auto tools = fakes.tools();
  EXPECT_FALSE(capture::screencapture(tools, dir / "new/a.png", capture::Selection::user_picks).value());
  EXPECT_TRUE(fs::is_directory(dir / "new"));
  fakes.set("tool-writes");
  EXPECT_TRUE(capture::screencapture(tools, dir / "b.png", capture::Selection::whole_screen).value());
  EXPECT_EQ(fakes.read("tool-calls"), "-x -i " + (dir / "new/a.png").string() + "\n-x " + (dir / "b.png").string() + "\n");

  auto without = fakes.tools(false, false);
  auto missing = capture::screencapture(without, dir / "c.png", capture::Selection::whole_screen);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "failed to run screencapture: sonvel-screencapture not found");
  auto window = capture::capture_window(without, slot, 3, dir / "d.jpg");
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error(), "failed to run screencapture: sonvel-screencapture not found");

  std::ofstream(dir / "file") << "x";
  auto blocked = capture::screencapture(tools, dir / "file/sub/e.png", capture::Selection::whole_screen);
  EXPECT_FALSE(blocked);
}

}  // namespace
