/*
 * Checks where helper programs are found: beside the executable first, then in libexec/sonvel
 * under the same prefix. A helper in libexec counts only if others cannot write to it or to the
 * folders leading to it. The second test builds a small install tree again for each case and
 * changes one thing in it.
 */
#include "shell/sidecar.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/ownership.hpp"
#include "core/process.hpp"
#include "test_dir.hpp"

TEST(Sidecar, LooksBesideTheExecutableThenInLibexecOnly) {
  // bundled_path only names the place and needs no file there, whereas resolve gives nothing until
  // the file exists.
  auto beside = sidecar::bundled_path("sonvel-test-helper");
  ASSERT_TRUE(beside);
  EXPECT_EQ(sidecar::resolve("sonvel-test-helper"), std::nullopt);
  std::ofstream(*beside) << "x";
  EXPECT_EQ(sidecar::resolve("sonvel-test-helper"), beside);
  std::filesystem::remove(*beside);

  EXPECT_EQ(core::process::helper_locations("/opt/sonvel/bin", "sonvel-llm"),
            (std::vector<std::filesystem::path>{"/opt/sonvel/bin/sonvel-llm", "/opt/sonvel/libexec/sonvel/sonvel-llm"}));
}

TEST(Sidecar, AnInstalledHelperCountsOnlyWhenNobodyElseCanChangeItsPath) {
  namespace fs = std::filesystem;
  TestDir dir;
  // If others can already change the temporary folder, even the untouched install would be
  // refused, so the cases would prove nothing.
  if (!core::path_is_trusted(dir.path())) GTEST_SKIP() << dir.path() << " can be changed by others";
  const fs::path prefix = dir.path() / "prefix";
  const fs::path bin = prefix / "bin";
  const fs::path libexec = prefix / "libexec" / "sonvel";
  const fs::path helper = libexec / "sonvel-detect";
  struct Case {
    const char* name;
    fs::path changed;  // gets `mode`
    fs::perms mode;
    bool found;
  };
  const Case cases[] = {
      {"private install", libexec, fs::perms(0755), true},
      {"world-writable libexec folder", libexec, fs::perms(0777), false},
      {"group-writable libexec folder", libexec, fs::perms(0775), false},
      {"world-writable prefix", prefix, fs::perms(0777), false},
      {"world-writable helper", helper, fs::perms(0757), false},
  };
  for (const auto& c : cases) {
    fs::remove_all(prefix);
    fs::create_directories(bin);
    fs::create_directories(libexec);
    // Modes are set explicitly because those of new folders depend on the umask.
    for (const auto& folder : {prefix, prefix / "libexec", libexec, bin}) fs::permissions(folder, fs::perms(0755));
    std::ofstream(helper) << "#!/bin/sh\ntouch planted\n";
    fs::permissions(helper, fs::perms(0755));
    // Applied last, so it is the only difference from an accepted install; 0775, for example, adds
    // just the group's write bit to 0755.
    fs::permissions(c.changed, c.mode);
    EXPECT_EQ(core::process::find_helper_from(bin, "sonvel-detect"),
              c.found ? std::optional<fs::path>(helper) : std::nullopt)
        << c.name;
  }

  // A libexec folder that is a link is refused even when the target is private.
  fs::remove_all(prefix);
  fs::create_directories(bin);
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directories(prefix / "libexec");
  // The helper is written through this link with an accepted mode, which leaves the link as the
  // reason for the refusal.
  fs::create_directory_symlink(dir.path() / "elsewhere", libexec);
  std::ofstream(helper) << "x";
  fs::permissions(helper, fs::perms(0755));
  EXPECT_EQ(core::process::find_helper_from(bin, "sonvel-detect"), std::nullopt);

  // A helper beside the program is still found first.
  std::ofstream(bin / "sonvel-detect") << "x";
  // The linked libexec folder is still there, but it does not matter once the first place has a
  // match.
  EXPECT_EQ(core::process::find_helper_from(bin, "sonvel-detect"), bin / "sonvel-detect");
}
