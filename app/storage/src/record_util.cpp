// File helpers for the record files of the store.
#include "record_util.hpp"
#include "core/fs_path.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace store::rec {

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
