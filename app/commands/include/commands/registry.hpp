// The command table: each own command is registered once, with its argument
// keys and kinds in decoding order, the states and handles it injects, and
// its handler. The dispatcher (shell/dispatcher.hpp) looks commands up here.
//
//   table.add("get_meeting",
//             [](std::string id, AppState& state) -> Result<store::FullMeeting> { ... },
//             arg<std::string>("id"), state<AppState>());
//   table.add_async("summarize", "summarize task failed: ", handler,
//                   app(), arg<std::string>("transcript"), ...);
//
// Parameters are produced in the order given; the first that fails answers
// its error and the handler does not run. A handler returns a value, a
// Result<T> (error text) or std::expected<T, Json> (error object); the value
// is written as JSON (records through their to_json(), void as null).
//
// Register a command only once its handler does the real work: the
// catalogue test checks every registered name and its argument keys against
// app/commands/catalogue.json.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "commands/app_context.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace commands {

struct Answer {
  bool ok;
  Json value;  // the result, or the error value (normally a JSON string)
};

enum class Mode { sync, async };

using Bytes = std::vector<std::uint8_t>;

// One call as the parameter producers see it.
struct Call {
  std::string_view command;
  const Json& args;
  AppContext& app;
  // Argument key -> a field given twice inside that argument's value.
  const std::map<std::string, std::string, std::less<>>* duplicates = nullptr;
  // The call carried raw bytes instead of a JSON object.
  bool bytes_payload = false;
};

std::string arg_error(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string missing_state_error(std::string_view name, std::string_view command);
std::string bytes_payload_reason(std::string_view command, std::string_view key);

// ---- argument kinds, as the catalogue names them ----

struct ArgInfo {
  std::string key;
  std::string kind;
  bool optional;
};

template <class T>
struct KindOf;

template <class T>
concept HasRecordName = requires { T::record_name; };
template <class T>
concept IsRecord = requires(const Json& j) {
  { T::from_json(j) } -> std::same_as<Result<T>>;
};

template <> struct KindOf<std::string> { static std::string name() { return "string"; } };
template <> struct KindOf<bool> { static std::string name() { return "bool"; } };
template <> struct KindOf<std::int64_t> { static std::string name() { return "i64"; } };
template <> struct KindOf<std::uint64_t> { static std::string name() { return "u64"; } };
template <> struct KindOf<std::uint32_t> { static std::string name() { return "u32"; } };
template <> struct KindOf<std::uint16_t> { static std::string name() { return "u16"; } };
template <> struct KindOf<double> { static std::string name() { return "f64"; } };
template <> struct KindOf<Json> { static std::string name() { return "json"; } };
template <> struct KindOf<Bytes> { static std::string name() { return "bytes"; } };
template <class T>
struct KindOf<std::vector<T>> {
  static std::string name() { return "list:" + KindOf<T>::name(); }
};
template <class T>
  requires IsRecord<T>
struct KindOf<T> {
  // Records without a record_name are checked by the "record:" prefix only.
  static std::string name() {
    if constexpr (HasRecordName<T>) return "record:" + std::string(T::record_name);
    else return "record:";
  }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using inner = T;
};

// ---- parameter producers ----

namespace detail {
const Json* lookup(const Json& args, std::string_view key);
}

// A JSON argument under its camelCase key. std::optional<T> accepts null
// and an absent key.
template <class T>
struct Arg {
  std::string key;

  [[nodiscard]] Result<T> produce(const Call& call) const {
    if (call.bytes_payload)
      return core::fail(arg_error(key, call.command, bytes_payload_reason(call.command, key)));
    if (call.duplicates) {
      auto dup = call.duplicates->find(key);
      if (dup != call.duplicates->end())
        return core::fail(arg_error(key, call.command, "duplicate field `" + dup->second + "`"));
    }
    const Json* value = detail::lookup(call.args, key);
    if (!value) {
      if constexpr (IsOptional<T>::value) return T{};
      else return core::fail(arg_error(key, call.command, missing_key_reason(call.command, key)));
    }
    auto decoded = core::json::decode<T>(*value);
    if (!decoded) return core::fail(arg_error(key, call.command, decoded.error()));
    return decoded;
  }

  ArgInfo info() const {
    if constexpr (IsOptional<T>::value)
      return {key, KindOf<typename IsOptional<T>::inner>::name(), true};
    else
      return {key, KindOf<T>::name(), false};
  }
};

template <class T>
Arg<T> arg(std::string key) {
  return Arg<T>{std::move(key)};
}

// An injected managed state; `name` is the parameter name that the
// missing-state error shows ("state", "streams", ...).
template <class S>
struct StateParam {
  std::string name;
  [[nodiscard]] Result<S*> produce(const Call& call) const {
    S* found = call.app.template state<S>();
    if (!found) return core::fail(missing_state_error(name, call.command));
    return found;
  }
};

template <class S>
StateParam<S> state(std::string name = "state") {
  return StateParam<S>{std::move(name)};
}

// The application handle; never fails.
struct AppParam {
  [[nodiscard]] Result<AppContext*> produce(const Call& call) const { return &call.app; }
};
inline AppParam app() { return {}; }

template <class P>
struct IsArg : std::false_type {};
template <class T>
struct IsArg<Arg<T>> : std::true_type {};

// ---- result encoding ----

template <class T>
Json to_answer_json(const T& value);

namespace detail {
template <class T>
struct IsExpected : std::false_type {};
template <class V, class E>
struct IsExpected<std::expected<V, E>> : std::true_type {};
template <class V>
struct IsExpected<Result<V>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};
}  // namespace detail

