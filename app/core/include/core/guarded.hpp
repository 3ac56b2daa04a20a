// Guarded<T>: a value behind a mutex that remembers when a holder left by an
// exception. Later lockers then get an error ("poisoned") instead of a value
// that may be half-updated; handlers map it to "db poisoned" / "state poisoned".
#pragma once
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "core/result.hpp"

namespace core {

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    T& get() { return owner_->value_; }

   private:
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Error text "poisoned" when an earlier holder unwound by an exception.
  [[nodiscard]] Result<Guard> lock() {
    std::unique_lock<std::mutex> held(mutex_);
    if (poisoned_) return fail("poisoned");
    return Guard(this, std::move(held));
  }

  // Like lock(), but nullopt at once while another thread holds the lock.
  std::optional<Result<Guard>> try_lock() {
    std::unique_lock<std::mutex> held(mutex_, std::try_to_lock);
    if (!held.owns_lock()) return std::nullopt;
    if (poisoned_) return Result<Guard>(fail("poisoned"));
    return Result<Guard>(Guard(this, std::move(held)));
  }

  bool is_poisoned() const { return poisoned_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace core
