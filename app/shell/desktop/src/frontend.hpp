// The two faces of the `sonvel` program behind one start/stop order
// (main.cpp): the desktop window and the browser host. Each is made by its
// own file; the pieces both need sit here.
//
// Order: claim the data folder, open() (window or nothing yet), setup,
// serve(), run() until quit(), close(), then the dispatcher shuts down.
// Threads: quit() and reopen() may be called from any thread; the rest on
// the main thread.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commands/app_context.hpp"
#include "config/app_config.hpp"
#include "core/events.hpp"
#include "core/result.hpp"
#include "host/bridge.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup.hpp"

namespace frontend {

namespace fs = std::filesystem;
using core::Json;

struct Startup {
  const config::Identity& identity;
  const config::MainWindow& main_window;
  fs::path data_dir;
  int port = 0;  // browser host only; 0: any free port
  commands::AppContext& app_ctx;
  shell::Dispatcher& dispatcher;
};

class Frontend {
 public:
  virtual ~Frontend() = default;
  // Before setup: builds what the pages are shown in and registers the
  // commands that need it.
  [[nodiscard]] virtual Status open() = 0;
  // What this face adds to setup (the window: desktop notifications).
  virtual shell::SetupSteps setup_steps() { return {}; }
  // After setup: starts serving the pages.
  [[nodiscard]] virtual Status serve() = 0;
  // The main loop, until quit(); returns the exit code.
  virtual int run() = 0;
  virtual void quit(int code) = 0;
  // A second start asked for this one: show it; the returned text is what
  // the second start prints (the browser host's address), or empty.
  virtual std::string reopen() = 0;
  // Stops serving pages before the commands shut down.
  virtual void close() = 0;
  virtual bool restart_requested() const = 0;
};

[[nodiscard]] Result<std::unique_ptr<Frontend>> make_window(Startup startup);
[[nodiscard]] Result<std::unique_ptr<Frontend>> make_browser_host(Startup startup);

// --- shared pieces ----------------------------------------------------------

host::AssetLookup embedded_pages();
// The pages' Content-Security-Policy: network only to the build's own services.
std::string page_policy();
// Local files the pages may load: the data folder's captures and the save folder.
host::FileScope file_scope(commands::AppContext& app_ctx, const fs::path& data_dir);
// The dispatcher's answers in the hosts' form.
bool dispatch_to(shell::Dispatcher& dispatcher, std::string_view name, const Json& args, host::Reply reply);
// host:update_check and host:update_install (blocking: run them off the main
// thread); none for every other operation.
std::optional<host::Answer> update_op(std::string_view name, core::EventSink& events);
// Commands that must run on the main loop get there through host::run_on_main.
void use_main_loop_for_commands(commands::AppContext& app_ctx);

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

}  // namespace frontend
