// Whole-file writes: exclusive temporary file with a random name beside the
// target, synced, renamed over it. Folders are created private and checked
// against links that lead out of their root.
#include "core/files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/fs_path.hpp"
#include "core/log.hpp"

namespace core {
namespace fs = std::filesystem;

namespace {

// Replaces whole files by filling and syncing a temporary file and then renaming it over the
// target, so a reader finds either the old content or the new. Two routes share random_name and
// write_all: write_file_whole works by path through stage_file, while write_file_beneath walks
// down from a root by directory descriptors and refuses links on the way. Both remove the
// temporary file when a later step fails. create_folders_inside makes folders without writing
// files: it first deals with a root that others can write to, then compares each resolved folder
// with the resolved root.
std::string errno_text(int err) { return std::strerror(err); }

// 64 random bits: a name another local user cannot guess ahead of us.
Result<std::string> random_name() {
  unsigned char bytes[8];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    return fail("random name: " + errno_text(errno));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = ".sonvel-";
  for (unsigned char b : bytes) {
    // Two hex digits per byte, high half first: 0xA7 adds "a7". The finished name has 8 + 16 + 4 =
    // 28 characters, whatever the target is called.
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  return name + ".tmp";
}

// write() may take only part of the content, so done marks where the next call resumes: if 4096 of
// 10000 bytes were taken, 5904 remain. Empty content skips the loop but is still synced. The
// descriptor stays open and belongs to the caller.
Status write_all(int fd, std::string_view content) {
  std::size_t done = 0;
  while (done < content.size()) {
    auto n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text(errno));
    done += static_cast<std::size_t>(n);
  }
  // Synced before the caller renames, so the target's name is not moved onto data that has yet to
  // reach the disk.
  if (::fsync(fd) != 0) return fail(errno_text(errno));
  return {};
}

}  // namespace

// On success the caller owns the returned file and must rename or remove it. It lies in the
// target's own folder because rename() cannot cross file systems.
Result<fs::path> stage_file(const fs::path& target, std::string_view content) {
  fs::path temp;
  int fd = -1;
  // A short name of its own: the target's name may already be at the file
  // system's length limit.
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    temp = target.parent_path() / TRY(random_name());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
    // Only a name already taken is worth another draw; a missing folder or denied access would
    // fail the same way again.
    if (fd < 0 && errno != EEXIST) return fail("cannot write " + target.string() + ": " + errno_text(errno));
  }
  if (fd < 0) return fail("cannot write " + target.string() + ": no free temporary name");
  auto written = write_all(fd, content);
  // close() stands first so that it runs even after a failed write; its own error counts only when
  // there is no earlier one to report.
  if (::close(fd) != 0 && written) written = fail(errno_text(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return fail("cannot write " + target.string() + ": " + written.error());
  }
  return temp;
}

Status write_file_whole(const fs::path& target, std::string_view content) {
  auto temp = TRY(stage_file(target, content));
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // Saved first, because unlink() may overwrite errno.
    int err = errno;
    ::unlink(temp.c_str());
    return fail("cannot write " + target.string() + ": " + errno_text(err));
  }
  return {};
}

// Works from the top down: "/a/b" tries "/", "/a" and "/a/b", and folders that already exist keep
// their mode.
Status create_private_folders(const fs::path& folder) {
  fs::path current;
  for (const auto& part : folder) {
    current /= part;
    if (::mkdir(current.c_str(), kPrivateFolderMode) == 0 || errno == EEXIST) continue;
    return fail("cannot create the folder " + current.string() + ": " + errno_text(errno));
  }
  std::error_code ec;
  // EEXIST is also what mkdir() reports for a plain file of that name, so the last part still has
  // to prove to be a folder.
  if (!fs::is_directory(folder, ec)) return fail("cannot create the folder " + folder.string() + ": " + errno_text(ENOTDIR));
  return {};
}

