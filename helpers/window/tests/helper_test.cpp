// sonvel-window on a private Xvfb with windows of the test fixture: the list
// from a window manager's client list and from the server's own tree, its
// labels, sizes, junk and escaping; captures of a known colour; the watch
// protocol; usage lines and a missing display.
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

// Reads the depth for the test server from the environment, so the same tests can run at other
// depths. Without the variable it is 24; text that is not a number gives 0, as atoi does.
int depth_under_test() {
  const char* depth = std::getenv("SONVEL_TEST_DEPTH");
  return depth ? std::atoi(depth) : 24;
}

// One Xvfb serves the whole suite, while gtest builds a new fixture object, and so new TestWindows
// and a new TestDir, for each test. State set on the root window belongs to the shared server, so
// a test that depends on the client list sets or deletes it itself before running the helper.
class WindowHelper : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new XvfbServer(1280, 1024, depth_under_test()); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the bodies can use `windows`
    // without checking it again.
    ASSERT_TRUE(server->ready()) << server->problem();
    windows = std::make_unique<TestWindows>(WINDOWS_FIXTURE);
    ASSERT_TRUE(windows->ready());
  }

  // Builds one expected entry by plain joining, without escaping. Callers therefore pass app and
  // title as they must look in the helper's output: a newline in a title is given as backslash and
  // n. The key order counts too, because whole outputs are compared as text.
  std::string entry(unsigned long id, const std::string& app, const std::string& title, int w, int h, bool meeting) {
    return "{\"id\":" + std::to_string(id) + ",\"app\":\"" + app + "\",\"title\":\"" + title +
           "\",\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) +
           ",\"meeting\":" + (meeting ? "true" : "false") + "}";
  }
  // Puts a comma before each entry but the first, so no entries give an empty array. The final
  // newline is part of the expected output.
  static std::string document(const std::vector<std::string>& entries) {
    std::string doc = "{\"windows\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) doc += (i ? "," : "") + entries[i];
    return doc + "]}\n";
  }

  static XvfbServer* server;
  std::unique_ptr<TestWindows> windows;
  TestDir dir;
};
XvfbServer* WindowHelper::server = nullptr;

