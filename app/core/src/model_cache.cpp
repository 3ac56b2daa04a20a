// The shared model folder: where it is, and adoption of older private model
// files into it by hard link or copy. The shared copy always wins; sources
// are never removed.
#include "core/model_cache.hpp"

#include "core/files.hpp"
#include "core/ownership.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <system_error>

namespace zelk_model_cache {
namespace fs = std::filesystem;

namespace {

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

std::string random_suffix() {
  std::random_device device;
  std::uniform_int_distribution<unsigned> digit(0, 15);
  std::string out;
  for (int i = 0; i < 12; ++i) out.push_back("0123456789abcdef"[digit(device)]);
  return out;
}

bool exists_any(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

std::string_view shared_identifier() {
#ifdef ZELK_SHARED_IDENTIFIER
  return ZELK_SHARED_IDENTIFIER;
#else
  return "app.zelk.shared";
#endif
}

Result<fs::path> shared_root() {
  fs::path dir;
  if (const char* override_dir = env("ZELK_SHARED_MODELS_DIR")) {
    dir = override_dir;
  } else {
    fs::path data;
    if (const char* xdg = env("XDG_DATA_HOME"); xdg && xdg[0] == '/') data = xdg;
    else if (const char* home = env("HOME")) data = fs::path(home) / ".local" / "share";
    else return core::fail("HOME not set");
    dir = data / shared_identifier() / "models";
  }
  // Models are input to code: the folders we make are the user's alone, and
  // a folder that others can write is not used at all.
  if (auto made = core::create_private_folders(dir); !made) return core::fail("shared model dir: " + made.error());
  if (auto checked = core::check_private_entry(dir, "the model folder"); !checked)
    return core::fail("shared model dir: " + checked.error());
  return dir;
}

bool is_adoptable(const fs::directory_entry& entry) {
  std::error_code ec;
  if (!entry.is_regular_file(ec) || ec) return false;  // follows a symbolic link
  const std::string name = entry.path().filename().string();
  if (name.empty() || !valid_utf8(name) || name.starts_with(".")) return false;
  return !name.ends_with(".part") && !name.ends_with(".tmp");
}

Status adopt_file(const fs::path& source, const fs::path& destination) {
  if (exists_any(destination)) return {};
  // AT_SYMLINK_FOLLOW: a link to a model file adopts the file, not the link.
  if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};

  const fs::path temp = destination.parent_path() / ("." + destination.filename().string() + "." + random_suffix() + ".tmp");
  std::error_code ec;
  fs::copy_file(source, temp, fs::copy_options::none, ec);
  if (ec) {
    fs::remove(temp, ec);
    return core::fail(ec.message());
  }
  const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  const int sync_errno = errno;
  if (fd >= 0) ::close(fd);
  if (!synced) {
    fs::remove(temp, ec);
    return core::fail(std::error_code(sync_errno, std::generic_category()).message());
  }
  // link() never replaces: a copy that another caller finished first wins.
  const int linked = ::link(temp.c_str(), destination.c_str());
  const int link_errno = errno;
  fs::remove(temp, ec);
  if (linked != 0 && link_errno != EEXIST) return core::fail(std::error_code(link_errno, std::generic_category()).message());
  return {};
}

Result<fs::path> shared_dir_adopting(const std::vector<fs::path>& older) {
  const fs::path shared = TRY(shared_root());
  for (const auto& folder : older) {
    std::error_code ec;
    if (fs::equivalent(folder, shared, ec) && !ec) continue;
    if (folder.lexically_normal() == shared.lexically_normal()) continue;
    fs::directory_iterator it(folder, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      if (!is_adoptable(*it)) continue;
      (void)adopt_file(it->path(), shared / it->path().filename());
    }
  }
  return shared;
}

}  // namespace zelk_model_cache
