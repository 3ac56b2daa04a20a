// Dispatch of own commands: name lookup, sync commands on the calling thread,
// async ones on the worker pool, and the guard that turns an escaping
// exception into an error answer plus a crash-log line. Argument values are
// never logged.
#include "shell/dispatcher.hpp"

#include <expected>
#include <future>
#include <optional>
#include <set>
#include <vector>

#include "core/log.hpp"
#include "core/text.hpp"
#include "shell/crash.hpp"

namespace shell {
namespace {

struct ParsedArgs {
  Json value;
  std::map<std::string, std::string, std::less<>> duplicates;
};

// Like core::json::parse, but a key given twice inside an argument's value is
// remembered for that argument, whose decoding then fails with the record
// error. A key given twice at the top level fails the whole call: which of the
// two values was meant cannot be told.
Result<ParsedArgs> parse_args(std::string_view text) {
  ParsedArgs out;
  std::vector<std::set<std::string>> objects;
  bool top_is_object = false;
  bool started = false;
  std::string top_key;
  std::optional<std::string> top_duplicate;
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        if (!started) top_is_object = true;
        started = true;
        objects.emplace_back();
        break;
      case Json::parse_event_t::array_start:
        started = true;
        break;
      case Json::parse_event_t::object_end:
        if (!objects.empty()) objects.pop_back();
        break;
      case Json::parse_event_t::key: {
        auto key = parsed.get<std::string>();
        if (top_is_object && objects.size() == 1) {
          top_key = key;
          if (!objects.back().insert(key).second) top_duplicate = key;
        } else if (!objects.empty() && !objects.back().insert(key).second && top_is_object) {
          out.duplicates.emplace(top_key, key);
        }
        break;
      }
      default:
        started = true;
        break;
    }
    return true;
  };
  try {
    out.value = Json::parse(text.begin(), text.end(), callback);
  } catch (const Json::exception& e) {
    return core::fail(e.what());
  }
  if (top_duplicate) return core::fail("duplicate field `" + *top_duplicate + "`");
  return out;
}

std::string not_an_object(std::string_view command, const Json& args) {
  return "invalid JSON arguments for command `" + std::string(command) +
         "`: expected an object of named arguments, found " + args.type_name();
}

// The arguments of a text call, or the answer that refuses them.
std::expected<ParsedArgs, Answer> read_text_args(std::string_view command, std::string_view text) {
  auto parsed = parse_args(text.empty() ? std::string_view("{}") : text);
  if (!parsed)
    return std::unexpected(Answer{
        false, Json("invalid JSON arguments for command `" + std::string(command) +
                    "`: " + core::text::lossy_utf8(parsed.error()))});
  if (parsed->value.is_null()) parsed->value = Json::object();
  if (!parsed->value.is_object()) return std::unexpected(Answer{false, Json(not_an_object(command, parsed->value))});
  return std::move(*parsed);
}

}  // namespace

Dispatcher::Dispatcher(commands::AppContext& app, std::size_t workers)
    : app_(app), pool_(std::make_unique<core::ThreadPool>(workers, 64, "sonvel-async")) {}

Dispatcher::~Dispatcher() { shutdown(); }

void Dispatcher::shutdown() {
  if (pool_) pool_->stop();
}

// Answers are JSON text: a name or parser message carrying bytes that are
// not UTF-8 is repaired, not passed on to break the answer.
std::string Dispatcher::not_found(std::string_view name) {
  return "Command " + core::text::lossy_utf8(name) + " not found";
}

bool Dispatcher::dispatch(std::string_view name, const Json& args, Reply reply) {
  const commands::Entry* entry = table_.find(name);
  if (!entry) return false;
  run(*entry, args, {}, false, std::move(reply));
  return true;
}

bool Dispatcher::dispatch_bytes(std::string_view name, Reply reply) {
  const commands::Entry* entry = table_.find(name);
  if (!entry) return false;
  run(*entry, Json::object(), {}, true, std::move(reply));
  return true;
}

bool Dispatcher::dispatch_text(std::string_view name, std::string_view args_text, Reply reply) {
  const commands::Entry* entry = table_.find(name);
  if (!entry) return false;
  auto parsed = read_text_args(name, args_text);
  if (!parsed) {
    reply(std::move(parsed.error()));
    return true;
  }
  run(*entry, std::move(parsed->value), std::move(parsed->duplicates), false, std::move(reply));
  return true;
}

Answer Dispatcher::decode_text(std::string_view name, std::string_view args_text) {
  const commands::Entry* entry = table_.find(name);
  if (!entry) return Answer{false, Json(not_found(name))};
  auto parsed = read_text_args(name, args_text);
  if (!parsed) return std::move(parsed.error());
  commands::Call call{entry->name, parsed->value, app_, parsed->duplicates.empty() ? nullptr : &parsed->duplicates,
                      false};
  return entry->decode(call);
}

void Dispatcher::run(const commands::Entry& entry, Json args, Duplicates duplicates, bool bytes_payload,
                     Reply reply) {
  // Arguments travel as one object keyed by name; null stands for none, as
  // the hosts send it. Anything else (an array, a bare value) would read as
  // "no arguments" and run the command regardless.
  if (args.is_null()) args = Json::object();
  if (!bytes_payload && !args.is_object()) {
    reply(Answer{false, Json(not_an_object(entry.name, args))});
    return;
  }
  auto guarded = [this, &entry, bytes_payload](const Json& call_args, const Duplicates& dups) -> Answer {
    commands::Call call{entry.name, call_args, app_, dups.empty() ? nullptr : &dups, bytes_payload};
    try {
      return entry.run(call);
    } catch (...) {
      std::string message = crash::current_exception_message();
      crash::record("command " + entry.name + ": " + message);
      core::log::line("dispatch: ", "command " + entry.name + " failed unexpectedly");
      if (entry.mode == commands::Mode::async) return Answer{false, Json(entry.failure_prefix + message)};
      return Answer{false, Json("command " + entry.name + " failed unexpectedly: " + message)};
    }
  };

  if (entry.mode == commands::Mode::sync) {
    reply(guarded(args, duplicates));
    return;
  }
  auto job = [guarded, args = std::move(args), duplicates = std::move(duplicates), reply]() {
    reply(guarded(args, duplicates));
  };
  if (!pool_->submit(job)) reply(Answer{false, Json(entry.failure_prefix + "the application is shutting down")});
}

Answer Dispatcher::call(std::string_view name, const Json& args) {
  std::promise<Answer> answer;
  auto future = answer.get_future();
  if (!dispatch(name, args, [&answer](Answer a) { answer.set_value(std::move(a)); }))
    return Answer{false, Json(not_found(name))};
  return future.get();
}

Answer Dispatcher::call_text(std::string_view name, std::string_view args_text) {
  std::promise<Answer> answer;
  auto future = answer.get_future();
  if (!dispatch_text(name, args_text, [&answer](Answer a) { answer.set_value(std::move(a)); }))
    return Answer{false, Json(not_found(name))};
  return future.get();
}

}  // namespace shell
