// The `sonvel` program: start-up in its fixed order (crash hook, context
// thread, window, setup, event loop), then either the desktop window or, with
// no display or with --browser, the browser host on 127.0.0.1.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "browser_host/server.hpp"
#include "commands/app_context.hpp"
#include "commands/app_state.hpp"
#include "config/app_config.hpp"
#include "config/assets.hpp"
#include "config/file_scope.hpp"
#include "core/guarded.hpp"
#include "core/log.hpp"
#include "desktop/app.hpp"
#include "desktop/picker_commands.hpp"
#include "host/context_thread.hpp"
#include "host/main_thread.hpp"
#include "host/single_instance.hpp"
#include "shell/app_commands.hpp"
#include "shell/crash.hpp"
#include "shell/dispatcher.hpp"
#include "shell/paths.hpp"
#include "shell/setup.hpp"

namespace {

namespace fs = std::filesystem;
using core::Json;
constexpr std::string_view kLog = "sonvel: ";

struct Options {
  bool browser = false;
  int port = 0;
};

[[noreturn]] void usage(int status) {
  std::fprintf(status ? stderr : stdout,
               "usage: sonvel [--browser] [--port N]\n"
               "  --browser  serve the pages on 127.0.0.1 instead of opening a window\n"
               "             (also the default when there is no display)\n"
               "  --port N   port of the browser host (default: any free port)\n");
  std::exit(status);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--browser") {
      o.browser = true;
    } else if (a == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long p = std::strtol(argv[++i], &end, 10);
      if (!end || *end || p < 1 || p > 65535) usage(2);
      o.port = static_cast<int>(p);
    } else if (a == "--help" || a == "-h") {
      usage(0);
    } else {
      usage(2);
    }
  }
  return o;
}

// The generated application context: identity, the declared window, the
// updater settings and the embedded pages, all checked once.
struct Context {
  const config::Identity* identity = nullptr;
  const config::MainWindow* main_window = nullptr;
  config::Updater updater;
};

Status build_context(Context& out) {
  out.identity = &config::identity();
  out.main_window = &config::main_window();
  out.updater = config::updater();
  const auto* index = config::assets::find("/index.html");
  if (!index) return core::fail("the embedded pages have no /index.html");
  TRY(config::assets::decompress(*index));
  return {};
}

host::AssetLookup embedded_pages() {
  return [](std::string_view path) -> std::optional<host::Asset> {
    const auto* asset = config::assets::find(path);
    if (!asset) return std::nullopt;
    auto body = config::assets::decompress(*asset);
    if (!body) {
      core::log::line(kLog, "embedded page " + std::string(path) + ": " + body.error());
      return std::nullopt;
    }
    return host::Asset{std::move(*body), std::string(host::mime_for(path))};
  };
}

// Local files the pages may load: the captures of the data folder or the
// save folder, never the database, the logs or the rest of the home folder.
// The save folder can change while the app runs, so it is read per request;
// when the database is busy (a dialog's nested loop may hold it on this very
// thread) the last known one is used.
host::FileScope file_scope(commands::AppContext& app_ctx, const fs::path& data_dir) {
  // Requests arrive on several threads in the browser host.
  auto last_save_root = std::make_shared<core::Guarded<std::optional<fs::path>>>();
  return [&app_ctx, data_dir, last_save_root](const fs::path& real) {
    std::vector<fs::path> roots{data_dir / "captures"};
    auto known = last_save_root->lock();
    if (!known) return false;
    if (auto* state = app_ctx.state<commands::AppState>()) {
      if (auto held = state->db.try_lock(); held && *held) **known = state->save_root(***held);
    }
    if (**known) roots.push_back(***known);
    std::error_code ec;
    if (fs::is_directory(real, ec)) return config::inside_roots(fs::canonical(real, ec), roots);
    return config::check_local_file(real.string(), roots).has_value();
  };
}

// Pages may call only the host operations of the capability.
bool page_may_call(std::string_view op) { return config::host_op_allowed(op); }

host::Answer refused(std::string_view op) { return host::error_answer("host operation not allowed: " + std::string(op)); }

// The events sink the application context hands to every emitter.
class ForwardingSink final : public core::EventSink {
 public:
  explicit ForwardingSink(core::EventSink* target) : target_(target) {}
  void emit(std::string_view event, const Json& payload) override { target_->emit(event, payload); }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    target_->emit_to(label, event, payload);
  }

 private:
  core::EventSink* target_;
};

// The dispatcher's answers in the hosts' form.
bool dispatch_to(shell::Dispatcher& dispatcher, std::string_view name, const Json& args, host::Reply reply) {
  return dispatcher.dispatch(name, args, [reply = std::move(reply)](shell::Answer a) {
    reply(host::Answer{a.ok, std::move(a.value)});
  });
}

