// Every registered command must be in the catalogue the UI is generated from,
// with the same argument keys, kinds and mode.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "shell/app_commands.hpp"
#include "shell/dispatcher.hpp"

namespace {

Json load_catalogue() {
  std::ifstream in(SONVEL_CATALOGUE_PATH);
  std::stringstream text;
  text << in.rdbuf();
  return core::json::parse(text.str()).value();
}

TEST(Catalogue, ListsEveryOwnCommandOnce) {
  Json catalogue = load_catalogue();
  std::set<std::string> names;
  int async = 0;
  for (const auto& command : catalogue) {
    // insert() gives false in second when the name is already in the set.
    EXPECT_TRUE(names.insert(command["name"].get<std::string>()).second) << command["name"];
    if (command["async"].get<bool>()) ++async;
  }
  // Fixed totals: a command added to or removed from the catalogue needs them changed too.
  EXPECT_EQ(names.size(), 172u);
  EXPECT_EQ(async, 11);
}

// Checked in one direction: each registered command needs a catalogue entry, but an entry nobody
// registered passes here. The context is never set up, as only the table is read.
TEST(Catalogue, RegisteredCommandsMatchIt) {
  Json catalogue = load_catalogue();
  commands::AppContext app;
  shell::Dispatcher dispatcher(app);
  shell::register_own_commands(dispatcher);
  // With an empty table the loop below would pass without checking anything.
  ASSERT_FALSE(dispatcher.table().entries().empty());
  for (const commands::Entry* entry : dispatcher.table().entries()) {
    SCOPED_TRACE(entry->name);
    auto it = std::find_if(catalogue.begin(), catalogue.end(),
                           [&](const Json& c) { return c["name"] == entry->name; });
    // Stops the test, since the iterator is dereferenced next.
    ASSERT_NE(it, catalogue.end()) << "not in the catalogue";
    EXPECT_EQ((*it)["async"].get<bool>(), entry->mode == commands::Mode::async);
    const Json& args = (*it)["args"];
    // Equal sizes keep the index loop in range on both sides. Arguments are compared by position,
    // so their order counts as well.
    ASSERT_EQ(args.size(), entry->args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
      EXPECT_EQ(args[i]["key"], entry->args[i].key);
      EXPECT_EQ(args[i]["optional"], entry->args[i].optional) << entry->args[i].key;
      std::string kind = args[i]["kind"];
      const std::string& registered = entry->args[i].kind;
      // A record type without a record_name is checked up to "record:".
      if (!registered.empty() && registered.back() == ':')
        EXPECT_EQ(kind.substr(0, registered.size()), registered) << entry->args[i].key;
      else
        EXPECT_EQ(kind, registered) << entry->args[i].key;
    }
  }
}

}  // namespace
