// Runs under xvfb-run: real GTK windows and WebKit web views with a small
// test page and a fake dispatcher.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "../src/context_menu.hpp"
#include "desktop/app.hpp"
#include "glib_handles.hpp"
#include "test_dir.hpp"
#include "host/main_thread.hpp"

namespace fs = std::filesystem;
using core::Json;

namespace {

// The heading doubles as a marker: the script looks for "bridge test" in the answer to an unknown
// path to see whether it was given this page.
constexpr const char* kMainPage = R"(<!doctype html><html><body style="background:#2255aa">
<h1>bridge test</h1><script src="/main.js"></script></body></html>)";

// Runs in the main window and collects the bridge's answers into one object. postMessage returns a
// promise, so each call is awaited before the next. The event handler is set before anything is
// reported, because the "results" report makes the test send an event. The stored "shared" value
// is also written before that report, for the second window to find.
constexpr const char* kMainScript = R"(
const S = window.__SONVEL__;
const call = (cmd, args, key = S.key) => window.webkit.messageHandlers.sonvel.postMessage({key, cmd, args});
window.__sonvelEvent = (name, payload) => call("report", {what: "event", name, payload});
(async () => {
  const r = {label: S.label, version: S.version};
  r.echo = await call("echo", {a: 1});
  r.later = await call("later", {n: 41});
  r.wrongKey = await call("echo", {}, "nope");
  r.unknown = await call("Echo", {});
  r.thrown = await call("throws", {});
  r.state = await call("host:window_inner_size", {});
  r.badOp = await call("host:nothing", {});
  const paths = (await call("paths", {})).value;
  for (const [k, p] of Object.entries(paths)) {
    const url = (await call("host:file_url", {path: p})).value;
    const res = await fetch(url);
    r[k] = [res.status, res.status === 200 ? await res.text() : ""];
  }
  const fallback = await fetch("/nowhere");
  r.fallback = (await fallback.text()).includes("bridge test");
  localStorage.setItem("shared", "from-main");
  await call("report", {what: "results", results: r});
})();
)";

constexpr const char* kSecondPage = R"(<!doctype html><html><body><script src="/second.js"></script></body></html>)";
// Started only after the main page has stored its value, so a null here would mean that the
// windows do not share storage.
constexpr const char* kSecondScript = R"(
window.webkit.messageHandlers.sonvel.postMessage({key: window.__SONVEL__.key, cmd: "report",
  args: {what: "second", label: window.__SONVEL__.label, shared: localStorage.getItem("shared")}});
)";

// Reports its monitor, then every move and resize notice it is told of.
constexpr const char* kPlacePage = R"(<!doctype html><html><body><script src="/place.js"></script></body></html>)";
// The notice handler is installed before the monitor is asked for. The test moves and resizes the
// window on receiving the monitor's answer, so notices cannot come before the handler is there.
constexpr const char* kPlaceScript = R"(
const S = window.__SONVEL__;
const call = (cmd, args) => window.webkit.messageHandlers.sonvel.postMessage({key: S.key, cmd, args});
window.__sonvelEvent = (name, payload) => call("report", {what: "notice", name, payload});
call("host:window_current_monitor", {}).then((m) => call("report", {what: "monitor", answer: m}));
)";

// Key order is the sender's business.
nlohmann::json unordered(const Json& j) { return nlohmann::json::parse(j.dump()); }

// Serves the test pages from memory. A path without an entry gives nullopt, and what the page
// receives then is up to the app; the first test expects the main page for /nowhere.
host::AssetLookup pages() {
  return [](std::string_view path) -> std::optional<host::Asset> {
    if (path == "/place.html") return host::Asset{kPlacePage, "text/html; charset=utf-8"};
    if (path == "/place.js") return host::Asset{kPlaceScript, "text/javascript"};
    if (path == "/index.html") return host::Asset{kMainPage, "text/html; charset=utf-8"};
    if (path == "/second.html") return host::Asset{kSecondPage, "text/html; charset=utf-8"};
    if (path == "/main.js") return host::Asset{kMainScript, "text/javascript"};
    if (path == "/second.js") return host::Asset{kSecondScript, "text/javascript"};
    return std::nullopt;
  };
}

}  // namespace

