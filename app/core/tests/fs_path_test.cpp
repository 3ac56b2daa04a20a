#include "core/fs_path.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(FsPath, ContainmentComparesWholeComponents) {
  struct Row {
    const char* child;
    const char* parent;
    bool within;
    bool below;
  };
  const std::vector<Row> rows = {
      {"/a/b/c", "/a/b", true, true},
      {"/a/b", "/a/b", true, false},
      {"/a/b", "/a/b/", true, false},    // trailing separator of the parent
      {"/a/b/", "/a/b", true, false},
      {"/a/b/c", "/a/b/", true, true},
      {"/a/bc", "/a/b", false, false},   // a sibling sharing a prefix
      {"/a", "/a/b", false, false},
      {"/x/b", "/a/b", false, false},
      {"/etc/shadow", "/", true, true},
      {"a/b", "/a", false, false},       // relative never lies in an absolute folder
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.child) + " in " + r.parent);
    EXPECT_EQ(core::is_within(r.child, r.parent), r.within);
    EXPECT_EQ(core::is_below(r.child, r.parent), r.below);
  }
}

}  // namespace
