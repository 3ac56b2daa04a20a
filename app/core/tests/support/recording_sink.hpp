// An EventSink that records every event, for tests. Thread-safe; tests may
// also wait for a number of events or react to each one.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/events.hpp"

namespace test_support {

class RecordingSink final : public core::EventSink {
 public:
  struct Event {
    std::string label;  // empty: to every window
    std::string name;
    Json payload;
  };

  // Runs on the emitting thread after the event is stored.
  std::function<void(const Event&)> on_event;

  void emit(std::string_view event, const Json& payload) override { add({"", std::string(event), payload}); }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    add({std::string(label), std::string(event), payload});
  }

  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<Event> named(std::string_view name) {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  bool wait_for_count(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
  }

 private:
  void add(Event event) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(event);
    }
    changed_.notify_all();
    if (on_event) on_event(event);
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace test_support
