#include "shell/sidecar.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "test_dir.hpp"

TEST(Sidecar, PrefersTheHelperBesideTheExecutable) {
  TestDir dir;
  auto build_time = dir.path() / "sonvel-test-helper";
  std::ofstream(build_time) << "x";
  auto beside = sidecar::bundled_path("sonvel-test-helper");
  ASSERT_TRUE(beside);

  EXPECT_EQ(sidecar::resolve("sonvel-test-helper", build_time), build_time);
  EXPECT_EQ(sidecar::resolve("sonvel-test-helper", ""), std::nullopt);
  EXPECT_EQ(sidecar::resolve("sonvel-test-helper", dir.path() / "missing"), std::nullopt);

  std::ofstream(*beside) << "x";
  EXPECT_EQ(sidecar::resolve("sonvel-test-helper", build_time), beside);
  std::filesystem::remove(*beside);
}
