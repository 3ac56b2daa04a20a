// The "host:" operations of the browser host, answered the browser's way:
// windows belong to the browser, there are no system notifications, no
// updater, no file manager; the program itself can still exit or restart.
// The pages keep their preferences and drafts here, in the data folder, not
// in the origin's storage ("page_storage_get", "_set" for the whole copy,
// "_update" key by key).
//
//   o.host_op = browser_host::host_ops({.version = "1.2.3", .events = server, .exit = ...});
//
// Threads: operations run on the server's worker threads; `exit` must only
// post to the main loop.
#pragma once
#include <filesystem>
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
  // Where the copy of the page's local storage is kept; empty: nowhere.
  std::filesystem::path page_storage;
};

[[nodiscard]] HostOp host_ops(HostOpsTarget target);

}  // namespace browser_host
