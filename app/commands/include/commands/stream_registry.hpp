// Running generations by id, so cancel_generate can stop one: the registry
// of the streaming module, managed as the state "streams".
#pragma once
#include "ai/streaming.hpp"

namespace commands {

using StreamRegistry = streaming::StreamRegistry;

}  // namespace commands
