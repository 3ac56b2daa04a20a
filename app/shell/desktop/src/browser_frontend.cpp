// The browser host: a plain task loop on the main thread, the pages served
// on 127.0.0.1 (on the port of the last start when it is free, so the
// page's origin and what it stored stay the same), and its address printed
// for the user (and for a second start). The browser's own file chooser and
// downloads stand in for the native dialogs: files come and go through the
// transfer folder in the data folder.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "browser_host/host_ops.hpp"
#include "browser_host/server.hpp"
#include "commands/export_commands.hpp"
#include "config/app_config.hpp"
#include "desktop/picker_commands.hpp"
#include "frontend.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "host/launch_token.hpp"
#include "host/main_thread.hpp"
#include "shell/crash.hpp"

namespace frontend {
namespace {

// The page picks files with the browser's own chooser and sends them; these
// answer a page that asks the backend for a dialog anyway.
constexpr const char* kChooseInPage = "files are chosen with the browser's own file chooser here";

fs::path port_file(const fs::path& data_dir) { return data_dir / "browser-port"; }

int last_port(const fs::path& data_dir) {
  std::ifstream in(port_file(data_dir));
  std::string text;
  std::getline(in, text);
  int port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 1024 || port > 65535) return 0;
  return port;
}

// An export is written into a batch folder of its own in the transfer
// folder; the host hands it to the page as a download and removes it.
commands::SaveDialog save_into(fs::path transfer_dir) {
  return {[transfer_dir = std::move(transfer_dir)](const commands::SaveDialogRequest& request)
              -> Result<std::optional<std::string>> {
    auto batch = transfer_dir / host::random_token().substr(0, 32);
    if (::mkdir(batch.c_str(), 0700) != 0)
      return core::fail("export failed: cannot prepare the download: " + std::string(std::strerror(errno)));
    return std::optional<std::string>((batch / request.proposed_name).string());
  }};
}

class BrowserHost final : public Frontend {
 public:
  explicit BrowserHost(Startup startup) : s_(std::move(startup)) {
    host::install_main_loop([this](host::Task t) { loop_.post(std::move(t)); });
  }
  ~BrowserHost() override { host::install_main_loop(nullptr); }

  Status open() override {
    desktop::register_picker_commands(s_.dispatcher.table(), desktop::no_dialogs(kChooseInPage));
    s_.app_ctx.manage(std::make_shared<commands::SaveDialog>(save_into(transfer_dir())));
    return {};
  }

  Status serve() override {
    browser_host::Options o;
    o.assets = embedded_pages();
    o.content_security_policy = page_policy();
    o.transfer_dir = transfer_dir();
    o.file_scope = file_scope(s_.app_ctx, s_.data_dir);
    // Synchronous commands run on the main thread, one at a time, as in the window.
    o.dispatch = [this](std::string_view name, const Json& args, host::Reply reply) {
      return host::run_on_main([&] { return dispatch_to(s_.dispatcher, name, args, std::move(reply)); });
    };
    auto page_ops = browser_host::host_ops({
        .version = std::string(s_.identity.version),
        .events = [this]() -> core::EventSink* { return server_.get(); },
        .exit = [this](int code, bool restart) {
          restart_ = restart;
          quit(code);
        },
        .page_may_call = config::host_op_allowed,
        .page_storage = s_.data_dir / "page-storage.json",
    });
    // Requests arrive on the server's own threads, so an update may block here.
    o.host_op = [this, page_ops](std::string_view name, const Json& args) {
      if (auto answer = update_op(name, s_.app_ctx.events())) return *answer;
      return page_ops(name, args);
    };
    // A port given on the command line must be that port; otherwise the last
    // one when it is free, else any.
    o.port = s_.port ? s_.port : last_port(s_.data_dir);
    auto started = browser_host::Server::start(o);
    if (!started && started.error().kind == browser_host::StartError::Kind::kPortInUse && !s_.port && o.port) {
      core::log::line("sonvel: ", "the last port " + std::to_string(o.port) + " is in use; serving on another one");
      o.port = 0;
      started = browser_host::Server::start(std::move(o));
    }
    // A port in use is the user's to fix: said plainly by the caller, no crash log.
    if (!started && started.error().kind == browser_host::StartError::Kind::kPortInUse)
      return core::fail(started.error().text);
    if (!started) crash::fatal(started.error().text);
    server_ = std::move(*started);
    if (auto kept = core::write_file_whole(port_file(s_.data_dir), std::to_string(server_->port()) + "\n"); !kept)
      core::log::line("sonvel: ", "the port is not kept for the next start: " + kept.error());
    s_.app_ctx.set_events(std::make_shared<ForwardingSink>(server_.get()));
    {
      std::lock_guard lock(address_mutex_);
      address_ = server_->address();
    }
    std::printf("Sonvel browser host: %s\n", address_.c_str());
    std::fflush(stdout);
    return {};
  }

  int run() override { return loop_.run(); }
  void quit(int code) override {
    loop_.post([this, code] { loop_.quit(code); });
  }

  std::string reopen() override {
    std::lock_guard lock(address_mutex_);
    return address_;
  }

  void close() override {
    if (server_) server_->stop();
  }
  bool restart_requested() const override { return restart_; }

 private:
  fs::path transfer_dir() const { return s_.data_dir / "transfers"; }

  Startup s_;
  host::TaskLoop loop_;
  std::unique_ptr<browser_host::Server> server_;
  std::mutex address_mutex_;
  std::string address_;
  std::atomic<bool> restart_{false};
};

}  // namespace

Result<std::unique_ptr<Frontend>> make_browser_host(Startup startup) {
  return std::unique_ptr<Frontend>(std::make_unique<BrowserHost>(std::move(startup)));
}

}  // namespace frontend
