// The capture commands through the dispatcher, with fake capture helpers
// (shell scripts) and the sampler's clock in the test's hand.
#include "commands/capture_commands.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <stb_image.h>
#include <stb_image_write.h>

#include <cstring>
#include <regex>

#include "capture/image_proc.hpp"
#include "fake_helpers.hpp"
#include "shell/app_commands.hpp"
#include "shell/dispatcher.hpp"
#include "storage/schema.hpp"
#include "test_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using commands::Answer;

namespace {

// Calls the capture commands through a real dispatcher over a temporary database, while shell
// scripts stand in for the capture helpers. A test writes files such as "frame.jpg" or
// "tool-writes" to steer the scripts, calls a command, then reads the scripts' call logs and the
// folders left on disk. The fixture's clock replaces the sampler's, so cool-downs pass without
// waiting. Locks are poisoned by throwing while one is held.
template <class Guarded>
void poison(Guarded& guarded) {
  try {
    auto held = guarded.lock();
    // The exception must leave the scope while held is alive: the guard is then released during
    // unwinding, which marks the lock as poisoned.
    throw std::runtime_error("poison");
  } catch (const std::runtime_error&) {
  }
}

// A JPEG of a picture whose hash differs by pattern: 0 uniform, else stripes.
std::string picture(int pattern, std::uint32_t w = 320, std::uint32_t h = 240) {
  // Filling with 255 makes the picture opaque; the loop below overwrites only the three colour
  // bytes.
  image_proc::Image image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 255)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      // Integer division cuts the picture into bands. With pattern 1, x * 1 / 320 is 0 for every
      // x, so only the rows count: 0 to 79 dark, 80 to 159 light, 160 to 239 dark. Pattern 7 adds
      // seven columns, which the row bands shift into a checkerboard.
      const std::uint8_t v = pattern == 0 ? 128 : static_cast<std::uint8_t>(((x * pattern / w + y * 3 / h) % 2) ? 230 : 20);
      p[0] = p[1] = p[2] = v;
    }
  return image_proc::to_jpeg_downscaled(image, 5000, 90).value();
}