void use_main_loop_for_commands(commands::AppContext& app) {
  app.set_main_poster([](const std::function<void()>& work) -> Status {
    host::run_on_main([&work] { work(); });
    return {};
  });
}

std::string read_file(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

[[noreturn]] void relaunch(char** argv) {
  ::execv("/proc/self/exe", argv);
  crash::fatal(std::string("restart failed: ") + std::strerror(errno));
}

// --- desktop window ---------------------------------------------------------

int run_desktop(char** argv, const Context& context, const fs::path& data_dir) {
  commands::AppContext app_ctx;
  shell::Dispatcher dispatcher(app_ctx);
  shell::register_own_commands(dispatcher);

  std::unique_ptr<desktop::App> app;
  desktop::Config cfg;
  cfg.data_dir = data_dir;
  cfg.version = std::string(context.identity->version);
  cfg.identifier = std::string(context.identity->identifier);
  cfg.assets = embedded_pages();
  cfg.file_scope = file_scope(app_ctx, data_dir);
  cfg.dispatch = [&](std::string_view name, const Json& args, host::Reply reply) {
    return dispatch_to(dispatcher, name, args, std::move(reply));
  };
  cfg.page_may_call = page_may_call;
  if (const char* hook = std::getenv("SONVEL_TEST_HOOK"); hook && *hook) cfg.test_script = read_file(hook);

  // Closing "main" hides it while close-to-tray is on and the app is not quitting.
  cfg.handlers.close_requested = [&](std::string_view label) {
    if (label != "main") return false;
    auto* state = app_ctx.state<commands::AppState>();
    if (!state || !*state->close_to_tray || *state->quitting) return false;
    (void)app->hide(label);
    return true;
  };
  cfg.handlers.reopen = [&] { app->reopen(); };

  auto created = desktop::App::create(std::move(cfg));
  if (!created) crash::fatal("building the application failed: " + created.error());
  app = std::move(*created);
  desktop::set_default_icon(config::default_window_icon().data(), 32);
  desktop::Dialogs dialogs;
  dialogs.pick_folder = [&](const std::string& title) { return app->pick_folder(title); };
  dialogs.pick_file = [&](const std::string& title, const std::vector<desktop::FileFilter>& filters)
      -> Result<std::optional<std::string>> {
    auto picked = TRY(app->pick_files(title, filters, false));
    if (picked.empty()) return std::optional<std::string>();
    return std::optional<std::string>(picked.front());
  };
  desktop::register_picker_commands(dispatcher.table(), std::move(dialogs));

  auto instance = host::SingleInstance::claim(data_dir, [&] { host::post_to_main([&] { app->reopen(); }); });
  if (!instance) crash::fatal(instance.error());
  if ((*instance)->role() == host::SingleInstance::Role::kSecondary) {
    core::log::line(kLog, "already running; showed its window");
    return 0;
  }

  const auto& w = *context.main_window;
  desktop::WindowSpec spec;
  spec.label = std::string(w.label);
  spec.title = std::string(w.title);
  spec.page = "/" + std::string(w.page);
  spec.width = w.width;
  spec.height = w.height;
  spec.min_width = w.min_width;
  spec.min_height = w.min_height;
  spec.visible = w.visible;
  spec.focus = w.focused;
  spec.resizable = w.resizable;
  spec.decorations = w.decorations;
  spec.transparent = w.transparent;
  spec.always_on_top = w.always_on_top;
  spec.skip_taskbar = w.skip_taskbar;
  if (auto made = app->create_window(spec); !made) crash::fatal("building the application failed: " + made.error());

  // The setup hook: runs to its end before the loop serves any page call.
  app_ctx.set_events(std::make_shared<ForwardingSink>(app.get()));
  use_main_loop_for_commands(app_ctx);
  if (auto ready = shell::setup(app_ctx); !ready) crash::fatal(ready.error());

  auto* raw = app.get();
  g_unix_signal_add(SIGTERM, [](gpointer a) { static_cast<desktop::App*>(a)->exit(0); return G_SOURCE_REMOVE; }, raw);
  g_unix_signal_add(SIGINT, [](gpointer a) { static_cast<desktop::App*>(a)->exit(0); return G_SOURCE_REMOVE; }, raw);

  int code = app->run();
  bool restart = app->restart_requested();
  dispatcher.shutdown();
  app_ctx.set_events(std::make_shared<core::NullEventSink>());
  (*instance)->release();
  if (restart) relaunch(argv);
  return code;
}

// --- browser host -----------------------------------------------------------

int run_browser(char** argv, const Context& context, const fs::path& data_dir, int port) {
  // Signals are taken by one thread only, so block them before any other starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  host::TaskLoop loop;
  host::install_main_loop([&loop](host::Task t) { loop.post(std::move(t)); });

  auto instance = host::SingleInstance::claim(data_dir, [] {});
  if (!instance) crash::fatal(instance.error());
  if ((*instance)->role() == host::SingleInstance::Role::kSecondary) {
    std::fprintf(stderr, "sonvel: already running for this data folder\n");
    return 0;
  }

  commands::AppContext app_ctx;
  shell::Dispatcher dispatcher(app_ctx);
  shell::register_own_commands(dispatcher);
  desktop::register_picker_commands(dispatcher.table(),
                                    desktop::no_dialogs("file dialogs are not available in the browser host"));
  use_main_loop_for_commands(app_ctx);
  if (auto ready = shell::setup(app_ctx); !ready) crash::fatal(ready.error());

  browser_host::Server* server_ptr = nullptr;
  bool restart = false;
  browser_host::Options o;
  o.port = port;
  o.assets = embedded_pages();
  o.file_scope = file_scope(app_ctx, data_dir);
  // Synchronous commands run on the main thread, one at a time, as in the window.
  o.dispatch = [&](std::string_view name, const Json& args, host::Reply reply) {
    return host::run_on_main([&] { return dispatch_to(dispatcher, name, args, std::move(reply)); });
  };
  o.host_op = [&](std::string_view name, const Json& args) -> host::Answer {
    if (!page_may_call(name)) return refused(name);
    auto op = name.substr(host::kHostPrefix.size());
    if (op == "app_version") return {true, std::string(context.identity->version)};
    if (op == "emit") {
      auto event = args.value("event", Json()).is_string() ? args["event"].get<std::string>() : std::string();
      if (event.empty()) return host::error_answer("emit needs an event name");
      Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
      if (args.value("target", Json()).is_string()) {
        server_ptr->emit_to(args["target"].get<std::string>(), event, payload);
      } else {
        server_ptr->emit(event, payload);
      }
      return {true, nullptr};
    }
    if (op == "exit" || op == "restart") {
      restart = op == "restart";
      int code = args.value("code", Json(0)).is_number_integer() ? args["code"].get<int>() : 0;
      loop.post([&loop, code] { loop.quit(code); });
      return {true, nullptr};
    }
    // The browser shows no system notifications for us and has no updater.
    if (op == "notification_permission" || op == "notification_request") return {true, "denied"};
    if (op == "update_install") return host::error_answer("no update available");
    if (op == "reveal") return host::error_answer("revealing files is not available in the browser host");
    if (op == "open_url") return host::error_answer("the browser host cannot open links; open it in your browser");
    if (op == "notify") return {true, nullptr};  // permission is "denied": pages do not expect a notice
    return browser_host::default_host_op(name, args);
  };
  auto started = browser_host::Server::start(std::move(o));
  if (!started && started.error().kind == browser_host::StartError::Kind::kPortInUse) {
    // Not a fault of ours: said plainly, no crash log.
    std::fprintf(stderr, "sonvel: %s\n", started.error().text.c_str());
    std::exit(1);
  }
  if (!started) crash::fatal(started.error().text);
  auto server = std::move(*started);
  server_ptr = server.get();
  app_ctx.set_events(std::make_shared<ForwardingSink>(server.get()));

  std::thread signal_thread([&loop, signals] {
    int sig = 0;
    sigwait(&signals, &sig);
    loop.post([&loop] { loop.quit(0); });
  });
  std::printf("Sonvel browser host: %s\n", server->address().c_str());
  std::fflush(stdout);

  int code = loop.run();
  server->stop();
  dispatcher.shutdown();
  app_ctx.set_events(std::make_shared<core::NullEventSink>());
  pthread_kill(signal_thread.native_handle(), SIGTERM);
  signal_thread.join();
  (*instance)->release();
  if (restart) relaunch(argv);
  return code;
}

int run(int argc, char** argv) {
  crash::install_panic_hook();
  Options options = parse_options(argc, argv);

  Context context;
  host::build_context_or_exit([&] { return build_context(context); });

  auto data_dir = paths::app_data_dir();
  if (!data_dir) crash::fatal("no app data dir");

  bool display = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
  if (!options.browser && display && desktop::init_gtk()) return run_desktop(argv, context, *data_dir);
  if (!options.browser) {
    core::log::line(kLog, std::getenv("WAYLAND_DISPLAY") ? "no X11 display (Wayland only); serving the pages in the browser instead"
                                                         : "no display; serving the pages in the browser instead");
  }
  return run_browser(argv, context, *data_dir, options.port);
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
