// Record identifiers and the storage clock.
#include "storage/ids.hpp"

#include <atomic>
#include <chrono>

namespace store {
namespace {

// Nanoseconds since the epoch; 0 when the clock reads before it.
std::uint64_t wall_nanos() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0;
}

std::atomic<std::uint64_t> last_issued{0};

// Takes the clock reading, or the last number plus one when the clock has not passed it, so
// numbers strictly increase within a process: after 100, a reading of 100 or 90 gives 101.
std::uint64_t next_id_number() {
  std::uint64_t now = wall_nanos();
  std::uint64_t previous = last_issued.load(std::memory_order_relaxed);
  std::uint64_t next;
  // A failed exchange loads the current value into `previous`, so the next round chooses against
  // what another thread just issued.
  do {
    next = now > previous ? now : previous + 1;
  } while (!last_issued.compare_exchange_weak(previous, next, std::memory_order_relaxed));
  return next;
}

}  // namespace

std::string gen_id(std::string_view prefix) {
  std::string id(prefix);
  id += '-';
  id += std::to_string(next_id_number());
  return id;
}

std::int64_t now_millis() {
  return static_cast<std::int64_t>(wall_nanos() / 1'000'000);
}

}  // namespace store
