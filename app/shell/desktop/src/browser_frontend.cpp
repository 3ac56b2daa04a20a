// The browser host: a plain task loop on the main thread, the pages served
// on 127.0.0.1, and its address printed for the user (and for a second start).
#include <cstdio>
#include <mutex>

#include "browser_host/host_ops.hpp"
#include "browser_host/server.hpp"
#include "config/app_config.hpp"
#include "desktop/picker_commands.hpp"
#include "frontend.hpp"
#include "shell/crash.hpp"
#include "host/main_thread.hpp"

namespace frontend {
namespace {

class BrowserHost final : public Frontend {
 public:
  explicit BrowserHost(Startup startup) : s_(std::move(startup)) {
    host::install_main_loop([this](host::Task t) { loop_.post(std::move(t)); });
  }
  ~BrowserHost() override { host::install_main_loop(nullptr); }

  Status open() override {
    desktop::register_picker_commands(s_.dispatcher.table(),
                                      desktop::no_dialogs("file dialogs are not available in the browser host"));
    return {};
  }

  Status serve() override {
    browser_host::Options o;
    o.port = s_.port;
    o.assets = embedded_pages();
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
    });
    // Requests arrive on the server's own threads, so an update may block here.
    o.host_op = [this, page_ops](std::string_view name, const Json& args) {
      if (auto answer = update_op(name, s_.app_ctx.events())) return *answer;
      return page_ops(name, args);
    };
    auto started = browser_host::Server::start(std::move(o));
    // A port in use is the user's to fix: said plainly by the caller, no crash log.
    if (!started && started.error().kind == browser_host::StartError::Kind::kPortInUse)
      return core::fail(started.error().text);
    if (!started) crash::fatal(started.error().text);
    server_ = std::move(*started);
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
