// The application handle that commands and background code receive: the
// managed states (one instance per type, looked up by type), the event sink
// and the hooks the desktop layer fills in. The setup sequence builds it once;
// it lives until the process ends. Any thread may use it.
//
// Shutdown order: the managed states go first, in the reverse of their
// registration (so AppState, registered first, goes last), while the event
// sink and the main-thread poster still exist; a state's destructor may
// still send an event. The program's own exit path stops the recorder and
// the other long-lived work before that (commands::shutdown_recording).
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/events.hpp"
#include "core/result.hpp"

namespace commands {

// One instance per type for the life of the process; a second registration
// of a type keeps the first instance. Destroyed in the reverse of the order
// of registration: a later state may use an earlier one while it ends.
class ManagedStates {
 public:
  ManagedStates() = default;
  ManagedStates(const ManagedStates&) = delete;
  ManagedStates& operator=(const ManagedStates&) = delete;
  ~ManagedStates() { clear(); }

  template <class S>
  bool manage(std::shared_ptr<S> state) {
    std::lock_guard<std::mutex> held(mutex_);
    const std::type_index type(typeid(S));
    auto [it, added] = states_.emplace(type, state);
    if (added) order_.emplace_back(type, std::move(state));
    return added;
  }

  // Drops every state, the last registered first. The lock is not held
  // while a state ends, so its destructor may still look up the states
  // registered before it (those after it answer null).
  void clear() {
    for (;;) {
      std::shared_ptr<void> last;
      {
        std::lock_guard<std::mutex> held(mutex_);
        if (order_.empty()) return;
        states_.erase(order_.back().first);
        last = std::move(order_.back().second);
        order_.pop_back();
      }
      last.reset();
    }
  }

  // Null when the type was never registered.
  template <class S>
  S* get() const {
    std::lock_guard<std::mutex> held(mutex_);
    auto it = states_.find(std::type_index(typeid(S)));
    return it == states_.end() ? nullptr : static_cast<S*>(it->second.get());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  // Registration order; owns the states together with states_.
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> order_;
};

class AppContext {
 public:
  AppContext() : events_(std::make_shared<core::NullEventSink>()) {}
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;
  // The states end before the sink, the poster and the data folder.
  ~AppContext() { states_.clear(); }

  ManagedStates& states() { return states_; }
  const ManagedStates& states() const { return states_; }

  template <class S>
  bool manage(std::shared_ptr<S> state) { return states_.manage(std::move(state)); }
  template <class S>
  S* state() const { return states_.get<S>(); }

  // The sink is replaced once when a host (window layer, browser host) attaches.
  core::EventSink& events() const {
    std::lock_guard<std::mutex> held(mutex_);
    return *events_;
  }
  void set_events(std::shared_ptr<core::EventSink> sink) {
    std::lock_guard<std::mutex> held(mutex_);
    events_ = std::move(sink);
  }

  // Runs work on the main thread and waits for it. Without a desktop layer
  // (tests, sonvel-ipc) the calling thread is the main thread, so the work
  // runs inline.
  [[nodiscard]] Status run_on_main(const std::function<void()>& work) {
    std::function<Status(const std::function<void()>&)> poster;
    {
      std::lock_guard<std::mutex> held(mutex_);
      poster = main_poster_;
    }
    if (!poster) {
      work();
      return {};
    }
    return poster(work);
  }
  void set_main_poster(std::function<Status(const std::function<void()>&)> poster) {
    std::lock_guard<std::mutex> held(mutex_);
    main_poster_ = std::move(poster);
  }

  // The application data folder resolved at setup.
  const std::filesystem::path& data_dir() const { return data_dir_; }
  void set_data_dir(std::filesystem::path dir) { data_dir_ = std::move(dir); }

 private:
  ManagedStates states_;
  mutable std::mutex mutex_;
  std::shared_ptr<core::EventSink> events_;
  std::function<Status(const std::function<void()>&)> main_poster_;
  std::filesystem::path data_dir_;
};

}  // namespace commands
