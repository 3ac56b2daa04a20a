// stderr logging with component prefixes.
#include "core/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace core::log {

// Builds the complete line before locking, then writes and flushes it under one mutex, so lines
// from different threads do not mix.
void line(std::string_view prefix, std::string_view message) {
  static std::mutex mutex;
  std::string text;
  text.reserve(prefix.size() + message.size() + 1);
  text.append(prefix).append(message).push_back('\n');
  std::lock_guard<std::mutex> lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace core::log
