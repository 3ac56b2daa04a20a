// The one dispatcher for the application's own commands. A host (window
// layer, browser host, sonvel-ipc) hands it a command name and the JSON
// arguments; it answers through the reply exactly once: synchronous commands
// before dispatch() returns, on the calling thread; asynchronous ones later,
// from a worker thread. Names it does not own are left to the host, which
// answers not_found(name).
//
//   shell::Dispatcher dispatcher(app);
//   commands::register_meeting_commands(dispatcher.table());
//   dispatcher.dispatch("get_meeting", args, [](shell::Answer a) { ... });
//
// Register every command before the first dispatch; the table is not locked.
// A handler that throws answers an error text and leaves a crash-log line;
// the process goes on.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/app_context.hpp"
#include "commands/registry.hpp"
#include "core/json.hpp"
#include "core/thread_pool.hpp"

namespace shell {

using Answer = commands::Answer;
using Reply = std::function<void(Answer)>;

class Dispatcher {
 public:
  // Async commands start on `workers` threads; more are added while all are busy.
  explicit Dispatcher(commands::AppContext& app, std::size_t workers = 4);
  ~Dispatcher();

  commands::CommandTable& table() { return table_; }
  const commands::CommandTable& table() const { return table_; }

  // False: not an own command (no reply is made).
  bool dispatch(std::string_view name, const Json& args, Reply reply);
  // The same from the arguments' JSON text, which lets a field given twice
  // inside an argument be reported as that argument's error.
  bool dispatch_text(std::string_view name, std::string_view args_text, Reply reply);

  // A call whose payload was raw bytes, not a JSON object: its first JSON
  // argument answers the bytes-payload error (a command without arguments runs).
  bool dispatch_bytes(std::string_view name, Reply reply);

  // Blocking forms; a foreign name answers the not-found error.
  Answer call(std::string_view name, const Json& args);
  Answer call_text(std::string_view name, std::string_view args_text);

  // Reads the arguments as dispatch_text would and decodes them for the
  // command, without looking up states or running it: the argument error, or
  // null when they would be accepted.
  Answer decode_text(std::string_view name, std::string_view args_text);

  static std::string not_found(std::string_view name);

  // Waits for running asynchronous commands and stops the workers.
  void shutdown();

 private:
  using Duplicates = std::map<std::string, std::string, std::less<>>;
  void run(const commands::Entry& entry, Json args, Duplicates duplicates, bool bytes_payload,
           Reply reply);

  commands::AppContext& app_;
  commands::CommandTable table_;
  std::unique_ptr<core::ThreadPool> pool_;
};

}  // namespace shell
