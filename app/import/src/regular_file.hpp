// Opening and reading files that the user picked: only regular files, so a
// folder or a named pipe called "talk.wav" fails at once instead of blocking.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace import::detail {

// An open descriptor, closed on scope exit.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }

 private:
  int fd_;
};

inline constexpr std::string_view kSystemFile = "files under /proc, /sys and /dev cannot be imported";

// Read-only, close-on-exec, never blocking on the open. Errors are the
// system's text ("No such file or directory", "Is a directory", ...), or
// kSystemFile when the path resolves into /proc, /sys or /dev.
[[nodiscard]] Result<Fd> open_regular(const std::filesystem::path& path);

// The whole file; more than `limit` bytes fails with "file is larger than N MB".
[[nodiscard]] Result<std::string> read_whole(const std::filesystem::path& path, std::uint64_t limit);

std::string too_large(std::uint64_t limit);

}  // namespace import::detail
