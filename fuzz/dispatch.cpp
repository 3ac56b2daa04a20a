// A command name (first line) and its argument text (the rest) through the
// dispatcher's argument reading and every command's decoding. Handlers never
// run; an answer must always be made, and an accepted call must be one whose
// arguments are an object.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/app_context.hpp"
#include "core/json.hpp"
#include "shell/app_commands.hpp"
#include "shell/dispatcher.hpp"

namespace {
shell::Dispatcher& dispatcher() {
  static commands::AppContext app;
  static shell::Dispatcher* d = [] {
    auto* made = new shell::Dispatcher(app, 1);
    shell::register_own_commands(*made);
    return made;
  }();
  return *d;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto cut = input.find('\n');
  std::string_view name = input.substr(0, cut);
  std::string_view args = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  shell::Answer answer = dispatcher().decode_text(name, args);
  if (answer.ok && !answer.value.is_null()) std::abort();
  if (!answer.ok && !answer.value.is_string()) std::abort();
  // Error texts go back to the pages as JSON: they must serialise.
  (void)answer.value.dump(-1, ' ', false, Json::error_handler_t::strict);
  return 0;
}