// One run of the loop carries a chain of steps, each started by the report of the one before: the
// main page's results, an event sent to it, a second window, a window showing a planted file, and
// the exit. The values are kept in locals and compared after the loop has ended.
TEST(DesktopWindow, BridgeEventsFilesAndSharedStorage) {
  TestDir data("sonvel-desktop"), allowed("sonvel-desktop"), outside("sonvel-desktop");
  std::ofstream(allowed.path() / "note.txt") << "inside";
  std::ofstream(outside.path() / "secret.txt") << "secret";
  // A planted page: with the key it could call every command.
  std::ofstream(allowed.path() / "evil.html")
      << "<script>window.webkit.messageHandlers.sonvel.postMessage({key: (window.__SONVEL__ || {}).key, "
         "cmd: 'report', args: {what: 'evil', key: String((window.__SONVEL__ || {}).key)}});</script>";

  // Declared before the dispatcher that captures it by reference and filled after App::create.
  // This works because the pages, and with them the reports, come only once windows exist.
  std::unique_ptr<desktop::App> app;
  Json results, event, second, evil;
  std::vector<std::thread> workers;
  std::thread::id main_id = std::this_thread::get_id();
  bool sync_on_main = false;

  desktop::Config config;
  config.data_dir = data.path();
  config.version = "1.3.12";
  config.assets = pages();
  // Accepts files directly inside the allowed folder, not in folders below it. The folder is made
  // canonical because the temporary path may itself contain a symbolic link.
  config.file_scope = [&](const fs::path& p) { return p.parent_path() == fs::canonical(allowed.path()); };
  // Returning true says that the name is known and that a reply has been or will be given.
  // Returning false makes the page receive "Command ... not found".
  config.dispatch = [&](std::string_view name, const Json& args, host::Reply reply) {
    if (name == "echo") {
      sync_on_main = std::this_thread::get_id() == main_id;
      reply({true, args});
    } else if (name == "later") {
      // Answers from another thread after this function has returned. Both reply and args are
      // captured by copy, since args is only a reference to the caller's object.
      workers.emplace_back([reply, args] { reply({true, args["n"].get<int>() + 1}); });
    } else if (name == "throws") {
      // The exception must not escape into the main loop; the page is to receive its text as an
      // ordinary error.
      throw std::runtime_error("handler blew up");
    } else if (name == "paths") {
      reply({true, Json{{"inside", (allowed.path() / "note.txt").string()},
                        {"outside", (outside.path() / "secret.txt").string()},
                        {"missing", (allowed.path() / "gone.txt").string()}}});
    } else if (name == "report") {
      // Replies first, so the page's promise is settled even where the handling below goes on to
      // open windows.
      reply({true, nullptr});
      if (args["what"] == "results") {
        results = args["results"];
        // The page's event handler sends this back as an "event" report, which opens the second
        // window.
        app->emit("test://ping", Json{{"n", 1}});
      } else if (args["what"] == "event") {
        event = args;
        desktop::WindowSpec spec;
        spec.label = "second";
        spec.page = "/second.html";
        // The page of a hidden window still loads and runs its script, which is all this test
        // needs.
        spec.visible = false;
        EXPECT_TRUE(app->create_window(spec));
      } else if (args["what"] == "second") {
        second = args;
        desktop::WindowSpec spec;
        spec.label = "file";
        // Opens the planted file as a window's page. Its folder passes file_scope, so being served
        // is not what should stop it: the page must not obtain a key the bridge accepts.
        spec.page = host::file_url_path(fs::canonical(allowed.path()) / "evil.html");
        spec.visible = false;
        EXPECT_TRUE(app->create_window(spec));
        // Success means that no "evil" report arrives, so there is nothing to wait for but time.
        // The callback is a plain C function and cannot capture, which is why the app travels as
        // its argument.
        g_timeout_add(1500, [](gpointer a) { static_cast<desktop::App*>(a)->exit(0); return G_SOURCE_REMOVE; },
                      app.get());
      } else if (args["what"] == "evil") {
        evil = args;
      }
    } else {
      // Names are case-sensitive: "Echo" ends up here although "echo" is known.
      return false;
    }
    return true;
  };
  auto created = desktop::App::create(std::move(config));
  ASSERT_TRUE(created) << created.error();
  app = std::move(*created);
  ASSERT_TRUE(app->create_window(desktop::main_window_spec()));
  // Ends a run in which the chain breaks off. The loop then returns 99, and the check for 0 below
  // fails where the test would otherwise hang.
  g_timeout_add_seconds(60, [](gpointer a) { static_cast<desktop::App*>(a)->exit(99); return G_SOURCE_REMOVE; },
                        app.get());
  EXPECT_EQ(app->run(), 0);
  // A thread still joinable when the vector is destroyed would end the process.
  for (auto& t : workers) t.join();

  EXPECT_EQ(results["label"], "main");
  EXPECT_EQ(results["version"], "1.3.12");
  EXPECT_EQ(results["echo"].dump(), R"({"ok":true,"value":{"a":1}})");
  EXPECT_TRUE(sync_on_main);
  EXPECT_EQ(results["later"]["ok"], true);
  // The page sent 41 and the worker added 1, so the reply made it back from the other thread.
  EXPECT_EQ(results["later"]["value"], 42);
  // The key is checked before the command runs: "echo" would otherwise have answered with ok.
  EXPECT_EQ(results["wrongKey"].dump(), R"({"ok":false,"error":"invalid ipc key"})");
  EXPECT_EQ(results["unknown"]["ok"], false);
  EXPECT_EQ(results["unknown"]["error"], "Command Echo not found");
  EXPECT_EQ(results["thrown"]["ok"], false);
  EXPECT_EQ(results["thrown"]["error"], "command failed: handler blew up");
  EXPECT_EQ(results["badOp"]["error"], "Command host:nothing not found");
  EXPECT_EQ(results["state"]["value"]["width"], 1100);  // scale 1 under Xvfb
  EXPECT_EQ(results["state"]["value"]["height"], 760);
  EXPECT_EQ(results["inside"].dump(), R"([200,"inside"])");
  // Two different refusals: a file outside the scope gives 403 although it exists, while one
  // inside the scope that does not exist gives 404.
  EXPECT_EQ(results["outside"][0], 403);
  EXPECT_EQ(results["missing"][0], 404);
  EXPECT_EQ(results["fallback"], true);
  EXPECT_EQ(event["name"], "test://ping");
  EXPECT_EQ(event["payload"].dump(), R"({"n":1})");
  EXPECT_EQ(second["label"], "second");
  EXPECT_EQ(second["shared"], "from-main");
  EXPECT_TRUE(fs::exists(data.path() / "webview" / "data"));
  // A report from the planted page would have been stored here. With a wrong or absent key the
  // call never reaches the dispatcher.
  EXPECT_TRUE(evil.is_null()) << evil.dump();
}

