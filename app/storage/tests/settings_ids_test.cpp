/*
 * Checks the key and value settings and the id generator. The settings test writes and reads
 * through a database in a TempDir, while gen_id is called without one. Both id tests first put an
 * id through well_formed, which asks for the prefix, a dash and digits, before they compare
 * numbers or count ids.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "storage/ids.hpp"
#include "storage/schema.hpp"
#include "storage/settings.hpp"
#include "test_support.hpp"

namespace {

TEST(Settings, RoundTripAndReplace) {
  store_test::TempDir dir;
  auto db = store::open(dir / "sonvel.db");
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(store::get_setting(*db, "k"), std::nullopt);
  ASSERT_TRUE(store::set_setting(*db, "k", "a"));
  ASSERT_TRUE(store::set_setting(*db, "k", "b"));
  EXPECT_EQ(store::get_setting(*db, "k"), "b");
  EXPECT_EQ(store_test::scalar(*db, "SELECT COUNT(*) FROM settings WHERE key='k'"), "1");

  ASSERT_TRUE(store::set_setting(*db, "empty", ""));
  // Empty text is a stored value and comes back as such, unlike a missing key, which gives
  // nullopt.
  EXPECT_EQ(store::get_setting(*db, "empty"), std::optional<std::string>(""));
}

bool well_formed(const std::string& id, const std::string& prefix) {
  if (!id.starts_with(prefix + "-")) return false;
  auto digits = id.substr(prefix.size() + 1);
  // all_of is true for an empty range, so a bare "tag-" needs the separate check.
  return !digits.empty() && std::all_of(digits.begin(), digits.end(), ::isdigit);
}

TEST(Ids, AreWellFormedAndIncrease) {
  auto first = store::gen_id("tag");
  auto second = store::gen_id("tag");
  ASSERT_TRUE(well_formed(first, "tag")) << first;
  ASSERT_TRUE(well_formed(second, "tag")) << second;
  EXPECT_LT(std::stoull(first.substr(4)), std::stoull(second.substr(4)));

  // Today's count of nanoseconds has 19 digits.
  EXPECT_EQ(first.size(), 4u + 19u);
  auto millis = store::now_millis();
  // Nanoseconds divided by a million give milliseconds. The id was made before the clock was read,
  // so it may not be later; five seconds leave room for a slow machine.
  auto id_millis = static_cast<std::int64_t>(std::stoull(second.substr(4)) / 1'000'000);
  EXPECT_LE(id_millis, millis);
  EXPECT_LT(millis - id_millis, 5'000);
}

TEST(Ids, UniqueUnderABurstFromSeveralThreads) {
  constexpr int kThreads = 8;
  constexpr int kEach = 20'000;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      // Each thread fills only its own slot of a vector sized beforehand, so the test needs no
      // lock.
      made[t].reserve(kEach);
      for (int i = 0; i < kEach; ++i) made[t].push_back(store::gen_id("obs"));
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& ids : made) {
    for (const auto& id : ids) {
      ASSERT_TRUE(well_formed(id, "obs")) << id;
      all.insert(id);
    }
  }
  // A set keeps one copy of equal ids, so a single repeat among the 160,000 would lower the count.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
