// The kept page storage: bounded on read, never read through a link or from
// a FIFO, merged key by key.
#include "host/page_storage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "test_dir.hpp"

using core::Json;

TEST(PageStorage, UpdatesMergeKeyByKeyAndNullRemoves) {
  TestDir dir{"sonvel-page-storage"};
  auto path = dir / "page-storage.json";
  // A file that does not exist yet reads as an empty object, not as an error.
  EXPECT_EQ(host::read_page_storage(path), Json::object());
  ASSERT_TRUE(host::write_page_storage(path, {{"a", "1"}, {"b", "2"}}));
  // Key a is not mentioned and must survive, b is removed by its null, and c is new.
  ASSERT_TRUE(host::update_page_storage(path, {{"b", nullptr}, {"c", "3\n"}}));
  EXPECT_EQ(host::read_page_storage(path), (Json{{"a", "1"}, {"c", "3\n"}}));

  struct Case {
    Json changes;
    std::string error;
  } refused[] = {
      {Json::array(), "page storage: changes must be an object"},
      {{{"k", 1}}, "page storage: the value of k is neither text nor null"},
      {{{"k", std::string(host::kMaxPageStorage, 'x')}}, "page storage: more than 8 MB"},
  };
  for (const auto& c : refused) {
    auto updated = host::update_page_storage(path, c.changes);
    ASSERT_FALSE(updated) << c.error;
    EXPECT_EQ(updated.error(), c.error);
  }
  // None of the refused updates may have touched the file.
  EXPECT_EQ(host::read_page_storage(path), (Json{{"a", "1"}, {"c", "3\n"}}));
}

TEST(PageStorage, PlantedFilesAreSetAsideUnread) {
  TestDir dir{"sonvel-page-storage"};
  auto path = dir / "page-storage.json";
  auto aside = dir / "page-storage.json.set-aside";
  auto secret = dir / "secret";
  std::ofstream(secret) << R"({"stolen":"yes"})";

  struct Case {
    std::string what;
    std::function<void()> plant;
  } cases[] = {
      {"over 8 MB",
       [&] {
         // The stream closes when the lambda returns, so the full size is on disk before the read.
         std::ofstream out(path);
         out << R"({"k":")" << std::string(host::kMaxPageStorage, 'x') << R"("})";
       }},
      {"a link", [&] { std::filesystem::create_symlink(secret, path); }},
      // No writer ever comes: a read that opened it blocking would hang.
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    // Clears the previous case's leftover, so that the check for a set-aside file below can only
    // be met by this case.
    std::filesystem::remove(aside);
    c.plant();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(host::read_page_storage(path), Json::object()) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.what;
    // symlink_status looks at the link itself; a plain exists would follow it to the secret and
    // say nothing about the name.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path))) << c.what;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(aside))) << c.what;
    // The next write makes a good copy again.
    ASSERT_TRUE(host::write_page_storage(path, {{"k", "v"}})) << c.what;
    EXPECT_EQ(host::read_page_storage(path), (Json{{"k", "v"}})) << c.what;
    std::filesystem::remove(path);
  }
  // The link was moved, not its target: the secret must still be there with its first byte, and
  // the writes to path must not have gone through to it.
  EXPECT_EQ(std::ifstream(secret).peek(), '{');
}
