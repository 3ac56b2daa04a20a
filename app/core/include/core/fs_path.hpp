// Folder containment, the one check behind every "stays inside its folder" rule.
#pragma once
#include <filesystem>

namespace core {

// `child` is `parent` or lies below it, compared component by component.
// Pass resolved (canonical) paths: ".." and symlinks are not looked at here.
inline bool is_within(const std::filesystem::path& child, const std::filesystem::path& parent) {
  auto c = child.begin();
  for (auto p = parent.begin(); p != parent.end(); ++p, ++c) {
    if (p->empty()) continue;  // trailing separator of the parent
    if (c == child.end() || *c != *p) return false;
  }
  return true;
}

}  // namespace core
