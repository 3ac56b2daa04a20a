// The tray's menu model, agenda command, actions and first-hide notice over
// a fake view, and the app icon choice over a fake icon host.
#include "shell/tray.hpp"

#include <gtest/gtest.h>

#include "commands/recording_commands.hpp"
#include "recording_sink.hpp"
#include "shell/app_commands.hpp"
#include "shell/app_icon.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup.hpp"
#include "storage/settings.hpp"
#include "test_dir.hpp"

namespace {

using commands::AppState;

// The tray's clock is fixed at this value and the agenda times are offsets from it, so labels such
// as "in 10 min" come out the same on every run.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Stands in for the desktop side of the tray: it keeps the last menu and tooltip, counts the calls
// and collects notices as "title|body". Nothing is shown or ended, so tests read the public fields
// after each action. The question about quitting is answered with `answer_quit`, which is false
// unless a test changes it, so by default a recording goes on.
class FakeTray final : public tray::TrayView {
 public:
  void set_menu(const tray::Menu& m) override { menu = m; ++menus; }
  void set_tooltip(const std::string& text) override { tooltip = text; }
  void show_main() override { ++shown; }
  bool confirm_quit_while_recording() override {
    ++asked;
    return answer_quit;
  }
  void quit() override { ++quits; }
  Status notify(const std::string& title, const std::string& body) override {
    notices.push_back(title + "|" + body);
    return {};
  }

  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& item : menu) out.push_back(item.separator() ? "-" : item.id);
    return out;
  }
  std::string text_of(std::string_view id) const {
    for (const auto& item : menu)
      if (item.id == id) return item.text;
    // A marker instead of an empty string keeps a row that is absent apart from a row without
    // text.
    return "<none>";
  }

  tray::Menu menu;
  int menus = 0;
  std::string tooltip;
  int shown = 0;
  int asked = 0;
  bool answer_quit = false;
  int quits = 0;
  std::vector<std::string> notices;
};

// Runs the real application setup with only the tray's view and clock replaced, so commands,
// database and hooks work together as in the program. SONVEL_DATA_DIR is set before shell::setup
// so that the settings land in the temporary folder. `dispatcher` is built from `app` and
// therefore has to stay declared after it.
class Tray : public ::testing::Test {
 protected:
  Tray() {
    ::setenv("SONVEL_DATA_DIR", dir.path().c_str(), 1);
    app.set_events(events);
    shell::SetupSteps steps;
    steps.tray = [this](commands::AppContext& ctx) { tray::init(ctx, view, nullptr, [] { return kNow; }); };
    EXPECT_TRUE(shell::setup(app, steps));
    shell::register_own_commands(dispatcher);
  }
  // The environment belongs to the whole process, so the variable is removed lest a later test
  // inherit this folder.
  ~Tray() override { ::unsetenv("SONVEL_DATA_DIR"); }

  AppState& state() { return *app.state<AppState>(); }

  TestDir dir;
  commands::AppContext app;
  std::shared_ptr<test_support::RecordingSink> events = std::make_shared<test_support::RecordingSink>();
  std::shared_ptr<FakeTray> view = std::make_shared<FakeTray>();
  shell::Dispatcher dispatcher{app};
};

// The default start is 600,000 ms after kNow, which the labels show as "in 10 min".
Json agenda(int count, std::int64_t first_start = kNow + 600'000) {
  Json items = Json::array();
  for (int i = 0; i < count; ++i) items.push_back({{"title", "Event " + std::to_string(i)}, {"start", first_start}});
  return items;
}

}  // namespace

