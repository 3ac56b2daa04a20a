// Local files that pages load (meeting images): only regular files whose real
// location lies inside one of the allowed folders.
#include "config/file_scope.hpp"
#include "core/fs_path.hpp"

#include <system_error>

namespace config {

namespace fs = std::filesystem;

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<fs::path> check_local_file(std::string_view requested, std::span<const fs::path> roots) {
  if (requested.empty()) return core::fail("local file: empty path");
  if (requested.find('\0') != std::string_view::npos) return core::fail("local file: invalid path");
  fs::path p{std::string(requested)};
  if (!p.is_absolute()) return core::fail("local file: path must be absolute");
  for (const auto& part : p) {
    if (part == "..") return core::fail("local file: path must not contain \"..\"");
  }
  std::error_code ec;
  fs::path real = fs::canonical(p, ec);
  if (ec) return core::fail("local file: not found");
  if (!fs::is_regular_file(real, ec)) return core::fail("local file: not a file");
  if (inside_roots(real, roots)) return real;
  return core::fail("local file: outside the allowed folders");
}

bool inside_roots(const fs::path& real, std::span<const fs::path> roots) {
  for (const auto& root : roots) {
    if (root.empty() || !root.is_absolute()) continue;
    std::error_code ec;
    fs::path real_root = fs::canonical(root, ec);
    if (ec) continue;
    if (core::is_within(real, real_root)) return true;
  }
  return false;
}

Result<std::string> local_file_request_path(std::string_view target) {
  constexpr std::string_view kPrefix = "/__file/";
  if (!target.starts_with(kPrefix)) return core::fail("local file: no path given");
  std::string_view enc = target.substr(kPrefix.size() - 1);  // keeps the leading "/"
  if (auto cut = enc.find_first_of("?#"); cut != std::string_view::npos) enc = enc.substr(0, cut);
  std::string out;
  out.reserve(enc.size());
  for (size_t i = 0; i < enc.size(); ++i) {
    if (enc[i] != '%') {
      out.push_back(enc[i]);
      continue;
    }
    if (i + 2 >= enc.size()) return core::fail("local file: bad escape in path");
    int hi = hex(enc[i + 1]), lo = hex(enc[i + 2]);
    if (hi < 0 || lo < 0) return core::fail("local file: bad escape in path");
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return core::fail("local file: invalid path");
    out.push_back(c);
    i += 2;
  }
  return out;
}

}  // namespace config
