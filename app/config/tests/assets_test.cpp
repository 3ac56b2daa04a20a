/*
 * Checks the embedded page table against the UI build folder it should mirror, then lookup and
 * decompression. The first test decompresses each entry and compares it with its file, then
 * compares the two sets of paths, so a file absent from either side fails. The others check
 * expected pages, exact lookup and the error for a damaged entry.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "config/assets.hpp"

namespace fs = std::filesystem;
namespace assets = config::assets;

static std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Assets, TableEqualsTheBuildAfterDecompression) {
  const fs::path dist = SONVEL_UI_DIST;
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    // generic_string() gives forward slashes on any platform, matching the form of the table's
    // keys.
    if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), dist).generic_string());
  }
  std::set<std::string> in_table;
  for (const auto& a : assets::all()) {
    in_table.insert(std::string(a.path));
    auto bytes = assets::decompress(a);
    ASSERT_TRUE(bytes) << bytes.error();
    // The leading "/" is dropped because joining an absolute path to dist would replace dist.
    EXPECT_EQ(*bytes, read_file(dist / std::string(a.path).substr(1))) << a.path;
  }
  EXPECT_EQ(in_table, on_disk);
}

TEST(Assets, PagesFontsAndScripts) {
  int woff = 0, woff2 = 0, js = 0, css = 0;
  for (const auto& a : assets::all()) {
    // Each match adds 1; ".woff2" does not end with ".woff", so the two font counts stay separate.
    woff += a.path.ends_with(".woff");
    woff2 += a.path.ends_with(".woff2");
    js += a.path.ends_with(".js");
    css += a.path.ends_with(".css");
  }
  EXPECT_EQ(woff, 22);
  EXPECT_EQ(woff2, 22);
  EXPECT_GE(js, 3);
  EXPECT_GE(css, 2);
  for (const char* page : {"/index.html", "/copilot.html", "/dictation.html"}) {
    EXPECT_NE(assets::find(page), nullptr) << page;
  }
}

TEST(Assets, CopilotPageCarriesItsTitleAndPolicy) {
  EXPECT_EQ(assets::find("/copilot"), nullptr);
  auto page = assets::decompress(*assets::find("/copilot.html"));
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<title>Meeting Copilot</title>"), std::string::npos);
  EXPECT_NE(page->find("Content-Security-Policy"), std::string::npos);
}

TEST(Assets, CorruptEntryIsAnError) {
  static const unsigned char junk[] = {1, 2, 3, 4};
  // The declared size of 10 only sets the output buffer; the four bytes must fail to decode into
  // it.
  assets::Asset bad{"/bad.js", {junk, sizeof junk}, 10};
  auto r = assets::decompress(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "asset decompression failed: /bad.js");
}
