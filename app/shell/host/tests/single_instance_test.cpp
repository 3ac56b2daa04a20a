#include "host/single_instance.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using Role = host::SingleInstance::Role;

TEST(SingleInstance, SecondLaunchAsksTheFirstToReopen) {
  auto dir = std::filesystem::temp_directory_path() / ("sonvel-si-" + std::to_string(::getpid()));
  std::atomic<int> reopened{0};
  auto first = host::SingleInstance::claim(dir, [&] { ++reopened; });
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)->role(), Role::kPrimary);

  auto second = host::SingleInstance::claim(dir, [] {});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)->role(), Role::kSecondary);
  EXPECT_EQ(reopened.load(), 1);

  // Another data folder is another instance.
  auto other = host::SingleInstance::claim(dir / "other", [] {});
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)->role(), Role::kPrimary);

  // Once the first lets go, the folder can be claimed again.
  (*first)->release();
  auto third = host::SingleInstance::claim(dir, [] {});
  ASSERT_TRUE(third);
  EXPECT_EQ((*third)->role(), Role::kPrimary);
}

TEST(SingleInstance, NameDependsOnTheFolderNotOnHowItIsWritten) {
  EXPECT_EQ(host::instance_socket_name("/tmp/a/../b"), host::instance_socket_name("/tmp/b"));
  EXPECT_NE(host::instance_socket_name("/tmp/a"), host::instance_socket_name("/tmp/b"));
}