// Runs one table of windows through both listings. The expected entries are gathered in creation
// order, which is also the order in which the fixture writes the client list.
TEST_F(WindowHelper, ClientListLabelsSizesAndJunk) {
  using W = TestWindows;
  // An expected entry is written "app|title"; nullopt means the window must be missing from that
  // listing.
  struct Case {
    std::string spec;
    std::optional<std::string> meetings_only;  // entry without --all
    std::optional<std::string> with_all;       // entry with --all
  };
  // Entries use "#" for the window's id, filled in below.
  const std::vector<Case> cases = {
      {"class=zoom.real size=400x300 pid=1", "Zoom|" , "Zoom|"},
      {"class=Zoom size=399x800", std::nullopt, std::nullopt},
      {"class=Microsoft-Teams size=800x600", std::nullopt, "Microsoft-Teams|"},  // "microsoft-" is no prefix
      {"class=teams-for-linux size=800x600", "Microsoft Teams|", "Microsoft Teams|"},
      {"class=WEBEX size=800x600", "Webex|", "Webex|"},
      {"class=Firefox size=800x600 title=" + W::hex("Call \xe2\x80\x94 Meet"), "Browser|Call \xe2\x80\x94 Meet",
       "Browser|Call \xe2\x80\x94 Meet"},
      {"class=firefox-esr size=800x600", std::nullopt, "firefox-esr|"},
      {"class=Gedit size=200x200 title=" + W::hex("a\nb\tc\\d\"e\x7f"), std::nullopt,
       "Gedit|a\\nb\\tc\\\\d\\\"e\x7f"},
      {"class=Gedit size=199x500", std::nullopt, std::nullopt},
      {"size=800x600 title=" + W::hex("no class"), std::nullopt, std::nullopt},
      {"class=Sonvel size=800x600", std::nullopt, std::nullopt},
      {"class=Panel size=800x600 type=dock", std::nullopt, std::nullopt},
      {"class=Gimp size=300x300 title=" + W::hex("bad \xff\xfe utf8"), std::nullopt,
       "Gimp|bad \xef\xbf\xbd\xef\xbf\xbd utf8"},
      {"class=Xterm size=300x300 wmname=" + W::hex("caf\xe9"), std::nullopt, "Xterm|caf\xc3\xa9"},
      {"class=Minimised size=1000x500 mapped=0", std::nullopt, std::nullopt},
      {"class=Minimised size=900x600 mapped=0", std::nullopt, "Minimised|"},
      {"class=Minimised size=300x300 mapped=0 title=" + W::hex("titled"), std::nullopt, "Minimised|titled"},
  };
  std::vector<std::string> meetings, all;
  for (const auto& c : cases) {
    // The server picks the id, so the expected entries can only be put together once the window
    // exists.
    const unsigned long id = windows->create(c.spec);
    ASSERT_NE(id, 0u) << c.spec;
    // Takes the expected width and height from the spec itself: "class=zoom.real size=400x300
    // pid=1" is cut to "400x300", then to 400 and 300. With size as the last word, no space is
    // found and the rest is kept whole. Each spec must name a size for this to work.
    auto size = c.spec.substr(c.spec.find("size=") + 5);
    size = size.substr(0, size.find(' '));
    const int w = std::stoi(size.substr(0, size.find('x'))), h = std::stoi(size.substr(size.find('x') + 1));
    // Splits at the first bar: "Zoom|" gives app Zoom with an empty title, and "Minimised|titled"
    // gives both parts.
    auto render = [&](const std::string& text, bool meeting) {
      const auto bar = text.find('|');
      return entry(id, text.substr(0, bar), text.substr(bar + 1), w, h, meeting);
    };
    if (c.meetings_only) meetings.push_back(render(*c.meetings_only, true));
    if (c.with_all) {
      // With --all, a window carries the meeting flag exactly when it is also expected in the
      // plain listing.
      const bool meeting = c.meetings_only.has_value();
      all.push_back(render(*c.with_all, meeting));
    }
  }
  // Comes after the loop because the fixture writes the windows it has made so far; one created
  // later would not be in the list.
  ASSERT_EQ(windows->command("clients on"), "ok");
  auto listed = run_tool(HELPER, {});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, document(meetings));
  auto everything = run_tool(HELPER, {"--all"});
  EXPECT_EQ(everything.status, 0);
  EXPECT_EQ(everything.out, document(all));
}

TEST_F(WindowHelper, ServerTreeWithoutWindowManager) {
  // Deletes the list from the root window, where an earlier test on the same server may have left
  // it, so that the helper has to fall back to the server's tree.
  ASSERT_EQ(windows->command("clients off"), "ok");
  const auto zoom = windows->create("class=Zoom size=640x480 title=" + TestWindows::hex("Standup"));
  // This window has no class, only a process id, and is expected under that process's name. Using
  // the test's own pid lets the expected name be read from /proc/self/comm below.
  const auto named = windows->create("size=300x300 pid=" + std::to_string(::getpid()));
  const auto nameless = windows->create("size=300x300");
  // This window and the next exist only to be absent from the result: one is not mapped, the other
  // has the class Sonvel.
  const auto hidden = windows->create("class=Gedit size=300x300 mapped=0");
  const auto own = windows->create("class=Sonvel size=900x700");
  ASSERT_TRUE(zoom && named && nameless && hidden && own);
  std::string comm;
  std::getline(std::ifstream("/proc/self/comm"), comm);
  auto listed = run_tool(HELPER, {"--all"});
  // Front to back: the last mapped window is on top.
  EXPECT_EQ(listed.out, document({entry(nameless, "App", "", 300, 300, false), entry(named, comm, "", 300, 300, false),
                                  entry(zoom, "Zoom", "Standup", 640, 480, true)}));
  EXPECT_EQ(run_tool(HELPER, {}).out, document({entry(zoom, "Zoom", "Standup", 640, 480, true)}));
}

