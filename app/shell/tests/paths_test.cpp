/*
 * Checks the order in which the data folder is looked up: SONVEL_DATA_DIR, then XDG_DATA_HOME,
 * then .local/share under HOME. The override is taken as it stands and created, while the other
 * two get the bundle id appended.
 */
#include "shell/paths.hpp"

#include <gtest/gtest.h>

#include "test_dir.hpp"

TEST(Paths, OverrideIsCreatedAndEmptyCountsAsUnset) {
  TestDir dir;
  auto wanted = dir.path() / "a" / "b";
  ::setenv("SONVEL_DATA_DIR", wanted.c_str(), 1);
  EXPECT_EQ(paths::app_data_dir().value(), wanted);
  EXPECT_TRUE(std::filesystem::is_directory(wanted));

  ::setenv("SONVEL_DATA_DIR", "", 1);
  EXPECT_EQ(paths::data_dir_override(), std::nullopt);
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(paths::app_data_dir().value(), dir.path() / paths::bundle_id());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / paths::bundle_id()));

  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", dir.path().c_str(), 1);
  EXPECT_EQ(paths::app_data_dir().value(), dir.path() / ".local/share" / paths::bundle_id());
  ::unsetenv("SONVEL_DATA_DIR");
}
