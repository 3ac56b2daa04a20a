// Folder containment, the one check behind every "stays inside its folder" rule.
#pragma once
#include <filesystem>

namespace core {

// `child` is `parent` or lies below it, compared component by component.
// Pass resolved (canonical) paths: ".." and symlinks are not looked at here.
inline bool is_within(const std::filesystem::path& child, const std::filesystem::path& parent) {
  auto c = child.begin();
  for (const auto& part : parent) {
    if (part.empty()) continue;  // trailing separator of the parent
    if (c == child.end() || *c != part) return false;
    ++c;
  }
  return true;
}

// `child` lies below `parent` and is not `parent` itself.
inline bool is_below(const std::filesystem::path& child, const std::filesystem::path& parent) {
  return is_within(child, parent) && !is_within(parent, child);
}

}  // namespace core
