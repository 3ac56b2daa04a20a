// Capture names: their shape, and no two alike however fast they are made.
#include "capture/names.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

namespace {

// Checks the pattern of generated names and that their numbers rise within a thread and never
// repeat between threads. The number is cut out between the prefix and the next dot, or the end of
// the name when there is no dot, as in image ids. The threads are joined before their lists are
// read.
std::uint64_t number_in(const std::string& name, std::size_t prefix) {
  return std::stoull(name.substr(prefix, name.find('.', prefix) - prefix));
}

TEST(CaptureNames, Shapes) {
  EXPECT_TRUE(std::regex_match(capture::capture_filename_ext("webp"), std::regex("cap-[0-9]{19}\\.webp")));
  EXPECT_TRUE(std::regex_match(capture::capture_filename("sample", "jpg"), std::regex("sample-[0-9]{19}\\.jpg")));
  EXPECT_TRUE(std::regex_match(capture::image_id(), std::regex("img-[0-9]{19}")));
}

TEST(CaptureNames, StrictlyIncreaseAcrossThreads) {
  std::vector<std::vector<std::string>> made(4);
  std::vector<std::thread> threads;
  for (auto& list : made)
    threads.emplace_back([&list] {
      for (int i = 0; i < 2000; ++i) list.push_back(i % 2 ? capture::capture_filename_ext("png") : capture::image_id());
    });
  for (auto& t : threads) t.join();
  std::set<std::uint64_t> numbers;
  for (const auto& list : made) {
    std::uint64_t last = 0;
    for (const auto& name : list) {
      // "cap-" and "img-" are both four characters long, so one offset serves both kinds.
      const std::uint64_t n = number_in(name, 4);
      EXPECT_GT(n, last) << name;
      last = n;
      EXPECT_TRUE(numbers.insert(n).second) << name;
    }
  }
}

}  // namespace
