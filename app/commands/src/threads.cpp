// Detached threads with their start failure as a value.
#include "commands/threads.hpp"

#include <system_error>
#include <thread>

namespace commands {

Status spawn_detached(AppContext& app, std::function<void()> work) {
  if (auto* starter = app.state<ThreadStarter>(); starter && starter->start) {
    if (!starter->start(std::move(work))) return core::fail(std::string(kSpawnFailed));
    return {};
  }
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error&) {
    return core::fail(std::string(kSpawnFailed));
  }
  return {};
}

}  // namespace commands
