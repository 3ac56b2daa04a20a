// The pages' kept storage file: bounded on read as on write, and never read
// through a link or from anything but a regular file.
#include "host/page_storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "core/files.hpp"
#include "core/log.hpp"

namespace host {
namespace {

// Serialises access within this process. The _unlocked functions expect the caller to hold it,
// since locking again inside them would deadlock.
std::mutex storage_m;

// A planted file is kept for whoever wants to look at it, out of the way.
void set_aside(const std::filesystem::path& path, const std::string& why) {
  // rename acts on the name itself, so a link is moved and its target stays untouched. An earlier
  // set-aside file of the same name is replaced.
  auto aside = path;
  aside += ".set-aside";
  if (std::rename(path.c_str(), aside.c_str()) != 0) {
    core::log::line("sonvel: ", "page storage " + why + "; cannot set it aside: " + std::strerror(errno));
    return;
  }
  core::log::line("sonvel: ", "page storage " + why + "; set aside as " + aside.filename().string());
}

core::Json read_unlocked(const std::filesystem::path& path) {
  // O_NOFOLLOW makes a link in the last path component fail with ELOOP, and O_NONBLOCK lets the
  // open of a FIFO without a writer return at once instead of hanging. A file that does not exist
  // yet also ends here and reads as an empty object, without a log line.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) set_aside(path, "is a link");
    return core::Json::object();
  }
  struct stat st {};
  // Asks the open descriptor, not the path, so the file checked is the file read even if the name
  // is swapped in between.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    set_aside(path, "is not a regular file");
    return core::Json::object();
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxPageStorage) {
    ::close(fd);
    set_aside(path, "is over 8 MB");
    return core::Json::object();
  }
  // Read at most one byte past the bound: a file that grows meanwhile is
  // still not read whole.
  std::string text;
  char buf[65536];
  while (text.size() <= kMaxPageStorage) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Catches a file that passed the size check above and grew during the read.
  if (text.size() > kMaxPageStorage) {
    set_aside(path, "is over 8 MB");
    return core::Json::object();
  }
  auto parsed = core::json::parse(text);
  core::Json items = core::Json::object();
  // Text that does not parse, or is not an object, counts as empty storage; the file stays in
  // place until the next write.
  if (!parsed || !parsed->is_object()) return items;
  for (auto& [key, value] : parsed->items())
    if (value.is_string()) items[key] = value;
  return items;
}

Status write_unlocked(const std::filesystem::path& path, const core::Json& items) {
  // Invalid UTF-8 is replaced rather than thrown on. The bound below applies to this serialised
  // text, so quotes, keys and escapes count towards it.
  auto text = items.dump(-1, ' ', false, core::Json::error_handler_t::replace);
  if (text.size() > kMaxPageStorage) return core::fail("page storage: more than 8 MB");
  if (auto written = core::write_file_whole(path, text); !written) return core::fail("page storage: " + written.error());
  return {};
}

}  // namespace

core::Json read_page_storage(const std::filesystem::path& path) {
  std::lock_guard lock(storage_m);
  return read_unlocked(path);
}

Status write_page_storage(const std::filesystem::path& path, const core::Json& items) {
  if (!items.is_object()) return core::fail("page storage: items must be an object");
  for (auto& [key, value] : items.items())
    if (!value.is_string()) return core::fail("page storage: the value of " + key + " is not text");
  std::lock_guard lock(storage_m);
  return write_unlocked(path, items);
}

Status update_page_storage(const std::filesystem::path& path, const core::Json& changes) {
  if (!changes.is_object()) return core::fail("page storage: changes must be an object");
  for (auto& [key, value] : changes.items())
    if (!value.is_string() && !value.is_null())
      return core::fail("page storage: the value of " + key + " is neither text nor null");
  std::lock_guard lock(storage_m);
  // Read, merge and write happen under one lock, so two concurrent updates cannot drop each
  // other's keys. Stored a=1, b=2 with changes b=null, c=3 gives a=1, c=3.
  auto items = read_unlocked(path);
  for (auto& [key, value] : changes.items()) {
    if (value.is_null()) {
      items.erase(key);
    } else {
      items[key] = value;
    }
  }
  return write_unlocked(path, items);
}

}  // namespace host
