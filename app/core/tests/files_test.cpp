/*
 * Exercises the core file helpers against real temporary folders: replacing whole files, staging
 * them, creating private folders and writing beneath a root. Several tests first plant symbolic
 * links or loosen permissions, call a helper, then look both at the place that should have changed
 * and at the place a link pointed to. Contents are checked through read and permission bits
 * through mode_of, while with_open_umask makes sure that tight modes come from the helpers and not
 * from the environment.
 */
#include "core/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "test_dir.hpp"

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// lstat reports on a link itself instead of its target. The mask drops the file type bits but
// keeps the sticky bit, so a shared folder reads back as 01777.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Runs the body with umask 000, the worst a parent process can hand down.
template <class F>
void with_open_umask(F&& body) {
  // The umask belongs to the whole process, so it has to be put back for later tests. A failed
  // ASSERT inside the body only returns from the lambda, and the restore still runs.
  mode_t old = ::umask(0);
  body();
  ::umask(old);
}

}  // namespace

TEST(WholeFile, ReplacesContentAndLeavesNoTemporaryFile) {
  TestDir dir;
  auto target = dir.path() / "notes.md";
  ASSERT_TRUE(core::write_file_whole(target, "first"));
  ASSERT_TRUE(core::write_file_whole(target, "second"));
  EXPECT_EQ(read(target), "second");
  int entries = 0;
  // Each existing entry adds one, so a temporary file left beside the target would give 2.
  for (auto& e : fs::directory_iterator(dir.path())) entries += e.exists();
  EXPECT_EQ(entries, 1);
  // The parent folder is not created on demand: a missing one makes the write fail.
  EXPECT_FALSE(core::write_file_whole(dir.path() / "missing" / "x.md", "x"));
}

TEST(WholeFile, PlantedLinksNeverRedirectTheWrite) {
  TestDir dir, outside;
  auto victim = outside.path() / "victim";
  std::ofstream(victim) << "untouched";
  auto target = dir.path() / "summary.md";
  // Links at the target and at every name an earlier writer would have used.
  fs::create_symlink(victim, target);
  for (auto name : {"summary.md.tmp-" + std::to_string(::getpid()), ".sonvel-tmp-" + std::to_string(::getpid()) + "-0",
                    "summary.md.part-" + std::to_string(::getpid())})
    fs::create_symlink(victim, dir.path() / name);
  ASSERT_TRUE(core::write_file_whole(target, "new text"));
  // The link at the target must be replaced by a regular file. Writing through it would have
  // changed the victim instead.
  EXPECT_EQ(read(victim), "untouched");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(read(target), "new text");
}

TEST(WholeFile, StagedNamesAreUnpredictable) {
  TestDir dir;
  auto a = core::stage_file(dir.path() / "x", "a");
  auto b = core::stage_file(dir.path() / "x", "b");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // A staged file sits beside its target, which keeps both on one file system, as a rename into
  // place would need.
  EXPECT_EQ(a->parent_path(), dir.path());
  EXPECT_EQ(a->filename().string().find(std::to_string(::getpid())), std::string::npos);
  EXPECT_EQ(read(*b), "b");
}

TEST(WholeFile, FilesAndFoldersArePrivateEvenUnderAnOpenUmask) {
  TestDir dir;
  with_open_umask([&] {
    ASSERT_TRUE(core::create_private_folders(dir.path() / "a" / "b"));
    ASSERT_TRUE(core::create_folders_inside(dir.path() / "a", dir.path() / "a" / "c" / "d"));
    ASSERT_TRUE(core::write_file_whole(dir.path() / "a" / "b" / "f.md", "x"));
  });
  // With the umask at 000 nothing is masked off, so 0700 and 0600 must be asked for by the
  // helpers. The folders in between, such as a/c, count as much as the last one.
  for (auto rel : {"a", "a/b", "a/c", "a/c/d"}) EXPECT_EQ(mode_of(dir.path() / rel), 0700u) << rel;
  EXPECT_EQ(mode_of(dir.path() / "a" / "b" / "f.md"), 0600u);
}