namespace {

// Another user who can write to the root could swap a meeting folder for a
// link between our check and our write. Our own folder loses those write
// bits; someone else's is not used.
Status keep_root_private(const fs::path& root) {
  struct stat st{};
  if (::stat(root.c_str(), &st) != 0) return fail("cannot open the folder " + root.string() + ": " + errno_text(errno));
  const mode_t others_write = S_IWGRP | S_IWOTH;
  if ((st.st_mode & others_write) == 0) return {};
  // 07777 drops the file type bits and keeps the permissions: 0775 becomes 0755. Only the owner's
  // folder is changed; if chmod fails, the root is refused below.
  if (st.st_uid == ::geteuid() && ::chmod(root.c_str(), st.st_mode & 07777 & ~others_write) == 0) {
    log::line("[files] ", "took the write access of other users away from " + root.string());
    return {};
  }
  return fail("the folder " + root.string() +
              " can be changed by other users of this computer: choose a folder of your own");
}

// Owns one descriptor and closes it on every return path. A negative value means nothing is held,
// and copying is disabled because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

}  // namespace

// Each step is taken relative to the folder opened before it, so renaming or swapping a parent
// path meanwhile cannot redirect the write. rel must be relative and end in a file name: "a/b.txt"
// passes, while "a/" and "/a" give EINVAL.
Status write_file_beneath(const fs::path& root, const fs::path& rel, std::string_view content) {
  const fs::path target = root / rel;
  auto cannot = [&](int err) { return fail("cannot write " + target.string() + ": " + errno_text(err)); };
  if (rel.empty() || rel.is_absolute() || !rel.has_filename()) return cannot(EINVAL);
  // The root itself may be a link the user chose; below it nothing may be.
  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return cannot(errno);
  fs::path reached = root;
  for (const auto& part : rel.parent_path()) {
    if (part == ".") continue;
    reached /= part;
    if (part == "..") return fail(reached.string() + " leaves " + root.string());
    if (::mkdirat(dir.get(), part.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
      return fail("cannot create the folder " + reached.string() + ": " + errno_text(errno));
    int next = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      int err = errno;
      // The open error alone does not tell a link from a plain file, so the entry itself is
      // examined to pick the message. err was saved because fstatat() may change errno.
      struct stat st{};
      if (::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return fail(reached.string() + " leaves " + root.string());
      return fail("cannot open the folder " + reached.string() + ": " + errno_text(err));
    }
    dir.reset(next);
  }
  const std::string name = rel.filename().string();
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    temp = TRY(random_name());
    fd = ::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0 && errno != EEXIST) return cannot(errno);
  }
  if (fd < 0) return fail("cannot write " + target.string() + ": no free temporary name");
  auto written = write_all(fd, content);
  if (::close(fd) != 0 && written) written = fail(errno_text(errno));
  // Both names are resolved in the folder still held open, so the file lands where the temporary
  // one was written.
  if (written && ::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) written = fail(errno_text(errno));
  if (!written) {
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return fail("cannot write " + target.string() + ": " + written.error());
  }
  return {};
}

Status create_folders_inside(const fs::path& root, const fs::path& folder) {
  TRY_VOID(create_private_folders(root));
  TRY_VOID(keep_root_private(root));
  std::error_code ec;
  // Resolved only now because canonical() needs an existing path, and the root may have been
  // created just above.
  fs::path real_root = fs::canonical(root, ec);
  if (ec) return fail("cannot open the folder " + root.string() + ": " + ec.message());
  auto leaves = [&] { return fail(folder.string() + " leaves " + root.string()); };
  auto rel = folder.lexically_relative(root);
  // An empty result means no relative path exists. For root "/d/m", the folder "/d/x" gives "../x"
  // and is refused, while the root itself gives "." and creates nothing.
  if (rel.empty() || *rel.begin() == "..") return leaves();
  fs::path current = root;
  for (const auto& part : rel) {
    if (part == ".") continue;
    current /= part;
    if (::mkdir(current.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
      return fail("cannot create the folder " + current.string() + ": " + errno_text(errno));
    fs::path real = fs::canonical(current, ec);
    if (ec) return fail("cannot open the folder " + current.string() + ": " + ec.message());
    // Checked after every part, so the next mkdir() starts from a parent known to be inside. A
    // link that resolves within the root is accepted here.
    if (!is_within(real, real_root)) return leaves();
    if (!fs::is_directory(real, ec)) return fail("cannot create the folder " + current.string() + ": " + errno_text(ENOTDIR));
  }
  return {};
}

}  // namespace core