TEST(TrayModel, AgendaLabelsCountTheDelayAndCutLongTitles) {
  struct Case {
    std::string title;
    std::int64_t delay_ms;
    std::string label;
  };
  // 36 characters is the longest title kept whole. 37 are cut to 35 plus the ellipsis, which makes
  // 36 again. The blanks around the longer title are dropped before counting.
  const std::string thirty_six(36, 'x');
  const std::string thirty_seven = "  " + std::string(37, 'y') + " ";
  // Minutes are rounded down: 59,999 ms is still "now", and 5,460,000 ms is 91 minutes, shown as
  // 1h 31m. A start in the past also reads "now". The German title has 37 characters once its 20
  // leading blanks are gone, and the 35th is a space, so that space stays in front of the
  // ellipsis.
  const Case cases[] = {
      {"Standup", 59'999, "Standup  ·  now"},
      {"Standup", 60'000, "Standup  ·  in 1 min"},
      {"Standup", 3'599'999, "Standup  ·  in 59 min"},
      {"Standup", 3'600'000, "Standup  ·  in 1h"},
      {"Standup", 5'460'000, "Standup  ·  in 1h 31m"},
      {"Standup", -600'000, "Standup  ·  now"},
      {thirty_six, 0, thirty_six + "  ·  now"},
      {thirty_seven, 0, std::string(35, 'y') + "…  ·  now"},
      // Characters, not bytes.
      {std::string(20, ' ') + "Überprüfung der Qualitätsziele für Q3", 120'000,
       "Überprüfung der Qualitätsziele für …  ·  in 2 min"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tray::agenda_label({c.title, kNow + c.delay_ms}, kNow), c.label) << c.title << " " << c.delay_ms;
}

TEST(TrayModel, RowsFollowRecordingAndAgenda) {
  std::vector<tray::AgendaItem> seven(7, tray::AgendaItem{"Sync", kNow});
  // Writes the menu as one line, with "-" for a separator and "!" behind a row that can't be
  // clicked.
  auto ids = [](const tray::Menu& menu) {
    std::string out;
    for (const auto& item : menu) out += (item.separator() ? std::string("-") : item.id) + (item.enabled ? " " : "! ");
    return out;
  };
  EXPECT_EQ(ids(tray::build_menu(false, {}, kNow)), "tray-open tray-new-recording - tray-quit ");
  EXPECT_EQ(ids(tray::build_menu(true, {}, kNow)),
            "tray-open tray-new-recording - tray-recording! - tray-quit ");
  // Of seven items only five get a row. The recording row and the agenda header are there to be
  // read, so both are disabled.
  EXPECT_EQ(ids(tray::build_menu(true, seven, kNow)),
            "tray-open tray-new-recording - tray-recording! - tray-agenda-header! tray-agenda-0 tray-agenda-1 "
            "tray-agenda-2 tray-agenda-3 tray-agenda-4 - tray-quit ");
  auto menu = tray::build_menu(true, seven, kNow);
  EXPECT_EQ(menu[3].text, "● Recording…");
  EXPECT_EQ(menu[5].text, "Upcoming");
  EXPECT_EQ(menu.back().text, "Quit Sonvel");
}

TEST_F(Tray, AgendaCommandRebuildsTheMenuAndBadItemsKeepTheOldOne) {
  EXPECT_EQ(view->tooltip, "Sonvel");
  auto answer = dispatcher.call("set_tray_agenda", {{"items", agenda(7)}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(view->text_of("tray-agenda-4"), "Event 4  ·  in 10 min");
  EXPECT_EQ(view->text_of("tray-agenda-5"), "<none>");
  const auto good_menu = view->ids();

  // Each text breaks one rule: a missing or repeated key, a wrong type, or a start that isn't a
  // whole 64-bit number. 9223372036854775808 is one more than the largest signed value, and 1.7e12
  // is refused for its notation although its value is whole.
  const std::string bad[] = {
      R"({"items":[{"title":"A"}]})",
      R"({"items":[{"start":1}]})",
      R"({"items":[{"title":"A","start":1,"start":2}]})",
      R"({"items":[{"title":"A","title":"B","start":1}]})",
      R"({"items":[{"title":"A","start":1.5}]})",
      R"({"items":[{"title":"A","start":1.7e12}]})",
      R"({"items":[{"title":"A","start":9223372036854775808}]})",
      R"({"items":[{"title":"A","start":"1"}]})",
      R"({"items":[{"title":7,"start":1}]})",
      R"({"items":{"title":"A","start":1}})",
      R"({})",
  };
  for (const auto& args : bad) {
    // The raw text is passed on because a parsed Json object holds one value per key, so the
    // repeated keys would be lost before the command saw them.
    auto refused = dispatcher.call_text("set_tray_agenda", args);
    EXPECT_FALSE(refused.ok) << args;
    EXPECT_NE(refused.value.get<std::string>().find("set_tray_agenda"), std::string::npos) << refused.value;
    EXPECT_EQ(view->ids(), good_menu) << args;
  }
  // Extra keys are ignored; an empty list removes the section.
  ASSERT_TRUE(dispatcher.call_text("set_tray_agenda", R"({"items":[{"title":"X","start":1,"room":"4"}]})").ok);
  EXPECT_EQ(view->text_of("tray-agenda-0"), "X  ·  now");
  ASSERT_TRUE(dispatcher.call("set_tray_agenda", {{"items", Json::array()}}).ok);
  EXPECT_EQ(view->ids(), (std::vector<std::string>{"tray-open", "tray-new-recording", "-", "tray-quit"}));
}

TEST_F(Tray, RecordingStartAndStopHooksRefreshMenuAndTooltip) {
  auto* hooks = app.state<commands::RecordingSetup>();
  // Both hooks must have been put in place by the setup. The test calls only refresh_tray itself.
  ASSERT_TRUE(hooks && hooks->refresh_tray && hooks->on_recording_started);
  state().recording_active->store(true);
  // Changing the flag is followed by an explicit refresh, which reads the flag and rewrites both
  // the menu and the tooltip.
  hooks->refresh_tray(app);
  EXPECT_EQ(view->tooltip, "Sonvel — Recording…");
  EXPECT_EQ(view->text_of("tray-recording"), "● Recording…");
  state().recording_active->store(false);
  hooks->refresh_tray(app);
  EXPECT_EQ(view->tooltip, "Sonvel");
  EXPECT_EQ(view->text_of("tray-recording"), "<none>");
}

TEST_F(Tray, MenuActions) {
  tray::on_menu_event(app, "tray-open");
  // No agenda has been set here, so an agenda row acts on its id alone and opens the window just
  // as "tray-open" does.
  tray::on_menu_event(app, "tray-agenda-3");
  EXPECT_EQ(view->shown, 2);
  EXPECT_TRUE(events->named("tray://new-recording").empty());
  tray::on_menu_event(app, "tray-new-recording");
  EXPECT_EQ(view->shown, 3);
  ASSERT_EQ(events->named("tray://new-recording").size(), 1u);
  EXPECT_EQ(events->named("tray://new-recording")[0].payload, nullptr);
  // An id the tray doesn't know changes nothing: no window, no quit.
  tray::on_menu_event(app, "tray-something-else");
  EXPECT_EQ(view->shown, 3);
  EXPECT_EQ(view->quits, 0);
}

TEST_F(Tray, QuitWhileRecordingAsksAndKeepsRecordingByDefault) {
  state().recording_active->store(true);
  tray::on_menu_event(app, "tray-quit");
  EXPECT_EQ(view->asked, 1);
  EXPECT_EQ(view->quits, 0);
  // A refused quit must leave this flag down as well, or the program would count as quitting while
  // the recording goes on.
  EXPECT_FALSE(state().quitting->load());

  view->answer_quit = true;
  tray::on_menu_event(app, "tray-quit");
  EXPECT_EQ(view->quits, 1);
  EXPECT_TRUE(state().quitting->load());
}

TEST_F(Tray, QuitWithoutRecordingAsksNothing) {
  tray::on_menu_event(app, "tray-quit");
  EXPECT_EQ(view->asked, 0);
  EXPECT_EQ(view->quits, 1);
  EXPECT_TRUE(state().quitting->load());
}

TEST_F(Tray, FirstHideNoticeOnlyOnce) {
  tray::notify_first_hide(app);
  tray::notify_first_hide(app);
  ASSERT_EQ(view->notices.size(), 1u);
  // Only the part before the "|" is compared, which is the notice's title. The body may change
  // freely.
  EXPECT_EQ(view->notices[0].substr(0, view->notices[0].find('|')), "Sonvel is still running in the tray");
  auto db = state().db.lock();
  EXPECT_EQ(store::get_setting(**db, "close_to_tray_notified"), "1");
}

TEST_F(Tray, NoNoticeWhenAlreadyNotified) {
  {
    // The inner scope gives up the database lock before notify_first_hide runs, since that call
    // has to look up the same setting.
    auto db = state().db.lock();
    ASSERT_TRUE(store::set_setting(**db, "close_to_tray_notified", "1"));
  }
  tray::notify_first_hide(app);
  EXPECT_TRUE(view->notices.empty());
}

TEST_F(Tray, AppIconChoiceIsCheckedStoredAndApplied) {
  std::vector<std::pair<std::size_t, int>> applied;
  auto host = std::make_shared<app_icon::AppIconHost>();
  // The callback refers to a local of this test, so it may run only while the test body does,
  // although `app` outlives it. It keeps the size of the pixel data and not the pixels.
  host->set_icon = [&](const std::vector<std::uint8_t>& rgba, int size) -> Status {
    applied.emplace_back(rgba.size(), size);
    return {};
  };
  app.manage(host);
  // The lock lasts only for the lookup, so the next command can take the database again.
  auto stored = [&] {
    auto db = state().db.lock();
    return store::get_setting(**db, "cosmetics.app_icon");
  };

  // Ids must match exactly. Capitals, an empty id and a trailing blank are refused, and none of
  // them may reach the settings or the icon host.
  for (const char* wrong : {"Violet", "CORAL", "", "aqua "}) {
    auto answer = dispatcher.call("set_app_icon", {{"id", wrong}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "unknown app icon \"" + std::string(wrong) + "\"");
  }
  EXPECT_FALSE(dispatcher.call("set_app_icon", Json::object()).ok);
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_TRUE(applied.empty());

  ASSERT_TRUE(dispatcher.call("set_app_icon", {{"id", "coral"}}).ok);
  EXPECT_EQ(stored(), "coral");
  ASSERT_TRUE(dispatcher.call("set_app_icon", {{"id", "default"}}).ok);
  EXPECT_EQ(stored(), "default");
  // A coloured icon arrives as 512 x 512 pixels of 4 bytes, 1,048,576 in all. "default" is passed
  // on as empty pixel data with the same size.
  EXPECT_EQ(applied, (std::vector<std::pair<std::size_t, int>>{{512u * 512u * 4u, 512}, {0u, 512}}));
}

TEST(AppIconMark, BarsInTheirColourOnADarkSquareWithClearCorners) {
  for (const char* id : {"aqua", "coral", "violet"}) {
    auto colour = *app_icon::bar_colour(id);
    auto px = app_icon::render_mark(64, colour);
    // Pixels lie row by row with 4 bytes each, the last being opacity. Point (32, 29) starts at
    // (29 * 64 + 32) * 4 = 7552.
    auto at = [&](int x, int y) { return &px[(static_cast<std::size_t>(y) * 64 + x) * 4]; };
    EXPECT_EQ(at(0, 0)[3], 0) << id;
    EXPECT_EQ(at(4, 32)[3], 255) << id;
    EXPECT_LT(at(4, 32)[0], 0x40) << id;
    const auto* middle_bar = at(32, 29);
    EXPECT_EQ(middle_bar[0], colour.r) << id;
    EXPECT_EQ(middle_bar[1], colour.g) << id;
    EXPECT_EQ(middle_bar[2], colour.b) << id;
  }
  // "default" is a valid choice but has no bar colour, so callers have to check the result before
  // using it.
  EXPECT_FALSE(app_icon::bar_colour("default"));
}
