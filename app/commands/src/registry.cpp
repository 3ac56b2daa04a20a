// The command table and the dispatch error texts that every command shares
// (argument errors, missing managed state).
#include "commands/registry.hpp"

#include "core/log.hpp"

namespace commands {

std::string arg_error(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string missing_state_error(std::string_view name, std::string_view command) {
  return "state not managed for field `" + std::string(name) + "` on command `" +
         std::string(command) + "`. You must call `.manage()` before using this command";
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

namespace detail {
const Json* lookup(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}
}  // namespace detail

const Entry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<const Entry*> CommandTable::entries() const {
  std::vector<const Entry*> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(&entry);
  return out;
}

void CommandTable::insert(Entry entry) {
  // One registration per command: a second one is a wiring mistake, and the
  // first (already tested) handler stays.
  if (entries_.contains(entry.name)) {
    core::log::line("dispatch: ", "command registered twice, keeping the first: " + entry.name);
    return;
  }
  std::string name = entry.name;
  entries_.emplace(std::move(name), std::move(entry));
}

}  // namespace commands