// Closes the same window twice, first with a handler that keeps it and then with one that lets it
// go. In between, the window is hidden, shown again and resized.
TEST(DesktopWindow, CloseIsHiddenWhileTheHandlerKeepsTheWindow) {
  TestDir data("sonvel-desktop");
  bool keep = true;
  std::vector<std::string> closes;
  int exit_requested = 0, exits = 0;
  desktop::Config config;
  config.data_dir = data.path();
  config.assets = pages();
  // The handler needs the app, but the config that holds the handler is handed over before the app
  // exists. The pointer is set once creation has succeeded and is read only when a close is
  // requested.
  std::unique_ptr<desktop::App>* app_ref = nullptr;
  config.handlers.close_requested = [&](std::string_view label) {
    closes.emplace_back(label);
    if (keep) (void)(*app_ref)->hide(label);
    // True keeps the window alive. Hiding it is the handler's own work, done just above.
    return keep;
  };
  config.handlers.exit_requested = [&] { ++exit_requested; };
  config.handlers.exit = [&] { ++exits; };
  auto created = desktop::App::create(std::move(config));
  ASSERT_TRUE(created) << created.error();
  // The app stays inside `created`; this is only a reference to it, so `created` has to outlive
  // the run.
  auto& app = *created;
  app_ref = &app;
  ASSERT_TRUE(app->create_window(desktop::main_window_spec()));

  // Declared ahead of the posted task, which hands its address to the timer. It is filled in
  // further down, still before run starts the loop, so the timer never finds it empty.
  std::function<void()> check_size;
  host::post_to_main([&] {
    // The close call succeeds although the handler keeps the window: it still exists afterwards
    // but is no longer visible.
    ASSERT_TRUE(app->close("main"));
    EXPECT_TRUE(app->has_window("main"));
    EXPECT_FALSE(app->window_state("main")->at("visible").get<bool>());
    app->reopen();
    EXPECT_TRUE(app->window_state("main")->at("visible").get<bool>());
    // Never smaller than the minimum size.
    ASSERT_TRUE(app->set_size("main", 300, 200));
    // The X server answers the resize later.
    g_timeout_add(500, [](gpointer f) { (*static_cast<std::function<void()>*>(f))(); return G_SOURCE_REMOVE; },
                  &check_size);
  });
  check_size = [&] {
    {
      auto state = app->window_state("main");
      // 300 by 200 was asked for, yet the main window may not go below 880 by 600.
      EXPECT_GE(state->at("width").get<int>(), 880);
      EXPECT_GE(state->at("height").get<int>(), 600);
      // From now on the handler lets the window go, so the next close destroys it.
      keep = false;
      ASSERT_TRUE(app->close("main"));  // the last window: the app exits
    }
  };
  g_timeout_add_seconds(30, [](gpointer a) { static_cast<desktop::App*>(a)->exit(99); return G_SOURCE_REMOVE; },
                        app.get());
  // Nothing calls exit on this path: the loop ends with 0 because the last window is gone. A 99
  // would come from the 30 s timer.
  EXPECT_EQ(app->run(), 0);
  // The handler was asked both times, for the kept close and for the final one.
  EXPECT_EQ(closes, (std::vector<std::string>{"main", "main"}));
  EXPECT_EQ(exit_requested, 1);
  EXPECT_EQ(exits, 1);
  EXPECT_FALSE(app->has_window("main"));
}