TEST_F(WindowHelper, KnownColourIsCapturedAtTheWindowSize) {
  const auto id = windows->create("class=Zoom size=320x200 at=40,30 color=20c040");
  ASSERT_NE(id, 0u);
  const fs::path dest = dir / "shot.jpg";
  // --all is given as well to show that it does not turn a capture into a listing; standard output
  // must stay empty.
  auto r = run_tool(HELPER, {"--all", "--capture", std::to_string(id), dest.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  auto image = image_proc::decode(dest);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 320u);
  EXPECT_EQ(image->height, 200u);
  // The middle pixel, at row 100 and column 160 of an image 320 wide with 4 bytes a pixel: (100 *
  // 320 + 160) * 4 = byte 128640.
  const std::uint8_t* centre = &image->rgba[(100 * 320 + 160) * 4];
  // The margin of 12 leaves room for JPEG loss and for the rounding of colours on a server with
  // fewer bits a channel.
  EXPECT_NEAR(centre[0], 0x20, 12);
  EXPECT_NEAR(centre[1], 0xc0, 12);
  EXPECT_NEAR(centre[2], 0x40, 12);
}

TEST_F(WindowHelper, CaptureFailuresEndQuickly) {
  const auto hidden = windows->create("class=Zoom size=800x600 mapped=0");
  const auto gone = windows->create("class=Zoom size=800x600");
  // The fixture answers only after the window's DestroyNotify, so the id is certainly stale when
  // the helper gets it.
  ASSERT_EQ(windows->command("destroy " + std::to_string(gone)), "ok");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // An unmapped window is reported with the name of the failing step, "capture" or "start", while
  // a missing one gives the same text for both commands.
  const std::vector<Case> cases = {
      {{"--capture", std::to_string(hidden), (dir / "a.jpg").string()},
       "capture: window " + std::to_string(hidden) + " is not on screen\n"},
      {{"--capture", std::to_string(gone), (dir / "b.jpg").string()}, "window " + std::to_string(gone) + " not found\n"},
      {{"--watch", std::to_string(gone)}, "window " + std::to_string(gone) + " not found\n"},
      {{"--watch", std::to_string(hidden)}, "start: window " + std::to_string(hidden) + " is not on screen\n"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto r = run_tool(HELPER, c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // A window that cannot be captured must be reported at once, not waited for; the time includes
    // starting the helper.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << c.err;
  }
  EXPECT_FALSE(fs::exists(dir / "a.jpg"));
}

TEST_F(WindowHelper, UsageLines) {
  const std::string watch = "usage: sonvel-window --watch <windowid>\n";
  const std::string capture = "usage: sonvel-window --capture <windowid> <dest>\n";
  // The ids cover the edges of the accepted form: 4294967296 is 2^32, one more than 32 bits can
  // hold, and a sign, a leading space or an exponent is refused. When both commands appear, the
  // --watch line is expected even though --capture comes first.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--watch"}, watch},
      {{"--watch", "abc"}, watch},
      {{"--watch", "4294967296"}, watch},
      {{"--watch", "-1"}, watch},
      {{"--watch", " 5"}, watch},
      {{"--capture", "--watch", "x"}, watch},
      {{"--capture", "5"}, capture},
      {{"--capture", "1e3", "/tmp/x.jpg"}, capture},
      {{"--all", "--capture"}, capture},
  };
  for (const auto& [args, err] : cases) {
    auto r = run_tool(HELPER, args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err) << testing::PrintToString(args);
  }
}

TEST_F(WindowHelper, WatchProtocol) {
  const auto id = windows->create("class=Zoom size=200x100 color=ff0000");
  // The plus before the id checks that --watch accepts a signed form. Both pipes stay open, so
  // commands and replies can alternate.
  auto child = core::process::Child::spawn({.program = HELPER,
                                            .args = {"--watch", "+" + std::to_string(id)},
                                            .stdin_route = core::process::Route::Pipe,
                                            .stdout_route = core::process::Route::Pipe,
                                            .stderr_route = core::process::Route::Discard});
  ASSERT_TRUE(child);
  auto next_line = [&] {
    std::string line;
    auto got = child->read_line(line, {.deadline = std::chrono::steady_clock::now() + 5s, .stop = {}});
    return got && *got == core::process::ReadEnd::Line ? line : std::string("<none>");
  };
  ASSERT_EQ(next_line(), "READY");
  // The space in the name checks that the path is the whole rest of the line, not just its next
  // word.
  const fs::path first = dir / "with space.jpg";
  // Lines that are not commands get no reply; the next shot's reply is next.
  ASSERT_TRUE(child->write_all("shoot\nSHOOT " + (dir / "x.jpg").string() + "\n\nshoot " + first.string() + "\n"));
  EXPECT_EQ(next_line(), "ok");
  // The file is decoded right after the "ok", so the reply must not come before the picture is
  // completely written.
  auto image = image_proc::decode(first);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 200u);
  // The first byte is the red of the top left pixel, 255 in the window's colour; 200 allows for
  // JPEG loss.
  EXPECT_GT(image->rgba[0], 200);
  EXPECT_FALSE(fs::exists(dir / "x.jpg"));
  // An empty path and a path in a folder that does not exist each get an error reply, and the
  // third shot must still succeed: a failed write does not end the watch.
  ASSERT_TRUE(child->write_all("shoot \nshoot " + (dir / "no-folder/x.jpg").string() + "\r\nshoot " +
                               (dir / "again.jpg").string() + "\n"));
  EXPECT_EQ(next_line(), "err write failed");
  EXPECT_EQ(next_line(), "err write failed");
  EXPECT_EQ(next_line(), "ok");
  ASSERT_EQ(windows->command("destroy " + std::to_string(id)), "ok");
  // Gives the helper time to notice that its window is gone. Later shots must then be answered
  // with "err stopped", with the process still running.
  std::this_thread::sleep_for(700ms);
  ASSERT_TRUE(child->write_all("shoot " + (dir / "late.jpg").string() + "\n"));
  EXPECT_EQ(next_line(), "err stopped");
  // End of input is the normal way out, with status 0 even after the window was lost.
  child->close_stdin();
  EXPECT_EQ(child->wait(), 0);
}

TEST_F(WindowHelper, QuitEndsTheWatch) {
  const auto id = windows->create("class=Zoom size=200x100");
  // The shot after "quit" must get no reply, so READY is the only output.
  auto r = run_tool(HELPER, {"--watch", std::to_string(id)}, 10s, "quit\nshoot /tmp/never.jpg\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "READY\n");
}

// Uses no fixture, as it needs no server. A listing without a display is an empty success, while a
// capture or a watch fails with the reason.
TEST(WindowHelperWithoutDisplay, EmptyListOrNoContent) {
  const char* old = std::getenv("DISPLAY");
  // Copied because the calls below change the environment, after which the pointer from getenv may
  // no longer be valid; `old` then only tells whether the variable was set.
  const std::string saved = old ? old : "";
  ::unsetenv("DISPLAY");
  auto listed = run_tool(HELPER, {"--all"});
  auto captured = run_tool(HELPER, {"--capture", "5", "/tmp/sonvel-never.jpg"});
  ::setenv("DISPLAY", ":9999", 1);
  auto absent = run_tool(HELPER, {"--watch", "5"});
  // Restored before the checks, for whatever runs next in this process. An unset variable is unset
  // again, since an empty one is not the same.
  if (old) ::setenv("DISPLAY", saved.c_str(), 1);
  else ::unsetenv("DISPLAY");
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "{\"windows\":[]}\n");
  EXPECT_EQ(captured.status, 1);
  EXPECT_EQ(captured.err, "shareable content: no display named\n");
  EXPECT_EQ(absent.status, 1);
  EXPECT_EQ(absent.err, "shareable content: cannot open display \":9999\"\n");
}

}  // namespace