template <class T>
Json to_answer_json(const T& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    return nullptr;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                       std::is_arithmetic_v<T>) {
    return Json(value);
  } else if constexpr (IsOptional<T>::value) {
    if (!value) return nullptr;
    return to_answer_json(*value);
  } else if constexpr (detail::IsVector<T>::value) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(to_answer_json(item));
    return out;
  } else if constexpr (detail::IsPair<T>::value) {
    return Json::array({to_answer_json(value.first), to_answer_json(value.second)});
  } else {
    return value.to_json();
  }
}

template <class R>
Answer encode(R&& result) {
  using T = std::remove_cvref_t<R>;
  if constexpr (detail::IsExpected<T>::value) {
    if (!result) return Answer{false, Json(result.error())};
    if constexpr (std::is_void_v<typename T::value_type>) return Answer{true, nullptr};
    else return Answer{true, to_answer_json(*result)};
  } else {
    return Answer{true, to_answer_json(result)};
  }
}

namespace detail {
template <class V>
decltype(auto) pass(V& value) {
  if constexpr (std::is_pointer_v<V>) return *value;
  else return std::move(value);
}

template <std::size_t I, class Handler, class Specs, class Done>
Answer produce_and_run(const Call& call, const Handler& handler, const Specs& specs, Done&& done) {
  if constexpr (I == std::tuple_size_v<Specs>) {
    using R = decltype(std::apply([&](auto&... v) { return handler(pass(v)...); }, done));
    if constexpr (std::is_void_v<R>) {
      std::apply([&](auto&... v) { handler(pass(v)...); }, done);
      return Answer{true, nullptr};
    } else {
      return encode(std::apply([&](auto&... v) { return handler(pass(v)...); }, done));
    }
  } else {
    auto produced = std::get<I>(specs).produce(call);
    if (!produced) return Answer{false, Json(produced.error())};
    return produce_and_run<I + 1>(
        call, handler, specs,
        std::tuple_cat(std::move(done), std::make_tuple(std::move(*produced))));
  }
}
}  // namespace detail

// ---- the table ----

struct Entry {
  std::string name;
  Mode mode = Mode::sync;
  // Async only: put before the failure text when the work dies.
  std::string failure_prefix;
  std::vector<ArgInfo> args;
  std::function<Answer(const Call&)> run;
  // Decodes the JSON arguments only, in order, and answers the first error
  // (or null); no state is looked up and the handler does not run.
  std::function<Answer(const Call&)> decode;
};

class CommandTable {
 public:
  template <class Handler, class... Specs>
  void add(std::string name, Handler handler, Specs... specs) {
    insert(make_entry(std::move(name), Mode::sync, {}, std::move(handler), std::move(specs)...));
  }

  template <class Handler, class... Specs>
  void add_async(std::string name, std::string failure_prefix, Handler handler, Specs... specs) {
    insert(make_entry(std::move(name), Mode::async, std::move(failure_prefix), std::move(handler),
                      std::move(specs)...));
  }

  const Entry* find(std::string_view name) const;
  std::vector<const Entry*> entries() const;

 private:
  template <class Handler, class... Specs>
  static Entry make_entry(std::string name, Mode mode, std::string prefix, Handler handler,
                          Specs... specs) {
    Entry entry;
    entry.name = std::move(name);
    entry.mode = mode;
    entry.failure_prefix = std::move(prefix);
    [[maybe_unused]] auto collect = [&](const auto& spec) {
      if constexpr (IsArg<std::remove_cvref_t<decltype(spec)>>::value)
        entry.args.push_back(spec.info());
    };
    (collect(specs), ...);
    entry.decode = [specs = std::make_tuple(specs...)](const Call& call) {
      Answer out{true, nullptr};
      std::apply(
          [&](const auto&... spec) {
            (
                [&] {
                  if constexpr (IsArg<std::remove_cvref_t<decltype(spec)>>::value) {
                    if (!out.ok) return;
                    auto produced = spec.produce(call);
                    if (!produced) out = Answer{false, Json(produced.error())};
                  }
                }(),
                ...);
          },
          specs);
      return out;
    };
    entry.run = [handler = std::move(handler),
                 specs = std::make_tuple(std::move(specs)...)](const Call& call) {
      return detail::produce_and_run<0>(call, handler, specs, std::tuple<>{});
    };
    return entry;
  }

  void insert(Entry entry);

  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace commands