TEST(DesktopWindow, PageLearnsItsMonitorAndItsMovesAndResizes) {
  TestDir data("sonvel-desktop");
  std::unique_ptr<desktop::App> app;
  Json monitor;
  std::vector<Json> moves, sizes;
  desktop::Config config;
  config.data_dir = data.path();
  config.assets = pages();
  config.dispatch = [&](std::string_view name, const Json& args, host::Reply reply) {
    if (name != "report") return false;
    reply({true, nullptr});
    if (args["what"] == "monitor") {
      monitor = args["answer"];
      // Sent only after the page has reported its monitor, when its notice handler is known to be
      // in place.
      EXPECT_TRUE(app->set_position("place", 120, 90));
      EXPECT_TRUE(app->set_size("place", 500, 300));
      // The window system carries out moves and resizes later and may report them in several
      // steps, so the loop gets 1.5 s to collect the notices.
      g_timeout_add(1500, [](gpointer a) { static_cast<desktop::App*>(a)->exit(0); return G_SOURCE_REMOVE; },
                    app.get());
    } else if (args["name"] == "window://moved") {
      moves.push_back(args["payload"]);
    } else if (args["name"] == "window://resized") {
      sizes.push_back(args["payload"]);
    }
    return true;
  };
  auto created = desktop::App::create(std::move(config));
  ASSERT_TRUE(created) << created.error();
  app = std::move(*created);
  desktop::WindowSpec spec;
  spec.label = "place";
  spec.page = "/place.html";
  // Both dimensions differ from the 500 by 300 set later, so the resize changes each of them. This
  // spec sets no minimum size, and the height of 300 is expected to be taken as asked.
  spec.width = 400;
  spec.height = 460;
  ASSERT_TRUE(app->create_window(spec));
  g_timeout_add_seconds(30, [](gpointer a) { static_cast<desktop::App*>(a)->exit(99); return G_SOURCE_REMOVE; },
                        app.get());
  EXPECT_EQ(app->run(), 0);
  // The Xvfb screen, scale 1.
  EXPECT_EQ(unordered(monitor), nlohmann::json::parse(R"({"ok":true,"value":{"height":1000,"scale_factor":1,"width":1600,"x":0,"y":0}})"));
  // Has to be an assertion that stops the test, because back() on an empty vector is undefined.
  ASSERT_FALSE(moves.empty());
  // Only the last notice counts: earlier ones may show where the window was first placed or a step
  // on the way.
  EXPECT_EQ(unordered(moves.back()), nlohmann::json::parse(R"({"x":120,"y":90})"));
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(unordered(sizes.back()), nlohmann::json::parse(R"({"height":300,"width":500})"));
}

