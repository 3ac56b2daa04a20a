// Reading the window list and choosing the meeting window.
#include "capture/window.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "fake_helpers.hpp"
#include "test_dir.hpp"

namespace {

using window::MeetingWindow;

// Covers the way from the helper's JSON text to one chosen window: parsing, choosing, then both
// together through a fake helper script. The first two tests are tables on plain values. The last
// one steers the script through files in a test folder and reads back the arguments it was called
// with.
TEST(WindowList, Parsing) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::vector<MeetingWindow>> windows;  // none: rejected
  };
  // One bad entry rejects the whole list, and so does text after the document. An empty list is a
  // valid answer, distinct from a rejection. Ids run up to 4294967295, the largest 32-bit value;
  // one more is refused.
  const std::vector<Case> cases = {
      {"empty list", R"({"windows":[]})", std::vector<MeetingWindow>{}},
      {"full entry", R"({"windows":[{"id":7,"app":"Zoom","title":"T","width":800,"height":600,"meeting":true}]})",
       std::vector<MeetingWindow>{{7, "Zoom", "T", 800, 600, true}}},
      {"title and meeting absent, extra keys", R"({"other":1,"windows":[{"id":4294967295,"app":"A","width":1,"height":2,"x":3}]})",
       std::vector<MeetingWindow>{{4294967295u, "A", "", 1, 2, false}}},
      {"surrounded by blank lines", "\n\n {\"windows\":[]} \n", std::vector<MeetingWindow>{}},
      {"no height", R"({"windows":[{"id":1,"app":"A","width":1}]})", std::nullopt},
      {"negative id", R"({"windows":[{"id":-1,"app":"A","width":1,"height":1}]})", std::nullopt},
      {"fractional width", R"({"windows":[{"id":1,"app":"A","width":1.5,"height":1}]})", std::nullopt},
      {"id above 32 bits", R"({"windows":[{"id":4294967296,"app":"A","width":1,"height":1}]})", std::nullopt},
      {"label not a string", R"({"windows":[{"id":1,"app":5,"width":1,"height":1}]})", std::nullopt},
      {"title null", R"({"windows":[{"id":1,"app":"A","title":null,"width":1,"height":1}]})", std::nullopt},
      {"one bad entry of two", R"({"windows":[{"id":1,"app":"A","width":1,"height":1},{"id":2}]})", std::nullopt},
      {"second document", R"({"windows":[]}{"windows":[]})", std::nullopt},
      {"no windows key", R"({"list":[]})", std::nullopt},
      {"garbage", "window 1", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto text = std::string_view(c.text);
    // Trimmed first, so the row with blank lines tests the two steps together.
    auto parsed = window::parse_window_list(core::text::trim(text));
    EXPECT_EQ(parsed.has_value(), c.windows.has_value()) << c.name;
    if (parsed && c.windows) {
      EXPECT_EQ(*parsed, *c.windows) << c.name;
    }
  }
}

TEST(WindowList, PickTarget) {
  struct Case {
    const char* name;
    std::vector<MeetingWindow> windows;
    std::optional<std::uint32_t> chosen;
  };
  // A dedicated app goes before a browser, and area decides within a group: Webex with 921600
  // pixels beats Zoom with 480000, though the browser has 2073600. In the last row both areas,
  // 4900000000 and 8589934590, need more than 32 bits.
  const std::vector<Case> cases = {
      {"nothing", {}, std::nullopt},
      {"dedicated app beats a larger browser",
       {{1, "Zoom", "", 800, 600, true}, {2, "Browser", "", 1920, 1080, true}, {3, "Webex", "", 1280, 720, true}}, 3},
      {"equal areas keep the helper's order", {{4, "Zoom", "", 800, 600, true}, {5, "Zoom", "", 600, 800, true}}, 4},
      {"labels are case-sensitive", {{6, "zoom", "", 900, 900, true}, {7, "Browser", "", 1000, 1000, true}}, 7},
      {"areas do not overflow", {{8, "Browser", "", 70000, 70000, true}, {9, "Browser", "", 4294967295u, 2, true}}, 9},
  };
  for (const auto& c : cases) {
    auto chosen = window::pick_target(c.windows);
    EXPECT_EQ(chosen ? std::optional<std::uint32_t>(chosen->id) : std::nullopt, c.chosen) << c.name;
  }
}

TEST(WindowList, HelperRuns) {
  TestDir dir;
  FakeHelpers fakes(dir.path());
  auto tools = fakes.tools();
  fakes.set("list", "\n{\"windows\":[{\"id\":3,\"app\":\"Browser\",\"title\":\"\xff\",\"width\":900,\"height\":700,\"meeting\":true},"
                    "{\"id\":4,\"app\":\"Microsoft Teams\",\"width\":500,\"height\":400,\"meeting\":true}]}\n");
  auto all = window::list_all_windows(tools);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].title, "\xef\xbf\xbd");  // bad UTF-8 replaced
  // Teams wins with 200000 pixels against the browser's 630000.
  EXPECT_EQ(window::resolve_meeting_window(tools)->id, 4u);
  // Listing all windows passes --all; resolving the meeting window passes no arguments, which the
  // script logs as an empty line.
  EXPECT_EQ(fakes.read("calls"), "--all\n\n");

  // The entry lacks its required fields, so the list is rejected and both callers see no windows.
  fakes.set("list", "{\"windows\":[{\"id\":3}]}");
  EXPECT_TRUE(window::list_all_windows(tools).empty());
  EXPECT_FALSE(window::resolve_meeting_window(tools));
  // Makes the script sleep 30 seconds. The fake tools allow 4 seconds for a list and 300 ms to
  // end, so a result within 8 seconds shows the limit at work.
  fakes.set("list-hangs");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(window::list_all_windows(tools).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  EXPECT_TRUE(window::list_all_windows(fakes.tools(false)).empty());
}

}  // namespace