// Collects six bits per character and emits a byte once eight are there. For "/9j/" the values are
// 63, 61, 35 and 63: the second character completes ff, the third d8 and the fourth ff, the start
// of a JPEG. Old high bits fall out of acc by unsigned wrap-around, which does no harm because
// only the lowest bits are read.
std::string unbase64(std::string_view text) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char ch : text) {
    const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* at = std::strchr(digits, ch);
    // Padding or a character outside the alphabet ends the data.
    if (ch == '=' || !at) break;
    acc = (acc << 6) | static_cast<std::uint32_t>(at - digits);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

// Wires state, capture setup and dispatcher as the commands expect them, and gives the tests short
// calls for running commands, stepping the sampler and inspecting folders.
class CaptureCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder must exist before a test or a script writes into it.
    fs::create_directory(dir / "fakes");
    auto db = store::open(dir / "sonvel.db");
    ASSERT_TRUE(db) << db.error();
    state = std::make_shared<commands::AppState>(std::move(*db), dir.path(), dir.path(), commands::make_flag(false),
                                                 commands::make_flag(true), true);
    app.manage(state);
    app.set_data_dir(dir.path());
    commands::CaptureSetup setup;
    setup.tools = fakes.tools();
    // Captures the fixture, not a copy of the time, so a later change to clock is seen by the next
    // sample.
    setup.now = [this] { return clock; };
    app.manage(std::make_shared<commands::CaptureSetup>(setup));
    dispatcher = std::make_unique<shell::Dispatcher>(app);
    shell::register_own_commands(*dispatcher);
    // The caller's DISPLAY is remembered for TearDown; the tests run with a fixed value, and one
    // of them removes it.
    if (const char* d = std::getenv("DISPLAY")) display = d;
    ::setenv("DISPLAY", ":77", 1);
  }
  void TearDown() override {
    // The dispatcher was built on app, so it goes before the members it uses.
    dispatcher.reset();
    if (display) ::setenv("DISPLAY", display->c_str(), 1);
    else ::unsetenv("DISPLAY");
  }

  Answer call(const std::string& name, Json args = Json::object()) { return dispatcher->call(name, args); }
  Json ok(const std::string& name, Json args = Json::object()) {
    auto a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.value.dump();
    return a.value;
  }
  // An error that is not a plain string is returned as its JSON text, so a comparison still shows
  // it.
  std::string error(const std::string& name, Json args = Json::object()) {
    auto a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name << ": " << a.value.dump();
    return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
  }
  std::string save_meeting() {
    Json input = {{"title", "Weekly"}, {"project_id", nullptr}, {"segments", Json::array()}, {"notes", ""},
                  {"summary", ""},     {"images", Json::array()}, {"attendees", Json::array()}};
    return ok("save_meeting", Json{{"input", input}})["id"];
  }
  // Without a window the key is left out entirely, which makes the command look for the meeting
  // window itself.
  Json tick(std::optional<std::uint32_t> window = 42) {
    Json args{{"tMs", 1000}};
    if (window) args["windowId"] = *window;
    return ok("capture_screenshare_sample", args);
  }
  void frame(int pattern) { fakes.set("frame.jpg", picture(pattern)); }
  // A folder that doesn't exist gives an empty list through the error code, so "empty" in these
  // tests also covers "never created". Sorting is needed because directory order is unspecified.
  std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared before fakes, whose initializer uses it, and so also destroyed after it.
  TestDir dir;
  FakeHelpers fakes{dir / "fakes"};
  commands::AppContext app;
  std::shared_ptr<commands::AppState> state;
  std::unique_ptr<shell::Dispatcher> dispatcher;
  std::chrono::steady_clock::time_point clock{std::chrono::hours(100)};
  std::optional<std::string> display;
};

TEST_F(CaptureCommands, CaptureLive) {
  frame(0);
  fakes.set("tool-writes");
  // A negative time is accepted and answered unchanged.
  Json got = ok("capture_live", {{"tMs", -5}, {"interactive", true}});
  EXPECT_EQ(got["t_ms"], -5);
  const fs::path path = got["src_path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), dir / "captures/live");
  EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("cap-[0-9]+\\.png")));
  EXPECT_TRUE(fs::exists(path));
  // The interactive call adds "-i", and the path handed to the tool is the one answered.
  EXPECT_EQ(fakes.read("tool-calls"), "-x -i " + path.string() + "\n");

  fakes.clear("tool-writes");
  // A tool that writes no file counts as a cancelled capture: null, not an error.
  EXPECT_EQ(ok("capture_live", {{"tMs", 1}, {"interactive", false}}), nullptr);
  // A fraction, a numeric string and a missing time are all refused, and the error must name the
  // key.
  for (const Json& bad : {Json{{"tMs", 1.5}, {"interactive", false}}, Json{{"tMs", "1500"}, {"interactive", false}},
                          Json{{"interactive", false}}}) {
    const std::string why = error("capture_live", bad);
    EXPECT_NE(why.find("tMs"), std::string::npos) << why;
  }
}