TEST(WholeFile, FoldersLinkedOutOfTheirRootAreRefused) {
  TestDir root, outside;
  fs::create_directories(root.path() / "Project");
  fs::create_symlink(outside.path(), root.path() / "Project" / "Meeting");
  fs::create_symlink(outside.path(), root.path() / "Linked");
  // The cases are a link as the last step, a link on the way, a climb through the parent folder,
  // and a path that was never under the root.
  struct Case {
    fs::path folder;
  } cases[] = {{root.path() / "Project" / "Meeting"},
               {root.path() / "Linked" / "deeper"},
               {root.path() / ".." / "elsewhere"},
               {outside.path()}};
  for (auto& c : cases) {
    auto made = core::create_folders_inside(root.path(), c.folder);
    ASSERT_FALSE(made) << c.folder;
    // The wording is checked so that a refusal for some other cause, such as a missing folder,
    // does not pass as a containment check.
    EXPECT_NE(made.error().find(" leaves "), std::string::npos) << made.error();
  }
  EXPECT_TRUE(fs::is_empty(outside.path()));
  std::ofstream(root.path() / "file") << "x";
  // A regular file in the way is a different failure: the message names the step that could not be
  // a folder, not the full path asked for.
  auto on_file = core::create_folders_inside(root.path(), root.path() / "file" / "x");
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error(), "cannot create the folder " + (root.path() / "file").string() + ": Not a directory");
  EXPECT_TRUE(core::create_folders_inside(root.path(), root.path() / "Project" / "Other"));
}

TEST(WholeFile, ARootOthersCanWriteToIsTightenedWhenOursAndRefusedWhenNot) {
  TestDir dir;
  const fs::path ours = dir.path() / "ours";
  fs::create_directory(ours);
  ::chmod(ours.c_str(), 0777);
  ASSERT_TRUE(core::create_folders_inside(ours, ours / "Unfiled"));
  // From 0777 only the write bits of group and others are removed, which leaves 0755.
  EXPECT_EQ(mode_of(ours), 0755u);

  // Someone else's folder that we could write to: nothing is made there.
  const fs::path theirs = dir.path() / "theirs";
  fs::create_directory(theirs);
  ::chmod(theirs.c_str(), 01777);
  // The ownership change is tried only as root. Otherwise the test ends here as skipped, after the
  // half about our own folder has been checked.
  if (::geteuid() != 0 || ::chown(theirs.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs root to give a folder away";
  auto made = core::create_folders_inside(theirs, theirs / "Unfiled");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "the folder " + theirs.string() +
                              " can be changed by other users of this computer: choose a folder of your own");
  EXPECT_TRUE(fs::is_empty(theirs));
  // A refusal must not tighten the folder either: its mode stays as it was.
  EXPECT_EQ(mode_of(theirs), 01777u);
}

TEST(WholeFile, WritesBeneathARootNeverFollowALinkOnTheWay) {
  TestDir root, outside;
  fs::create_directories(root.path() / "Project" / "Meeting");
  fs::create_symlink(outside.path(), root.path() / "Project" / "Out");
  // Even a link that stays inside the root is not a step: it could be
  // swapped for one that does not between a check and the write.
  fs::create_symlink(root.path() / "Project" / "Meeting", root.path() / "Project" / "Alias");
  for (auto rel : {"Project/Out/images/x.png", "Project/Alias/x.png", "Project/Out/x.png"}) {
    auto written = core::write_file_beneath(root.path(), rel, "bytes");
    ASSERT_FALSE(written) << rel;
    EXPECT_NE(written.error().find(" leaves "), std::string::npos) << written.error();
  }
  EXPECT_TRUE(fs::is_empty(outside.path()));
  // This path would resolve to x.png inside the root, yet a parent step is refused all the same.
  EXPECT_FALSE(core::write_file_beneath(root.path(), "Project/../x.png", "bytes"));

  // Neither images nor images/a exists yet, so the write has to create both on its way.
  with_open_umask([&] { ASSERT_TRUE(core::write_file_beneath(root.path(), "Project/Meeting/images/a/x.png", "one")); });
  EXPECT_EQ(read(root.path() / "Project/Meeting/images/a/x.png"), "one");
  EXPECT_EQ(mode_of(root.path() / "Project/Meeting/images"), 0700u);
  EXPECT_EQ(mode_of(root.path() / "Project/Meeting/images/a/x.png"), 0600u);
  // A link planted at the name itself is replaced, not written through.
  std::ofstream(outside.path() / "victim") << "untouched";
  fs::create_symlink(outside.path() / "victim", root.path() / "Project/Meeting/images/a/y.png");
  ASSERT_TRUE(core::write_file_beneath(root.path(), "Project/Meeting/images/a/y.png", "two"));
  EXPECT_EQ(read(outside.path() / "victim"), "untouched");
  EXPECT_EQ(read(root.path() / "Project/Meeting/images/a/y.png"), "two");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root.path() / "Project/Meeting/images/a")) ++files;
  // Exactly x.png and y.png may remain.
  EXPECT_EQ(files, 2u) << "no temporary file is left";
}
