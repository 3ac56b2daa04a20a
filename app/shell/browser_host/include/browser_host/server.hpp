// The browser host: the same pages, commands and events as the desktop
// window, served over HTTP on 127.0.0.1 for machines without a display and
// for end-to-end tests in a browser.
//
//   GET  /?token=T, /copilot.html, /dictation.html, /assets/...   pages
//   POST /ipc/<cmd>   body: JSON args -> {"ok":true,"value":v} | {"ok":false,"error":e}
//   GET  /events?token=T[&label=main]   server-sent events
//   GET  /__file/<path>   local files inside the file scope
//
// Every request needs the token (header X-Sonvel-Token, query "token", or
// the cookie set when a page was loaded with the token): else 401. A Host
// other than 127.0.0.1:<port> / localhost:<port>, or a foreign Origin: 403.
//
// Threads: handlers run on the server's worker threads; Dispatch is called
// there and its Reply may come from any thread. emit()/emit_to() may be
// called from any thread.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "core/events.hpp"
#include "core/result.hpp"
#include "host/bridge.hpp"

namespace browser_host {

using core::Json;

// Answers a "host:" operation (window, opener, exit...).
using HostOp = std::function<host::Answer(std::string_view name, const Json& args)>;

struct Options {
  int port = 0;       // 0: a free port chosen by the system
  std::string token;  // empty: a random one
  host::Dispatch dispatch;
  host::AssetLookup assets;
  host::FileScope file_scope;
  HostOp host_op;     // empty: window operations answer null, others an error
};

class Server final : public core::EventSink {
 public:
  [[nodiscard]] static Result<std::unique_ptr<Server>> start(Options options);
  ~Server() override;

  int port() const;
  const std::string& token() const;
  // "http://127.0.0.1:<port>/?token=<token>"
  std::string address() const;
  void stop();

  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The default answer of a "host:" operation in the browser: windows belong
// to the browser, so window operations succeed without doing anything.
host::Answer default_host_op(std::string_view name, const Json& args);

}  // namespace browser_host
