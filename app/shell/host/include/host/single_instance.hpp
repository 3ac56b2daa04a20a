// One running Sonvel per data folder. The first process listens on an
// abstract Unix socket named after the data folder; a later launch connects,
// asks it to show its window and exits.
//
// Threads: `on_reopen` runs on the listener's own thread; callers post it to
// their main loop.
#pragma once
#include <atomic>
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

  // kPrimary: this process owns the folder and listens; kSecondary: another
  // process owns it and has been asked to reopen its window.
  [[nodiscard]] static Result<std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& data_dir,
                                                       std::function<void()> on_reopen);
  ~SingleInstance();

  Role role() const { return role_; }
  // Closes the socket now (before an exec for a restart).
  void release();

 private:
  SingleInstance() = default;
  void serve();

  Role role_ = Role::kPrimary;
  int fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::function<void()> on_reopen_;
  std::thread listener_;
};

// The socket name for a data folder (exposed for tests).
std::string instance_socket_name(const std::filesystem::path& data_dir);

}  // namespace host