// Fills real WebKit menus with stock entries, lets keep_text_entries trim them, and compares what
// is left, in order and with separators.
TEST(DesktopWindow, ContextMenuKeepsTextEntriesAndNothingThatNavigates) {
  struct Case {
    std::vector<WebKitContextMenuAction> given;  // NO_ACTION: a separator
    std::vector<WebKitContextMenuAction> kept;
  };
  // A separator has no action of its own, so this value marks one in the tables and in the list
  // read back.
  constexpr auto kSep = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  // The link case shows how separators are tidied. Without the open, download and back entries,
  // the list would be copy link, separator, separator, copy, separator; the doubled separator
  // becomes one and the trailing one goes, which leaves three entries.
  const Case cases[] = {
      // A plain page: only navigation, so no menu at all.
      {{WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {}},
      // A text field with a misspelt word.
      {{WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, kSep, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, kSep,
        WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE, kSep,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, kSep, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, kSep,
        WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE}},
      // A link inside selected text: copy both, open or download neither.
      {{WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, kSep,
        kSep, WEBKIT_CONTEXT_MENU_ACTION_COPY, kSep, WEBKIT_CONTEXT_MENU_ACTION_GO_BACK},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, kSep, WEBKIT_CONTEXT_MENU_ACTION_COPY}},
  };
  for (const auto& c : cases) {
    glib::Object<WebKitContextMenu> owned_menu{webkit_context_menu_new()};
    auto* menu = owned_menu.get();
    for (auto action : c.given)
      webkit_context_menu_append(menu, action == kSep ? webkit_context_menu_item_new_separator()
                                                      : webkit_context_menu_item_new_from_stock_action(action));
    // The answer says whether anything is left to show. It is false for the plain page, whose four
    // entries all navigate.
    EXPECT_EQ(desktop::keep_text_entries(menu), !c.kept.empty());
    std::vector<WebKitContextMenuAction> kept;
    // The list belongs to the menu, so it is walked but not freed.
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
      // Separators are recognised first and entered as kSep, so they compare with the table
      // whatever stock action WebKit gives them.
      kept.push_back(webkit_context_menu_item_is_separator(item) ? kSep
                                                                 : webkit_context_menu_item_get_stock_action(item));
    }
    EXPECT_EQ(kept, c.kept);
  }
}

// Has its own main because GTK has to be initialised before a test creates a window or a menu.
// Without a display it ends with 1, so the missing display counts as a failure and not as an empty
// pass.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!desktop::init_gtk()) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
