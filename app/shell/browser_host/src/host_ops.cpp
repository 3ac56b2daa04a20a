// The browser host's "host:" operations as a table by name, like the
// command table; anything not in it gets the default browser answer.
#include "browser_host/host_ops.hpp"

#include <map>
#include <memory>

#include "host/page_storage.hpp"

namespace browser_host {
namespace {

using Op = host::Answer (*)(const HostOpsTarget& target, const Json& args);

// The sink is asked for at each call, since it exists only once the server runs; a missing
// callback and a null sink both give an error answer. With Server as the sink, success means the
// event was queued, not that a page has read it.
host::Answer emit(const HostOpsTarget& target, const Json& args) {
  auto request = host::parse_emit(args);
  if (!request) return host::error_answer(request.error());
  auto* sink = target.events ? target.events() : nullptr;
  if (!sink) return host::error_answer("emit failed: the event stream is not running yet");
  if (request->target.empty()) {
    sink->emit(request->event, request->payload);
  } else {
    sink->emit_to(request->target, request->event, request->payload);
  }
  return {true, nullptr};
}

host::Answer exit_with(const HostOpsTarget& target, const Json& args, bool restart) {
  auto given = args.find("code");
  // A missing code, or one that is no integer, such as "3" or 1.5, counts as 0.
  int code = given != args.end() && given->is_number_integer() ? given->get<int>() : 0;
  // This runs on the request's own thread, before the answer is sent. A callback that stopped the
  // server here would wait for the thread it is running on.
  if (target.exit) target.exit(code, restart);
  return {true, nullptr};
}

// {"items": {key: text, ...}}: the whole copy, or {} when none was kept.
host::Answer page_storage_get(const HostOpsTarget& target, const Json&) {
  if (target.page_storage.empty()) return {true, Json::object()};
  return {true, host::read_page_storage(target.page_storage)};
}

host::Answer from(const Status& status) {
  return status ? host::Answer{true, nullptr} : host::error_answer(status.error());
}

// A call without items is an error even when no storage path is set; with items but no path it
// succeeds and keeps nothing.
host::Answer page_storage_set(const HostOpsTarget& target, const Json& args) {
  auto items = args.find("items");
  if (items == args.end()) return host::error_answer("page storage: items must be an object");
  if (target.page_storage.empty()) return {true, nullptr};
  return from(host::write_page_storage(target.page_storage, *items));
}

host::Answer page_storage_update(const HostOpsTarget& target, const Json& args) {
  auto changes = args.find("changes");
  if (changes == args.end()) return host::error_answer("page storage: changes must be an object");
  if (target.page_storage.empty()) return {true, nullptr};
  return from(host::update_page_storage(target.page_storage, *changes));
}

// Built once, on the first call, which C++ makes safe between threads. Afterwards it is only read,
// so the worker threads need no lock, and the keys view string literals that outlive it.
const std::map<std::string_view, Op>& table() {
  static const std::map<std::string_view, Op> ops = {
      {"app_version", [](const HostOpsTarget& t, const Json&) { return host::Answer{true, t.version}; }},
      {"emit", emit},
      {"page_storage_get", page_storage_get},
      {"page_storage_set", page_storage_set},
      {"page_storage_update", page_storage_update},
      {"exit", [](const HostOpsTarget& t, const Json& args) { return exit_with(t, args, false); }},
      {"restart", [](const HostOpsTarget& t, const Json& args) { return exit_with(t, args, true); }},
      // The browser shows no system notifications for us: pages see "denied"
      // and expect no notice.
      {"notification_permission", [](const HostOpsTarget&, const Json&) { return host::Answer{true, "denied"}; }},
      {"notification_request", [](const HostOpsTarget&, const Json&) { return host::Answer{true, "denied"}; }},
      {"notify", [](const HostOpsTarget&, const Json&) { return host::Answer{true, nullptr}; }},
      {"update_install",
       [](const HostOpsTarget&, const Json&) { return host::error_answer("no update available"); }},
      // The pages offer no "show in folder" here; a page that asks anyway
      // learns where the file is.
      {"reveal",
       [](const HostOpsTarget&, const Json& args) {
         auto path = args.find("path");
         return host::error_answer("open the file manager yourself: the file is at " +
                                   (path != args.end() && path->is_string() ? path->get<std::string>() : std::string("?")));
       }},
      {"open_url",
       [](const HostOpsTarget&, const Json&) {
         return host::error_answer("the browser host cannot open links; open it in your browser");
       }},
  };
  return ops;
}

}  // namespace

HostOp host_ops(HostOpsTarget target) {
  // std::function may be copied; all copies share this one constant target.
  auto shared = std::make_shared<const HostOpsTarget>(std::move(target));
  return [shared](std::string_view name, const Json& args) -> host::Answer {
    // The check sees the full name, prefix included, and comes before the lookup, so a refused
    // name does not reach the default answer either.
    if (shared->page_may_call && !shared->page_may_call(name))
      return host::error_answer("host operation not allowed: " + std::string(name));
    auto& ops = table();
    // The keys carry no prefix: "host:exit" is looked up as "exit". The name must be at least as
    // long as the prefix, or substr throws; Server::call passes on only names that
    // host::is_host_op accepts.
    auto op = ops.find(name.substr(host::kHostPrefix.size()));
    // The default gets the uncut name because it tests for "host:window_".
    if (op == ops.end()) return default_host_op(name, args);
    return op->second(*shared, args);
  };
}

}  // namespace browser_host
