// Local files that pages load (meeting images): only regular files whose real
// location lies inside one of the allowed folders.
#include "config/file_scope.hpp"
#include "core/fs_path.hpp"

#include <system_error>

namespace config {

namespace fs = std::filesystem;

Result<fs::path> check_local_file(std::string_view requested, std::span<const fs::path> roots) {
  if (requested.empty()) return core::fail("local file: empty path");
  // System calls end a path at the first NUL, so the rest of the text would be silently dropped.
  if (requested.find('\0') != std::string_view::npos) return core::fail("local file: invalid path");
  fs::path p{std::string(requested)};
  if (!p.is_absolute()) return core::fail("local file: path must be absolute");
  // Must run before canonical(), which would resolve ".." away; even a path that returns to an
  // allowed folder is refused.
  for (const auto& part : p) {
    if (part == "..") return core::fail("local file: path must not contain \"..\"");
  }
  std::error_code ec;
  // Follows every link and fails when the target does not exist. The resolved path is what gets
  // checked and returned, not the one requested.
  fs::path real = fs::canonical(p, ec);
  if (ec) return core::fail("local file: not found");
  if (!fs::is_regular_file(real, ec)) return core::fail("local file: not a file");
  if (inside_roots(real, roots)) return real;
  return core::fail("local file: outside the allowed folders");
}

bool inside_roots(const fs::path& real, std::span<const fs::path> roots) {
  for (const auto& root : roots) {
    // A relative root would depend on the current working directory.
    if (root.empty() || !root.is_absolute()) continue;
    std::error_code ec;
    fs::path real_root = fs::canonical(root, ec);
    // A root that cannot be resolved is skipped, so the others still count.
    if (ec) continue;
    if (core::is_within(real, real_root)) return true;
  }
  return false;
}

}  // namespace config
