// The "host:" operations of the browser host, answered the browser's way:
// windows belong to the browser, there are no system notifications, no
// updater, no file manager; the program itself can still exit or restart.
//
//   o.host_op = browser_host::host_ops({.version = "1.2.3", .events = server, .exit = ...});
//
// Threads: operations run on the server's worker threads; `exit` must only
// post to the main loop.
#pragma once
#include <functional>
#include <string>

#include "browser_host/server.hpp"

namespace browser_host {

struct HostOpsTarget {
  std::string version;
  // Where "emit" sends events; set once the server runs (its own sink).
  std::function<core::EventSink*()> events;
  // "exit" and "restart": end the main loop with `code`.
  std::function<void(int code, bool restart)> exit;
  // Which operations the pages may call; empty: all of them.
  std::function<bool(std::string_view name)> page_may_call;
};

[[nodiscard]] HostOp host_ops(HostOpsTarget target);

}  // namespace browser_host
