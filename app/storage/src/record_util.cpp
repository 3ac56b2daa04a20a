// File helpers for the record files of the store.
#include "record_util.hpp"
#include "core/fs_path.hpp"
#include "core/text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace store::rec {
namespace {

std::string system_error(int err) { return std::strerror(err); }

}  // namespace

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  auto text = std::move(buffer).str();
  if (!core::text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

Status create_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return core::fail(ec.message());
  return {};
}

Result<std::filesystem::path> write_temp_beside(const std::filesystem::path& target,
                                                std::string_view content) {
  static std::atomic<unsigned> counter{0};
  // A short name of its own: the target's name may already be at the file
  // system's length limit.
  auto temp = target.parent_path() /
              (".sonvel-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return core::fail(system_error(errno));
  std::size_t done = 0;
  while (done < content.size()) {
    auto n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return core::fail(system_error(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return core::fail(system_error(err));
  }
  return temp;
}

Status write_file_whole(const std::filesystem::path& path, std::string_view content) {
  auto temp = TRY(write_temp_beside(path, content));
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return core::fail(system_error(err));
  }
  return {};
}

std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& folder,
                                                    const std::filesystem::path& root,
                                                    std::string_view relative) {
  std::filesystem::path rel(relative);
  if (relative.empty() || rel.is_absolute() || rel.has_root_name()) return std::nullopt;
  for (const auto& part : rel)
    if (part == ".." || part == "." || part.empty()) return std::nullopt;
  auto joined = root / rel;
  std::error_code ec;
  auto real_folder = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return std::nullopt;
  auto real_file = std::filesystem::weakly_canonical(joined, ec);
  if (ec) return std::nullopt;
  if (!core::is_below(real_file, real_folder)) return std::nullopt;
  return joined;
}

}  // namespace store::rec
