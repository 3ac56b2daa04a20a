// One running Sonvel per data folder. The first process holds an flock on
// "instance.lock" in the data folder and listens on "instance.sock" beside
// it; a later launch connects, asks it to show itself and prints its answer
// (the browser host's address). Both files live in the 0700 data folder, so
// no other local user can hold the name or read the answer; the client also
// checks that the listener runs as our own user.
//
// Threads: `on_reopen` runs on the listener's own thread; callers post any
// window work to their main loop and return the text the second start shows.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/result.hpp"

namespace host {

class SingleInstance {
 public:
  enum class Role { kPrimary, kSecondary };
  // Returns what the second start prints (may be empty).
  using OnReopen = std::function<std::string()>;

  // kPrimary: this process owns the folder and listens; kSecondary: another
  // process owns it, has been asked to reopen, and `answer()` holds its reply.
  [[nodiscard]] static Result<std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& data_dir,
                                                                     OnReopen on_reopen);
  ~SingleInstance();

  Role role() const { return role_; }
  const std::string& answer() const { return answer_; }
  // Closes the socket and the lock now (before an exec for a restart).
  void release();

 private:
  SingleInstance() = default;
  void serve();

  Role role_ = Role::kPrimary;
  int lock_fd_ = -1;
  int dir_fd_ = -1;
  int fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::string answer_;
  OnReopen on_reopen_;
  std::thread listener_;
};

}  // namespace host
