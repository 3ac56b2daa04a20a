#include "shell/sidecar.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/process.hpp"

TEST(Sidecar, LooksBesideTheExecutableThenInLibexecOnly) {
  auto beside = sidecar::bundled_path("sonvel-test-helper");
  ASSERT_TRUE(beside);
  EXPECT_EQ(sidecar::resolve("sonvel-test-helper"), std::nullopt);
  std::ofstream(*beside) << "x";
  EXPECT_EQ(sidecar::resolve("sonvel-test-helper"), beside);
  std::filesystem::remove(*beside);

  EXPECT_EQ(core::process::helper_locations("/opt/sonvel/bin", "sonvel-llm"),
            (std::vector<std::filesystem::path>{"/opt/sonvel/bin/sonvel-llm", "/opt/sonvel/libexec/sonvel/sonvel-llm"}));
}
