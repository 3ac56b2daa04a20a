// Running generations by id, so cancel_generate can stop one. Filled in by
// the generation commands.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "core/guarded.hpp"

namespace commands {

struct StreamRegistry {
  // Generation id -> its cancel flag.
  core::Guarded<std::map<std::string, std::shared_ptr<std::atomic<bool>>>> streams;
};

}  // namespace commands