// The capture is asked for under the old id and must land in the meeting under its new one.
TEST_F(CaptureCommands, CaptureForMeeting) {
  const std::string id = save_meeting();
  ok("rekey_meeting", {{"oldId", id}, {"newId", "mtg-renamed"}});
  frame(0);
  fakes.set("tool-writes");
  Json meeting = ok("capture_for_meeting", {{"meetingId", id}, {"tMs", 2500}, {"interactive", false}});
  EXPECT_EQ(meeting["id"], "mtg-renamed");
  ASSERT_EQ(meeting["images"].size(), 1u);
  const Json& image = meeting["images"][0];
  EXPECT_TRUE(std::regex_match(image["id"].get<std::string>(), std::regex("img-[0-9]+")));
  EXPECT_EQ(image["t_ms"], 2500);
  EXPECT_EQ(image["caption"], "");
  EXPECT_TRUE(std::regex_match(image["rel_path"].get<std::string>(), std::regex("images/cap-[0-9]+\\.png")));
  const fs::path folder = meeting["dir_path"].get<std::string>();
  // The stored file must equal the scripted frame byte for byte: the picture is copied in, not
  // encoded again.
  EXPECT_EQ(fakes.read("frame.jpg"), [&] {
    std::ifstream in(folder / image["rel_path"].get<std::string>(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }());
  // The staging folder is gone again.
  EXPECT_EQ(files_in(dir / "captures"), std::vector<std::string>{});

  fakes.clear("tool-writes");
  // A cancelled capture answers null and leaves the meeting with its one image.
  EXPECT_EQ(ok("capture_for_meeting", {{"meetingId", "mtg-renamed"}, {"tMs", 1}, {"interactive", true}}), nullptr);
  EXPECT_EQ(ok("get_meeting", {{"id", "mtg-renamed"}})["images"].size(), 1u);
}

TEST_F(CaptureCommands, CaptureForMeetingRefusals) {
  const std::string id = save_meeting();
  fakes.set("tool-writes");
  frame(0);
  // A planted link in place of "images" leads out of the meeting folder.
  const fs::path folder = ok("get_meeting", {{"id", id}})["dir_path"].get<std::string>();
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", folder / "images");
  EXPECT_EQ(error("capture_for_meeting", {{"meetingId", id}, {"tMs", 1}, {"interactive", false}}), "invalid image path");
  // The refusal must come before anything is written through the link.
  EXPECT_TRUE(files_in(dir / "elsewhere").empty());
  fs::remove(folder / "images");

  {
    // The inner scope gives the lock back before the next command needs it.
    auto db = state->db.lock();
    ASSERT_TRUE((*db)->execute_batch("UPDATE meetings SET dir_path=NULL"));
  }
  fakes.clear("tool-calls");
  EXPECT_EQ(error("capture_for_meeting", {{"meetingId", id}, {"tMs", 1}, {"interactive", false}}),
            "This meeting has no folder yet — save it first.");
  // The empty log shows that a meeting without a folder is refused before the capture tool is
  // started.
  EXPECT_EQ(fakes.read("tool-calls"), "");
  EXPECT_NE(error("capture_for_meeting", {{"meetingId", "mtg-none"}, {"tMs", 1}, {"interactive", false}}), "");
  // Last, because later database commands would fail on the poisoned lock.
  poison(state->db);
  EXPECT_EQ(error("capture_for_meeting", {{"meetingId", id}, {"tMs", 1}, {"interactive", false}}), "db poisoned");
}

// A frame is saved when it equals the previous tick's, differs from the last saved one, and the
// cool-down has passed.
TEST_F(CaptureCommands, SamplerKeepsNewStillFramesAfterTheCoolDown) {
  fakes.set("capture-ok");
  struct Tick {
    const char* what;
    int pattern;
    std::chrono::milliseconds at;
    bool saved;
  };
  // The first save is at 2.5 s. At 12.4 s only 9.9 s have passed, at 12.5 s exactly 10 s, which is
  // enough. At 27.5 s the first slide differs from the tick before, so it isn't still yet. At 30 s
  // it is saved again although it was saved once before: only the latest save is compared.
  const Tick ticks[] = {
      {"first tick", 1, 0ms, false},
      {"still: saved", 1, 2500ms, true},
      {"a new slide inside the cool-down", 7, 5000ms, false},
      {"still new slide, 9.9 s after the save", 7, 12400ms, false},
      {"still new slide after the cool-down", 7, 12500ms, true},
      {"the saved slide again", 7, 25000ms, false},
      {"back to the first slide, still", 1, 27500ms, false},
      {"first slide held", 1, 30000ms, true},
  };
  const auto start = clock;
  for (const auto& t : ticks) {
    // Picture and time must both be set before the tick that reads them.
    frame(t.pattern);
    clock = start + t.at;
    Json got = tick();
    EXPECT_EQ(!got.is_null(), t.saved) << t.what;
    if (got.is_null()) continue;
    EXPECT_EQ(got["t_ms"], 1000);
    const fs::path saved = got["src_path"].get<std::string>();
    EXPECT_EQ(saved.parent_path(), dir / "captures/live");
    // Decoding shows that the saved file is a complete picture at its full width, not just a name.
    auto image = image_proc::decode(saved);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 320u);
  }
  // Only the kept frames stay; no temporary frame on any path.
  const auto left = files_in(dir / "captures/live");
  EXPECT_EQ(left.size(), 3u);
  for (const auto& name : left) EXPECT_TRUE(std::regex_match(name, std::regex("cap-[0-9]+\\.webp"))) << name;
}

TEST_F(CaptureCommands, SamplerWithoutAPicture) {
  // No meeting window: null, and the helper was asked for its meeting list.
  fakes.set("list", "{\"windows\":[]}");
  EXPECT_EQ(tick(std::nullopt), nullptr);
  // The logged call has no arguments, unlike the "--all" of list_windows.
  EXPECT_EQ(fakes.read("calls"), "\n");
  // The meeting window found by the list is the one captured.
  fakes.set("list", "{\"windows\":[{\"id\":77,\"app\":\"Zoom\",\"width\":800,\"height\":600,\"meeting\":true}]}");
  fakes.set("watch-mode", "error");
  // A failing capture answers null, so the call log is what shows that window 77 was chosen.
  EXPECT_EQ(tick(std::nullopt), nullptr);
  EXPECT_NE(fakes.read("calls").find("--capture 77 "), std::string::npos);
  // A frame that does not decode: the decoder's error, the frame removed.
  fakes.set("capture-ok");
  fakes.set("frame.jpg", "garbage");
  // rfind with position 0 tests for a prefix, leaving the decoder's own wording open.
  EXPECT_EQ(error("capture_screenshare_sample", {{"tMs", 1}, {"windowId", 42}}).rfind("could not decode capture: ", 0), 0u);
  EXPECT_TRUE(files_in(dir / "captures/live").empty());
  // -1 and 4294967296, one more than 32 bits can hold, are refused rather than wrapped to another
  // window; the last case lacks the time.
  for (const Json& bad : {Json{{"tMs", 1}, {"windowId", -1}}, Json{{"tMs", 1}, {"windowId", 4294967296}},
                          Json{{"windowId", 1}}})
    EXPECT_FALSE(call("capture_screenshare_sample", bad).ok) << bad.dump();
  poison(state->sampler);
  EXPECT_EQ(error("capture_screenshare_sample", {{"tMs", 1}, {"windowId", 42}}), "state poisoned");
  // Releasing succeeds even with the sampler's lock poisoned.
  EXPECT_EQ(ok("release_capture_stream"), nullptr);
}

TEST_F(CaptureCommands, ReleaseEndsTheWatchAndKeepsTheHashes) {
  EXPECT_EQ(ok("release_capture_stream"), nullptr);  // nothing held
  frame(3);
  // Null because a first frame has no earlier one to be still against.
  EXPECT_EQ(tick(), nullptr);  // captured through a new watch
  pid_t watcher = -1;
  {
    // The process id is read under the lock in its own scope, so that the release below can take
    // the lock.
    auto held = state->sampler.lock();
    ASSERT_TRUE(held && **held && (**held)->stream);
    watcher = (**held)->stream->pid();
  }
  EXPECT_EQ(ok("release_capture_stream"), nullptr);
  // Signal 0 sends nothing and only asks whether the process exists. An ended child that nobody
  // waited for would still count as existing, so this also shows that it was reaped.
  EXPECT_NE(::kill(watcher, 0), 0);
  // The previous tick's picture is remembered: the same still frame is kept.
  clock += 2500ms;
  EXPECT_FALSE(tick().is_null());
}

TEST_F(CaptureCommands, CopilotPicture) {
  // A 2400 x 1000 screen comes back at most 1200 pixels wide.
  image_proc::Image wide{2400, 1000, std::vector<std::uint8_t>(2400u * 1000u * 4u, 200)};
  fakes.set("frame.jpg", image_proc::to_jpeg_downscaled(wide, 5000, 80).value());
  fakes.set("tool-writes");
  // The fake tool copies JPEG bytes to the ".png" path: that must fail to decode.
  const std::string mismatch = error("copilot_capture_screen");
  EXPECT_EQ(mismatch.rfind("could not decode capture: ", 0), 0u) << mismatch;

  // The tool now delivers a real PNG, matching the file name it is asked to write.
  ASSERT_TRUE(stbi_write_png((dir / "fakes/tool-frame").c_str(), 2400, 1000, 4, wide.rgba.data(), 2400 * 4));
  const std::string url = ok("copilot_capture_screen");
  const std::string prefix = "data:image/jpeg;base64,";
  ASSERT_EQ(url.rfind(prefix, 0), 0u);
  // The text after the prefix is decoded back to bytes, so that the picture itself can be checked.
  const std::string jpeg = unbase64(url.substr(prefix.size()));
  int w = 0, h = 0, c = 0;
  ASSERT_TRUE(stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(jpeg.data()), static_cast<int>(jpeg.size()), &w, &h, &c));
  // Half of 2400 x 1000: the width meets the limit and the height keeps the proportion.
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(1200, 500));
  EXPECT_EQ(jpeg.substr(0, 3), "\xff\xd8\xff");
  // The private folder went with the picture.
  EXPECT_TRUE(files_in(dir / "captures").empty());
  // With the folder gone, the tool's log is the remaining trace of where it was.
  EXPECT_TRUE(fakes.read("tool-calls").find(dir.path().string() + "/captures/copilot-") != std::string::npos);
}

