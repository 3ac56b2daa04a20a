// The desktop window: the GTK loop on the main thread, the "main" window as
// declared, the file dialogs, and what closing the window means.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands/app_state.hpp"
#include "commands/export_commands.hpp"
#include "config/app_config.hpp"
#include "commands/dictation_commands.hpp"
#include "desktop/app.hpp"
#include "desktop/dictation_desktop.hpp"
#include "desktop/global_shortcuts.hpp"
#include "desktop/picker_commands.hpp"
#include "frontend.hpp"
#include "copilot_window.hpp"
#include "host/main_thread.hpp"
#include "shell/app_icon.hpp"
#include "shell/copilot.hpp"
#include "shell/tray.hpp"
#include "tray_icon.hpp"

namespace frontend {
namespace {

// Gives an empty string when the file cannot be opened, with no error reported.
std::string read_file(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Copies the declared window field by field into the form App::create_window takes. Text is copied
// into owned strings, and the page gets a leading slash: "index.html" becomes "/index.html".
desktop::WindowSpec main_window_spec(const config::MainWindow& w) {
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
  return spec;
}

// The callbacks keep a reference to `app`, so the App must outlive whatever holds the returned
// Dialogs.
desktop::Dialogs dialogs_of(desktop::App& app) {
  desktop::Dialogs dialogs;
  dialogs.pick_folder = [&app](const std::string& title) { return app.pick_folder(title); };
  dialogs.pick_file = [&app](const std::string& title, const std::vector<desktop::FileFilter>& filters)
      -> Result<std::optional<std::string>> {
    // Asks for a single file and turns the vector into an optional: cancelled means an empty
    // optional, and a real error is passed on by TRY.
    auto picked = TRY(app.pick_files(title, filters, false));
    if (picked.empty()) return std::optional<std::string>();
    return std::optional<std::string>(picked.front());
  };
  return dialogs;
}

// The native save dialog (it asks before replacing a file).
commands::SaveDialog save_dialog_of(desktop::App& app) {
  // Offers exactly one filter with one extension, taken from the request. The App is held by
  // reference here as well.
  return {[&app](const commands::SaveDialogRequest& r) {
    return app.save_file(r.title, r.proposed_name, {desktop::FileFilter{r.filter_name, {r.extension}}});
  }};
}

// Ties the App to the rest of the program. make_window calls create() before anyone gets the
// object, so the other methods can rely on `app_` being set; open() then adds the window and
// services, and run() enters the loop.
class Window final : public Frontend {
 public:
  explicit Window(Startup startup) : s_(std::move(startup)) {}

  Status create() {
    // The callbacks set below capture `this`, so they reach `app_` and `s_` at the time they are
    // called. This is why they can be set up before the App exists.
    desktop::Config cfg;
    cfg.data_dir = s_.data_dir;
    cfg.version = std::string(s_.identity.version);
    cfg.identifier = std::string(s_.identity.identifier);
    cfg.assets = embedded_pages();
    cfg.file_scope = file_scope(s_.app_ctx, s_.data_dir);
    cfg.content_security_policy = page_policy();
    cfg.dispatch = [this](std::string_view name, const Json& args, host::Reply reply) {
      return dispatch_to(s_.dispatcher, name, args, std::move(reply));
    };
    cfg.page_may_call = config::host_op_allowed;
    cfg.slow_host_op = [this](std::string_view op, const Json&, host::Reply reply) {
      // Returning false tells the App that this operation was not taken over here. Only the two
      // update operations are, because they would otherwise hold up the GTK loop.
      if (op != "host:update_check" && op != "host:update_install") return false;
      // The name is copied into a string because `op` is only a view and the thread may still run
      // after this call returns. The reply is given from that thread, not from the main one.
      std::thread([this, name = std::string(op), reply = std::move(reply)] {
        reply(*update_op(name, s_.app_ctx.events()));
      }).detach();
      return true;
    };
    // A variable that is set but empty counts as not set.
    if (const char* hook = std::getenv("SONVEL_TEST_HOOK"); hook && *hook) cfg.test_script = read_file(hook);
    // The answer true means the close has been dealt with here; see keep_on_close.
    cfg.handlers.close_requested = [this](std::string_view label) { return keep_on_close(label); };
    cfg.handlers.reopen = [this] { app_->reopen(); };
    cfg.handlers.exit_requested = [this] { commands::shutdown_dictation(s_.app_ctx); };
    app_ = TRY(desktop::App::create(std::move(cfg)));
    desktop::set_default_icon(config::default_window_icon().data(), 32);
    return {};
  }

  Status open() override {
    // Registers the picker commands and services before the window is created, so they are in
    // place when its page starts calling.
    desktop::register_picker_commands(s_.dispatcher.table(), dialogs_of(*app_));
    s_.app_ctx.manage<shortcuts::GlobalShortcuts>(desktop::x11_shortcuts());
    s_.app_ctx.manage(std::make_shared<commands::SaveDialog>(save_dialog_of(*app_)));
    TRY_VOID(app_->create_window(main_window_spec(s_.main_window)));
    auto icons = std::make_shared<app_icon::AppIconHost>();
    // A plain pointer is enough because this object owns the App; the same holds for the setup
    // steps.
    icons->set_icon = [raw = app_.get()](const std::vector<std::uint8_t>& rgba, int size) -> Status {
      raw->set_windows_icon(rgba, size);
      return {};
    };
    s_.app_ctx.manage(icons);
    // Setup runs before the loop serves any page call, with events going to the pages.
    s_.app_ctx.set_events(std::make_shared<ForwardingSink>(app_.get()));
    return {};
  }

  // Only collects the steps; nothing runs until the caller invokes them with a context. Each one
  // adds the desktop's part, such as hooks, a window or the tray icon, to setup code that knows
  // nothing of GTK.
  shell::SetupSteps setup_steps() override {
    shell::SetupSteps steps;
    steps.dictation = [raw = app_.get()](commands::AppContext& ctx) {
      auto hooks = shell::dictation_hooks(ctx);
      hooks.desktop = desktop::x11_dictation_desktop(raw);
      commands::setup_dictation(ctx, std::move(hooks));
    };
    // "Local model ready" and friends appear as desktop notifications.
    steps.downloads = [raw = app_.get()](commands::AppContext& ctx) {
      auto hooks = shell::download_hooks();
      // Goes through run_on_main because GTK-side work belongs on the main thread, whichever
      // thread reports the download. A notification that fails is dropped and does not affect the
      // download.
      hooks.notify = [raw, &ctx](const std::string& title, const std::string& body) {
        (void)ctx.run_on_main([&] { (void)raw->notify(title, body); });
      };
      commands::setup_downloads(ctx, std::move(hooks));
    };
    steps.copilot = [raw = app_.get()](commands::AppContext& ctx) {
      auto state = std::make_shared<copilot::CopilotState>();
      state->window = desktop::make_copilot_window(*raw);
      ctx.manage(state);
      copilot::init_from_settings(ctx);
    };
    steps.tray = [raw = app_.get(), dir = s_.data_dir](commands::AppContext& ctx) {
      tray::init(ctx, desktop::make_tray_icon(*raw, ctx, dir / "icons"), [](std::function<void()> task) {
        // On the main thread the task runs at once, so its effect is there when the call returns;
        // from another thread it is queued for the loop.
        if (host::on_main_thread()) task();
        else host::post_to_main(std::move(task));
      });
    };
    return steps;
  }

  Status serve() override { return {}; }
  int run() override { return app_->run(); }
  void quit(int code) override { app_->exit(code); }

  std::string reopen() override {
    // Posted rather than called directly, so this can be used from any thread. It returns before
    // the window has been brought back.
    host::post_to_main([this] { app_->reopen(); });
    return {};
  }

  void close() override {}
  bool restart_requested() const override { return app_->restart_requested(); }

 private:
  // Closing "main" hides it only while close-to-tray is on and a tray icon is
  // there to bring it back; with no tray shown it quits, so the app never
  // vanishes with nothing left to reopen it by.
  bool keep_on_close(std::string_view label) {
    // Windows other than "main" are not kept and close in the usual way.
    if (label != "main") return false;
    auto* state = s_.app_ctx.state<commands::AppState>();
    // Once quitting has begun the close must go through; hiding the window here would hold up the
    // exit.
    if (state && *state->quitting) return false;
    if (state && *state->close_to_tray && app_->tray_shown()) {
      (void)app_->hide(label);
      tray::notify_first_hide(s_.app_ctx);
      return true;
    }
    // Also reached when there is no AppState. True is still returned because the exit now takes
    // care of the window.
    app_->exit(0);
    return true;
  }

  // Declared before `app_` so that it is destroyed after it: the App's callbacks use `s_` and must
  // not outlive it.
  Startup s_;
  std::unique_ptr<desktop::App> app_;
};

}  // namespace

// Hands out the window only after create() has succeeded; on failure the half-built object is
// destroyed and the caller gets the error.
Result<std::unique_ptr<Frontend>> make_window(Startup startup) {
  auto window = std::make_unique<Window>(std::move(startup));
  TRY_VOID(window->create());
  return std::unique_ptr<Frontend>(std::move(window));
}

}  // namespace frontend
