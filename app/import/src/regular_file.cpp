// Regular-file opening and whole reads for the importers.
#include "regular_file.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace import::detail {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

bool under_system_folder(const std::filesystem::path& real) {
  const std::string text = real.string();
  for (std::string_view root : {"/proc", "/sys", "/dev"})
    if (text == root || (text.starts_with(root) && text[root.size()] == '/')) return true;
  return false;
}

}  // namespace

Result<Fd> open_regular(const std::filesystem::path& path) {
  // What the kernel makes up (a process's environment, device nodes) is no
  // import, whichever link leads there: the link is resolved first, and the
  // opened file's file system is checked again.
  std::error_code ec;
  const auto real = std::filesystem::canonical(path, ec);
  if (!ec && under_system_folder(real)) return core::fail(std::string(kSystemFile));
  // O_NONBLOCK so that opening a FIFO does not wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return core::fail(std::string(std::strerror(errno)));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return core::fail(std::string(std::strerror(errno)));
  if (S_ISDIR(info.st_mode)) return core::fail(std::string(std::strerror(EISDIR)));
  if (!S_ISREG(info.st_mode)) return core::fail("not a regular file");
  struct statfs fs_info {};
  if (::fstatfs(fd.get(), &fs_info) == 0 &&
      (fs_info.f_type == PROC_SUPER_MAGIC || fs_info.f_type == SYSFS_MAGIC))
    return core::fail(std::string(kSystemFile));
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::string too_large(std::uint64_t limit) {
  return "file is larger than " + std::to_string(limit >> 20) + " MB";
}

Result<std::string> read_whole(const std::filesystem::path& path, std::uint64_t limit) {
  auto fd = TRY(open_regular(path));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return core::fail(std::string(std::strerror(errno)));
  if (static_cast<std::uint64_t>(info.st_size) > limit) return core::fail(too_large(limit));
  std::string out;
  out.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return core::fail(std::string(std::strerror(errno)));
    }
    if (got == 0) break;
    // The file may grow while it is read.
    if (out.size() + static_cast<std::size_t>(got) > limit) return core::fail(too_large(limit));
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

}  // namespace import::detail
