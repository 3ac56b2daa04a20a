/*
 * Exercises the functions that answer a page's requests: asset lookup, local files, wire answers,
 * tokens, main-thread calls and the content policy. Most tests run a table of inputs against
 * expected results and print the input on a mismatch. Assets come from an in-memory map, while the
 * file tests use real temporary folders together with a scope callback that decides which paths
 * may be read. The main-thread test installs a process-wide poster, and its loop must be running
 * before work is handed over.
 */
#include "host/bridge.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "host/main_thread.hpp"
#include "host/launch_token.hpp"
#include "test_dir.hpp"

#include <thread>

namespace fs = std::filesystem;
using host::Asset;

namespace {

// The returned lookup owns its copy of the map, so callers can pass a temporary. An absent path
// gives nullopt, which is what sets off the fallbacks of serve_asset.
host::AssetLookup table(std::map<std::string, std::string> files) {
  return [files](std::string_view path) -> std::optional<Asset> {
    auto it = files.find(std::string(path));
    if (it == files.end()) return std::nullopt;
    return Asset{it->second, std::string(host::mime_for(path))};
  };
}

// The temporary stream closes at the end of the statement, so the content is complete before the
// code under test opens the file.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

}  // namespace

// An exact asset wins, then the path with .html added, then /index.html. "/copilot?token=x" loses
// its query, misses as "/copilot" and is found as "/copilot.html"; "/meetings/123#x" matches
// nothing and gets the index page.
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
  // Without an index page there is nothing left to fall back to, so the result is empty.
  EXPECT_FALSE(host::serve_asset(table({}), "/index.html"));
}

TEST(MimeFor, ByExtensionIgnoringCase) {
  struct Case {
    std::string_view path, type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"}, {"/assets/a.js", "text/javascript; charset=utf-8"},
      {"/assets/a.woff2", "font/woff2"},          {"/m/Shot.PNG", "image/png"},
      {"/x", "application/octet-stream"},         {"/a.unknown", "application/octet-stream"},
  };
  for (auto& c : cases) EXPECT_EQ(host::mime_for(c.path), c.type) << c.path;
}

// The dumped text is compared, so key order matters: ok comes before error, which alphabetical
// sorting would reverse. A null value still keeps its key.
TEST(WireAnswer, OkCarriesValueAndErrorCarriesError) {
  EXPECT_EQ(host::wire_answer({true, 5}).dump(), R"({"ok":true,"value":5})");
  EXPECT_EQ(host::wire_answer({true, nullptr}).dump(), R"({"ok":true,"value":null})");
  EXPECT_EQ(host::wire_answer(host::error_answer("db poisoned")).dump(), R"({"ok":false,"error":"db poisoned"})");
  EXPECT_EQ(host::not_found("get_meeting "), "Command get_meeting  not found");
}

TEST(PercentCoding, RoundTripsAnyPath) {
  for (std::string p : std::vector<std::string>{"/home/a b/ü.png", "/x/%41/#?.jpg", "/bin\x01ary"}) {
    auto enc = host::percent_encode_path(p);
    // The first character found from the reserved set must itself be a percent sign; in "/home/a
    // b/ü.png" that is the one at index 7, where the space became %20. A raw reserved character
    // ahead of it would make the two positions differ.
    EXPECT_EQ(enc.find_first_of(" #?%\x01"), enc.find('%')) << enc;
    EXPECT_EQ(host::percent_decode(enc), p);
  }
  // A cut-off escape and one with non-hex digits give no value instead of a partly decoded path.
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
    // A path outside the folder has a relative form that starts with "..", such as
    // "../other/secret.txt". The base is made canonical because the scope is handed resolved
    // paths; a link in the temporary folder's own path would otherwise make inside files look
    // foreign.
    auto rel = p.lexically_relative(fs::canonical(home.path()));
    return !rel.empty() && *rel.begin() != "..";
  };

  auto ok = host::read_local_file((home.path() / "Meetings/m1/img.png").string(), scope);
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->body, "png-bytes");
  EXPECT_EQ(ok->mime, "image/png");

  using Kind = host::FileError::Kind;
  // The link lies inside the folder by name, so its refusal shows that links are resolved before
  // the scope is asked. The third path climbs out through ".." into the sibling folder. A relative
  // path is refused even though it names a file that exists under home, and a directory passes the
  // scope but cannot be read as a file.
  struct Case {
    std::string path;
    Kind kind;
    std::string error_start;
  } cases[] = {
      {(outside.path() / "secret.txt").string(), Kind::kNotAllowed, "file not allowed"},
      {(home.path() / "link.txt").string(), Kind::kNotAllowed, "file not allowed"},
      {(home.path() / "Meetings/../../" / outside.path().filename() / "secret.txt").string(), Kind::kNotAllowed,
       "file not allowed"},
      {"Meetings/m1/img.png", Kind::kNotAllowed, "file not allowed"},
      {(home.path() / "missing.png").string(), Kind::kNotFound, "file not found"},
      {(home.path() / "Meetings").string(), Kind::kNotReadable, "file not readable"},
  };
  for (auto& c : cases) {
    auto r = host::read_local_file(c.path, scope);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind, c.kind) << c.path;
    EXPECT_TRUE(r.error().text.starts_with(c.error_start)) << c.path << ": " << r.error().text;
  }
  // A null scope grants nothing, even for the file that was served above.
  EXPECT_FALSE(host::read_local_file((home.path() / "Meetings/m1/img.png").string(), nullptr));
}

