/*
 * Runs the file checks against a real folder tree built afresh for each test. The fixture makes
 * two allowed roots, data and home/Sonvel, next to folders that must stay out of reach, and plants
 * links that lead out of a root or from one root to the other. The tests then compare resolved
 * paths or exact error texts, and the tree is removed afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "config/file_scope.hpp"

namespace fs = std::filesystem;

class FileScope : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep runs in parallel from sharing a tree.
    base = fs::temp_directory_path() / ("sonvel-scope-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run may have left; create_symlink would throw on a link that
    // already exists.
    fs::remove_all(base);
    data = base / "data";
    save = base / "home" / "Sonvel";
    fs::create_directories(data / "meetings" / "m1");
    fs::create_directories(save / "m2");
    fs::create_directories(base / "home" / "private");
    // Shares the leading text "data" with a root, so comparing paths as plain strings would
    // wrongly let it in.
    fs::create_directories(base / "data2");
    touch(data / "meetings" / "m1" / "img.png");
    touch(save / "m2" / "shot.jpg");
    touch(base / "home" / "private" / "secret.txt");
    touch(base / "data2" / "other.png");
    fs::create_symlink(base / "home" / "private" / "secret.txt", save / "m2" / "escape.png");
    fs::create_symlink(base / "home" / "private", save / "linked-dir");
    // Crosses from one root into the other, which is allowed because the target is still inside a
    // root.
    fs::create_symlink(data / "meetings" / "m1" / "img.png", save / "m2" / "inside.png");
    roots = {data, save};
  }
  void TearDown() override { fs::remove_all(base); }
  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }

  fs::path base, data, save;
  std::vector<fs::path> roots;
};

TEST_F(FileScope, AllowsFilesInsideTheFolders) {
  for (const auto& p : {data / "meetings" / "m1" / "img.png", save / "m2" / "shot.jpg", save / "m2" / "inside.png"}) {
    auto r = config::check_local_file(p.string(), roots);
    ASSERT_TRUE(r) << p << ": " << r.error();
  }
  auto r = config::check_local_file((save / "m2" / "inside.png").string(), roots);
  // The result is the link's target, not the link. The expected path is resolved too, since the
  // temporary folder may itself sit behind a link.
  EXPECT_EQ(*r, fs::canonical(data / "meetings" / "m1" / "img.png"));
}

TEST_F(FileScope, RefusesEscapes) {
  struct Case { std::string path; std::string error; };
  // The exact text shows which check refused the path. The second case would end at an allowed
  // file, yet its ".." is refused before anything is resolved.
  const std::vector<Case> cases = {
      {(save / ".." / "private" / "secret.txt").string(), "local file: path must not contain \"..\""},
      {(save / "m2" / ".." / "m2" / "shot.jpg").string(), "local file: path must not contain \"..\""},
      {"meetings/m1/img.png", "local file: path must be absolute"},
      {"", "local file: empty path"},
      {(save / "m2" / "escape.png").string(), "local file: outside the allowed folders"},
      {(save / "linked-dir" / "secret.txt").string(), "local file: outside the allowed folders"},
      {(base / "home" / "private" / "secret.txt").string(), "local file: outside the allowed folders"},
      {(base / "data2" / "other.png").string(), "local file: outside the allowed folders"},
      {"/etc/passwd", "local file: outside the allowed folders"},
      {(data / "missing.png").string(), "local file: not found"},
      {(data / "meetings").string(), "local file: not a file"},
  };
  for (const auto& c : cases) {
    auto r = config::check_local_file(c.path, roots);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
}

TEST_F(FileScope, FoldersInsideTheRootsOnly) {
  // inside_roots expects a resolved path, so the links are followed here first.
  const auto inside = [&](const fs::path& p) { return config::inside_roots(fs::canonical(p), roots); };
  EXPECT_TRUE(inside(data / "meetings" / "m1"));
  EXPECT_TRUE(inside(save));
  EXPECT_FALSE(inside(save / "linked-dir"));  // resolves to home/private
  EXPECT_FALSE(inside(base / "home"));
  EXPECT_FALSE(inside(base / "data2"));
}

// The file exists and passes every earlier check, so the refusal comes from the empty list of
// roots.
TEST_F(FileScope, NoRootsAllowNothing) {
  auto r = config::check_local_file((data / "meetings" / "m1" / "img.png").string(), {});
  EXPECT_FALSE(r);
}