// Both a tool that writes nothing and a missing display answer the same fixed code, and neither
// leaves a folder behind.
TEST_F(CaptureCommands, CopilotPermissionAndLeftovers) {
  fakes.set("frame.jpg", picture(0));
  EXPECT_EQ(error("copilot_capture_screen"), "COPILOT_SCREEN_PERMISSION");  // the tool writes nothing
  ::unsetenv("DISPLAY");
  // The tool would now deliver a picture, so the missing DISPLAY alone causes the error below.
  fakes.set("tool-writes");
  EXPECT_EQ(error("copilot_capture_screen"), "COPILOT_SCREEN_PERMISSION");
  ::setenv("DISPLAY", ":77", 1);
  EXPECT_TRUE(files_in(dir / "captures").empty());
}

TEST_F(CaptureCommands, ListWindows) {
  fakes.set("list", "{\"windows\":[{\"id\":3,\"app\":\"Browser\",\"title\":\"Meet\",\"width\":900,\"height\":700,\"meeting\":true},"
                    "{\"id\":4,\"app\":\"Gedit\",\"width\":500,\"height\":400}]}");
  // The second window lacks a title and a meeting mark; they are answered as an empty string and
  // false.
  EXPECT_EQ(ok("list_windows"),
            Json::parse(R"([{"id":3,"app":"Browser","title":"Meet","width":900,"height":700,"meeting":true},)"
                        R"({"id":4,"app":"Gedit","title":"","width":500,"height":400,"meeting":false}])"));
  EXPECT_EQ(fakes.read("calls"), "--all\n");
  fakes.set("list", "not json");
  // Helper output that can't be parsed gives an empty list, not an error.
  EXPECT_EQ(ok("list_windows"), Json::array());
}

}  // namespace
