// Single instance per data folder: an flock says who owns the folder (the
// kernel drops it with the process, so a crash leaves nothing stuck), and a
// Unix socket file beside it carries "reopen" and the owner's answer.
#include "host/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace host {
namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
constexpr size_t kMaxAnswer = 4096;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// The socket's path through the open folder: short enough for sun_path
// whatever the data folder's length, and immune to the folder being renamed.
Result<sockaddr_un> socket_address(int dir_fd) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + kSocketName;
  if (path.size() >= sizeof addr.sun_path) return core::fail("single instance socket: path too long");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// Reads up to the first newline within the time limit.
std::optional<std::string> read_line(int fd, int timeout_ms) {
  std::string text;
  char buf[512];
  while (text.size() < kMaxAnswer) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    text.append(buf, static_cast<size_t>(n));
    if (auto nl = text.find('\n'); nl != std::string::npos) return text.substr(0, nl);
  }
  return std::nullopt;
}

// Asks the owner to reopen; its answer line is "ok" or "ok <text>".
std::optional<std::string> ask_reopen(int dir_fd) {
  auto addr = socket_address(dir_fd);
  if (!addr) return std::nullopt;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) == 0 && same_user(fd) &&
      send_all(fd, "reopen\n")) {
    auto line = read_line(fd, 5000);
    if (line && (*line == "ok" || line->starts_with("ok "))) answer = line->size() > 3 ? line->substr(3) : "";
  }
  ::close(fd);
  return answer;
}

Status open_folder(const std::filesystem::path& data_dir, int& dir_fd) {
  std::error_code ec;
  if (!std::filesystem::exists(data_dir, ec)) {
    std::filesystem::create_directories(data_dir.parent_path(), ec);
    if (::mkdir(data_dir.c_str(), 0700) != 0 && errno != EEXIST)
      return core::fail(errno_text("cannot create the data folder " + data_dir.string()));
  }
  dir_fd = ::open(data_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return core::fail(errno_text("cannot open the data folder " + data_dir.string()));
  return {};
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const std::filesystem::path& data_dir,
                                                              OnReopen on_reopen) {
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->on_reopen_ = std::move(on_reopen);
  TRY_VOID(open_folder(data_dir, self->dir_fd_));
  self->lock_fd_ = ::openat(self->dir_fd_, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (self->lock_fd_ < 0) return core::fail(errno_text("cannot open " + (data_dir / kLockName).string()));
  auto addr = TRY(socket_address(self->dir_fd_));

  // The owner may hold the lock but not listen yet: ask again for a while.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (::flock(self->lock_fd_, LOCK_EX | LOCK_NB) == 0) {
      // Whatever is left at the socket's name (a crashed owner's file, or a
      // listener of someone else) is not ours to believe.
      ::unlinkat(self->dir_fd_, kSocketName, 0);
      self->fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (self->fd_ < 0) return core::fail(errno_text("single instance socket"));
      mode_t old = ::umask(077);
      bool bound = ::bind(self->fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::umask(old);
      if (!bound || ::listen(self->fd_, 8) != 0) return core::fail(errno_text("single instance socket"));
      if (::pipe2(self->stop_pipe_, O_CLOEXEC) != 0) return core::fail(errno_text("single instance pipe"));
      self->role_ = Role::kPrimary;
      self->listener_ = std::thread([raw = self.get()] { raw->serve(); });
      return self;
    }
    if (errno != EWOULDBLOCK) return core::fail(errno_text("cannot lock " + (data_dir / kLockName).string()));
    if (auto answer = ask_reopen(self->dir_fd_)) {
      self->role_ = Role::kSecondary;
      self->answer_ = std::move(*answer);
      self->release();
      return self;
    }
    ::usleep(100 * 1000);
  }
  return core::fail("another Sonvel holds the data folder " + data_dir.string() + " but does not answer");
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
    // The folder is private already; the uid check keeps the answer (it may
    // carry the browser host's token) ours even if its mode was loosened.
    if (same_user(client)) {
      auto line = read_line(client, 2000);
      if (line && *line == "reopen") {
        std::string text = on_reopen_ ? on_reopen_() : std::string();
        for (auto& c : text)
          if (c == '\n' || c == '\r') c = ' ';
        send_all(client, text.empty() ? "ok\n" : "ok " + text + "\n");
      }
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
  if (fd_ >= 0 && dir_fd_ >= 0) ::unlinkat(dir_fd_, kSocketName, 0);
  for (int* fd : {&fd_, &stop_pipe_[0], &stop_pipe_[1], &lock_fd_, &dir_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

SingleInstance::~SingleInstance() { release(); }

}  // namespace host
