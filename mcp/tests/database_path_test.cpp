/*
 * Checks which database path the program derives from its environment, using a map in place of the
 * real variables so the process's own are neither read nor changed. One table walks the order of
 * precedence and the values that are passed over, and a second test covers environments that yield
 * no path.
 */
#include "mcp/database_path.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

// The lambda owns the map, so the lookup outlives the argument. An absent name gives nullopt but
// an empty value gives an empty string, a difference the SONVEL_DB cases depend on.
mcp::EnvLookup fake(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto found = vars.find(std::string(name));
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
}

const std::string kBundle = SONVEL_BUNDLE_ID;

}  // namespace

TEST(DatabasePath, FollowsVariablesInOrder) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string path;
  };
  const std::vector<Case> cases = {
      {{{"SONVEL_DB", "/a.db"}, {"QORM_DB", "/b.db"}, {"HOME", "/h"}}, "/a.db"},
      {{{"SONVEL_DB", ""}, {"QORM_DB", "/b.db"}}, ""},  // empty still counts as set
      {{{"SONVEL_DB", "/bad\xc3"}, {"QORM_DB", "/b.db"}}, "/b.db"},
      {{{"QORM_DB", "rel.db"}, {"SONVEL_DATA_DIR", "/d"}}, "rel.db"},
      {{{"QORM_DB", "\xff"}, {"SONVEL_DATA_DIR", "/d"}}, "/d/sonvel.db"},
      // The data folder override is a path as it is, bytes included.
      {{{"SONVEL_DATA_DIR", "/d\xff"}, {"HOME", "/h"}}, "/d\xff/sonvel.db"},
      {{{"SONVEL_DATA_DIR", "rel"}, {"HOME", "/h"}}, "rel/sonvel.db"},
      {{{"SONVEL_DATA_DIR", ""}, {"HOME", "/h"}}, "/h/.local/share/" + kBundle + "/sonvel.db"},
      {{{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/" + kBundle + "/sonvel.db"},
      {{{"XDG_DATA_HOME", "x"}, {"HOME", "/h"}}, "/h/.local/share/" + kBundle + "/sonvel.db"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/h/.local/share/" + kBundle + "/sonvel.db"},
      {{{"XDG_DATA_HOME", "/x"}}, "/x/" + kBundle + "/sonvel.db"},
  };
  for (const auto& c : cases) {
    auto path = mcp::database_path(fake(c.env));
    ASSERT_TRUE(path.has_value()) << c.path;
    EXPECT_EQ(*path, c.path);
  }
}

TEST(DatabasePath, NoHomeIsAnError) {
  EXPECT_FALSE(mcp::database_path(fake({})).has_value());
  // An empty HOME counts as no home and a relative XDG_DATA_HOME is passed over, so nothing is
  // left to build on.
  EXPECT_FALSE(mcp::database_path(fake({{"HOME", ""}, {"XDG_DATA_HOME", "x"}})).has_value());
}
