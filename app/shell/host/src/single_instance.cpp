// Single instance per data folder through an abstract Unix socket: nothing to
// clean up after a crash, since the kernel drops the name with the process.
#include "host/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/log.hpp"

namespace host {
namespace {

sockaddr_un address_for(const std::string& name, socklen_t& len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Abstract namespace: a leading NUL, then the name (not NUL-terminated).
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return addr;
}

bool ask_reopen(const std::string& name) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  socklen_t len;
  auto addr = address_for(name, len);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
    static constexpr char kMsg[] = "reopen\n";
    if (::send(fd, kMsg, sizeof kMsg - 1, MSG_NOSIGNAL) == sizeof kMsg - 1) {
      pollfd p{fd, POLLIN, 0};
      char buf[8];
      ok = ::poll(&p, 1, 5000) == 1 && ::recv(fd, buf, sizeof buf, 0) > 0;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::string instance_socket_name(const std::filesystem::path& data_dir) {
  std::error_code ec;
  auto absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(data_dir, ec), ec);
  std::string key = absolute.empty() ? data_dir.string() : absolute.string();
  uint64_t h = 1469598103934665603ull;  // FNV-1a: stable across builds
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "sonvel-%016llx", static_cast<unsigned long long>(h));
  return buf;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const std::filesystem::path& data_dir,
                                                              std::function<void()> on_reopen) {
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->on_reopen_ = std::move(on_reopen);
  const std::string name = instance_socket_name(data_dir);
  for (int attempt = 0; attempt < 20; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return core::fail(std::string("single instance socket: ") + std::strerror(errno));
    socklen_t len;
    auto addr = address_for(name, len);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd, 8) == 0) {
      self->fd_ = fd;
      if (::pipe2(self->stop_pipe_, O_CLOEXEC) != 0)
        return core::fail(std::string("single instance pipe: ") + std::strerror(errno));
      self->role_ = Role::kPrimary;
      self->listener_ = std::thread([raw = self.get()] { raw->serve(); });
      return self;
    }
    int err = errno;
    ::close(fd);
    if (err != EADDRINUSE) return core::fail(std::string("single instance socket: ") + std::strerror(err));
    if (ask_reopen(name)) {
      self->role_ = Role::kSecondary;
      return self;
    }
    // The owner is between bind and listen, or just exiting: try again.
    ::usleep(100 * 1000);
  }
  return core::fail("single instance socket: another Sonvel holds this data folder but does not answer");
}

void SingleInstance::serve() {
  pthread_setname_np(pthread_self(), "sonvel-instance");
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Abstract sockets have no file permissions: only our own user may ask.
    ucred cred{};
    socklen_t cl = sizeof cred;
    bool same_user = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &cl) == 0 && cred.uid == ::getuid();
    char buf[16] = {};
    pollfd p{client, POLLIN, 0};
    ssize_t n = (same_user && ::poll(&p, 1, 2000) == 1) ? ::recv(client, buf, sizeof buf - 1, 0) : -1;
    if (n > 0 && std::string_view(buf, static_cast<size_t>(n)).starts_with("reopen")) {
      if (on_reopen_) on_reopen_();
      ::send(client, "ok\n", 3, MSG_NOSIGNAL);
    }
    ::close(client);
  }
}

void SingleInstance::release() {
  if (listener_.joinable()) {
    char b = 1;
    [[maybe_unused]] auto n = ::write(stop_pipe_[1], &b, 1);
    listener_.join();
  }
  for (int* fd : {&fd_, &stop_pipe_[0], &stop_pipe_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

SingleInstance::~SingleInstance() { release(); }

}  // namespace host
