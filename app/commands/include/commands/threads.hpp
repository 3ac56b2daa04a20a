// Short-lived detached threads for work a caller must not wait for (window
// toggles, background reactions to a recording start). A thread that cannot
// be started is an answer, not a crash: "failed to spawn thread".
//
// Tests register a ThreadStarter to make the start fail or run inline.
#pragma once
#include <functional>
#include <string_view>

#include "commands/app_context.hpp"
#include "core/result.hpp"

namespace commands {

inline constexpr std::string_view kSpawnFailed = "failed to spawn thread";

struct ThreadStarter {
  // False when no thread could be started.
  std::function<bool(std::function<void()>)> start;
};

[[nodiscard]] Status spawn_detached(AppContext& app, std::function<void()> work);

}  // namespace commands
