#include "host/bridge.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "host/main_thread.hpp"
#include "host/secrets.hpp"
#include "test_dir.hpp"

#include <thread>

namespace fs = std::filesystem;
using host::Asset;

namespace {

host::AssetLookup table(std::map<std::string, std::string> files) {
  return [files](std::string_view path) -> std::optional<Asset> {
    auto it = files.find(std::string(path));
    if (it == files.end()) return std::nullopt;
    return Asset{it->second, std::string(host::mime_for(path))};
  };
}

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

}  // namespace

TEST(ServeAsset, FallsBackToHtmlThenIndex) {
  auto lookup = table({{"/index.html", "main"}, {"/copilot.html", "copilot"}, {"/assets/a.js", "js"}});
  struct Case {
    std::string_view path, body;
  } cases[] = {
      {"/", "main"},
      {"", "main"},
      {"/copilot.html", "copilot"},
      {"/copilot", "copilot"},
      {"/copilot?token=x", "copilot"},
      {"/assets/a.js", "js"},
      {"/nowhere", "main"},
      {"/nowhere.html", "main"},
      {"/meetings/123#x", "main"},
  };
  for (auto& c : cases) {
    auto a = host::serve_asset(lookup, c.path);
    ASSERT_TRUE(a) << c.path;
    EXPECT_EQ(a->body, c.body) << c.path;
  }
  EXPECT_FALSE(host::serve_asset(table({}), "/index.html"));
}

TEST(WireAnswer, OkCarriesValueAndErrorCarriesError) {
  EXPECT_EQ(host::wire_answer({true, 5}).dump(), R"({"ok":true,"value":5})");
  EXPECT_EQ(host::wire_answer({true, nullptr}).dump(), R"({"ok":true,"value":null})");
  EXPECT_EQ(host::wire_answer(host::error_answer("db poisoned")).dump(), R"({"ok":false,"error":"db poisoned"})");
  EXPECT_EQ(host::not_found("get_meeting "), "Command get_meeting  not found");
}

TEST(PercentCoding, RoundTripsAnyPath) {
  for (std::string p : std::vector<std::string>{"/home/a b/ü.png", "/x/%41/#?.jpg", "/bin\x01ary"}) {
    auto enc = host::percent_encode_path(p);
    EXPECT_EQ(enc.find_first_of(" #?%\x01"), enc.find('%')) << enc;
    EXPECT_EQ(host::percent_decode(enc), p);
  }
  EXPECT_FALSE(host::percent_decode("%4"));
  EXPECT_FALSE(host::percent_decode("%zz"));
  EXPECT_EQ(host::file_url_path("/a b/c.png"), "/__file/a%20b/c.png");
}

TEST(LocalFile, ServesInsideScopeAndRefusesEscapes) {
  TestDir home("sonvel-host"), outside("sonvel-host");
  write(home.path() / "Meetings/m1/img.png", "png-bytes");
  write(outside.path() / "secret.txt", "secret");
  fs::create_symlink(outside.path() / "secret.txt", home.path() / "link.txt");
  host::FileScope scope = [&](const fs::path& p) {
    auto rel = p.lexically_relative(fs::canonical(home.path()));
    return !rel.empty() && *rel.begin() != "..";
  };

  auto ok = host::read_local_file((home.path() / "Meetings/m1/img.png").string(), scope);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->body, "png-bytes");
  EXPECT_EQ(ok->mime, "image/png");

  struct Case {
    std::string path, error_start;
  } cases[] = {
      {(outside.path() / "secret.txt").string(), "file not allowed"},
      {(home.path() / "link.txt").string(), "file not allowed"},
      {(home.path() / "Meetings/../../" / outside.path().filename() / "secret.txt").string(), "file not allowed"},
      {"Meetings/m1/img.png", "file not allowed"},
      {(home.path() / "missing.png").string(), "file not found"},
      {(home.path() / "Meetings").string(), "file not readable"},
  };
  for (auto& c : cases) {
    auto r = host::read_local_file(c.path, scope);
    ASSERT_FALSE(r) << c.path;
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << c.path << ": " << r.error();
  }
  EXPECT_FALSE(host::read_local_file((home.path() / "Meetings/m1/img.png").string(), nullptr));
}

TEST(Secrets, TokensAreLongRandomHex) {
  auto a = host::random_token(), b = host::random_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(host::same_secret(a, a));
  EXPECT_FALSE(host::same_secret(a, b));
  EXPECT_FALSE(host::same_secret(a, a.substr(1)));
  EXPECT_FALSE(host::same_secret(a, ""));
}

TEST(MainThread, RunOnMainWaitsForTheLoopAndReturnsItsValue) {
  host::TaskLoop loop;
  int code = 0;
  std::thread main([&] {
    host::install_main_loop([&](host::Task t) { loop.post(std::move(t)); });
    code = loop.run();
  });
  while (host::on_main_thread()) std::this_thread::yield();  // until installed
  std::thread::id ran_on;
  int v = host::run_on_main([&] {
    ran_on = std::this_thread::get_id();
    EXPECT_TRUE(host::on_main_thread());
    return 7;
  });
  EXPECT_EQ(v, 7);
  EXPECT_EQ(ran_on, main.get_id());
  EXPECT_THROW(host::run_on_main([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
  host::post_to_main([&] { loop.quit(3); });
  main.join();
  EXPECT_EQ(code, 3);
}