TEST(PageRequest, PagesGetThePagePolicyAndFilesAreInertData) {
  TestDir home("sonvel-host");
  // Each file holds its own name as content, which the body check near the end relies on.
  for (auto name : {"a.html", "b.svg", "c.png", "d.wav", "e.pdf", "f.md"}) write(home.path() / name, name);
  auto root = fs::canonical(home.path());
  // Only direct children of root are in scope. That is why none.png gets 404 for being absent,
  // while /etc/passwd gets 403.
  host::FileScope scope = [&](const fs::path& p) { return p.parent_path() == root; };
  auto pages = table({{"/index.html", "<p>main</p>"}, {"/assets/a.js", "js"}});
  // A missing header reads as an empty string, so "" in the table means that no such header is
  // expected.
  auto header = [](const host::PageAnswer& a, std::string_view name) {
    for (auto& [n, v] : a.headers)
      if (n == name) return v;
    return std::string();
  };
  // Local files carry a policy that loads nothing and sandboxes them, unlike the bundled page with
  // its full policy. Images and audio stay inline, while HTML, PDF and Markdown are sent as
  // attachments. Broken percent escapes answer 403, the same as a path out of scope.
  struct Case {
    std::string path;
    int status;
    std::string type, policy, disposition;
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8", std::string(host::kContentSecurityPolicy), ""},
      {"/assets/a.js", 200, "text/javascript; charset=utf-8", "", ""},
      {host::file_url_path(root / "a.html"), 200, "text/html; charset=utf-8", "default-src 'none'; sandbox", "attachment"},
      {host::file_url_path(root / "b.svg"), 200, "image/svg+xml", "default-src 'none'; sandbox", ""},
      {host::file_url_path(root / "c.png"), 200, "image/png", "default-src 'none'; sandbox", ""},
      {host::file_url_path(root / "d.wav"), 200, "audio/wav", "default-src 'none'; sandbox", ""},
      {host::file_url_path(root / "e.pdf"), 200, "application/pdf", "default-src 'none'; sandbox", "attachment"},
      {host::file_url_path(root / "f.md"), 200, "text/markdown; charset=utf-8", "default-src 'none'; sandbox", "attachment"},
      {host::file_url_path(root / "none.png"), 404, "text/plain; charset=utf-8", "", ""},
      {"/__file/etc/passwd", 403, "text/plain; charset=utf-8", "", ""},
      {"/__file/a%zz", 403, "text/plain; charset=utf-8", "", ""},
      {"/__file/a%4", 403, "text/plain; charset=utf-8", "", ""},
  };
  for (auto& c : cases) {
    auto a = host::answer_page_request(c.path, pages, scope);
    EXPECT_EQ(a.status, c.status) << c.path;
    EXPECT_EQ(a.type, c.type) << c.path;
    EXPECT_EQ(header(a, "Content-Security-Policy"), c.policy) << c.path;
    EXPECT_EQ(header(a, "Content-Disposition"), c.disposition) << c.path;
  }
  EXPECT_EQ(host::answer_page_request(host::file_url_path(root / "c.png"), pages, scope).body, "c.png");
  EXPECT_EQ(host::answer_page_request("/x", nullptr, scope).status, 404);
}

TEST(Secrets, TokensAreLongRandomHex) {
  auto a = host::random_token(), b = host::random_token();
  // 32 random bytes at two hex digits each.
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
  // Blocks until the loop has run the lambda, which makes it sound to capture ran_on by reference
  // and read it afterwards.
  int v = host::run_on_main([&] {
    ran_on = std::this_thread::get_id();
    EXPECT_TRUE(host::on_main_thread());
    return 7;
  });
  EXPECT_EQ(v, 7);
  EXPECT_EQ(ran_on, main.get_id());
  // The exception crosses back to the waiting caller and does not end the loop, which still has to
  // run the quit task below.
  EXPECT_THROW(host::run_on_main([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
  // Quit is posted as a task, so it runs on the loop's thread; the loop's next pass sees the flag
  // and returns 3.
  host::post_to_main([&] { loop.quit(3); });
  main.join();
  EXPECT_EQ(code, 3);
}

TEST(HostBridge, PolicyNamesOnlyTheConfiguredServiceOrigins) {
  struct Case {
    std::string url;
    std::optional<std::string> origin;
  } cases[] = {
      {"https://api.example.com/v1/", "https://api.example.com"},
      {"https://Login.Example:8443/organizations", "https://login.example:8443"},
      {"http://127.0.0.1:9/x", "http://127.0.0.1:9"},
      {"http://api.example.com", std::nullopt},
      {"http://localhost:9", std::nullopt},
      {"ftp://example.com", std::nullopt},
      {"", std::nullopt},
      {"https://", std::nullopt},
      {"https://a.example; script-src *", std::nullopt},
      {"https://user@a.example", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(host::service_origin(c.url), c.origin) << c.url;

  // The first list feeds connect-src and the second media-src. The repeated hosted origin must
  // appear once, with the order of first appearance kept.
  auto policy = host::content_security_policy(
      {{"https://hosted.example", "https://graph.example", "https://hosted.example"}, {"https://video.example"}});
  EXPECT_NE(policy.find("connect-src 'self' https://hosted.example https://graph.example;"), std::string::npos) << policy;
  EXPECT_NE(policy.find("media-src 'self' data: blob: https://video.example;"), std::string::npos) << policy;
  EXPECT_NE(policy.find("img-src 'self' data: blob:;"), std::string::npos) << policy;
  // No wildcard scheme or host anywhere.
  for (std::string loose : {"https:;", "https: ", "wss:", "*"}) EXPECT_EQ(policy.find(loose), std::string::npos) << loose;
  EXPECT_EQ(host::content_security_policy({}), std::string(host::kContentSecurityPolicy));
}
