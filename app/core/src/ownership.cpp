// Ownership and write-permission checks on files, folders and whole paths.
#include "core/ownership.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace core {
namespace fs = std::filesystem;

namespace {

// Judges filesystem entries by owner and write bits, accepting root and the effective user as
// owners. check_private_entry examines one entry and words its refusal, while path_is_trusted
// walks an absolute path from the root down and answers yes or no.
bool owner_trusted(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

}  // namespace

Status check_private_entry(const fs::path& path, std::string_view what) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0)
    return fail("cannot read " + std::string(what) + " " + path.string() + ": " +
                std::error_code(errno, std::generic_category()).message());
  if (!owner_trusted(st.st_uid)) return fail("refused " + std::string(what) + " " + path.string() + ": it belongs to another user");
  if (st.st_mode & S_IWOTH)
    return fail("refused " + std::string(what) + " " + path.string() + ": it is writable by other users");
  return {};
}

bool path_is_trusted(const fs::path& path) {
  if (!path.is_absolute()) return false;
  fs::path current;
  for (const auto& part : path.lexically_normal()) {
    if (part.empty()) continue;
    current /= part;
    struct stat st{};
    // lstat looks at the link itself, so a symlink at any level ends the walk with false, as does
    // a missing component.
    if (::lstat(current.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
    if (!owner_trusted(st.st_uid)) return false;
    // A sticky folder with mode 1777 passes, because users there cannot rename or delete entries
    // that others own.
    const bool sticky_folder = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !sticky_folder) return false;
  }
  return true;
}

}  // namespace core
