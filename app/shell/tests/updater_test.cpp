// Updates against a fake release server on 127.0.0.1, with archives and
// signatures made by Debian's minisign at test time.
#include "shell/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <fstream>

#include "core/process.hpp"
#include "http_fake.hpp"
#include "test_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns the whole file as bytes. A file that can't be opened gives an empty string, so in a
// comparison it shows up as a mismatch and not as an error of its own.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string base64(const std::string& bytes) {
  // The length libsodium reports includes the closing zero byte, which it also writes. The resize
  // below drops it: 3 bytes of input need 5 here and leave 4 characters.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Runs minisign, which must be installed. An ASSERT in a helper leaves only the helper, so a
// failure is recorded but the calling test goes on.
void run(std::vector<std::string> args) {
  auto ran = core::process::run({.program = "minisign", .args = std::move(args),
                                 .stdin_route = core::process::Route::Discard},
                                "", 30s);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ(ran->exit_status, 0) << ran->out;
}

struct Entry {
  std::string path;
  std::string content;  // for a link: its target
  enum Kind { File, Link, Device } kind = File;
};

// A gzipped tar holding `entries`.
std::string tar_gz(const std::vector<Entry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // libarchive hands over the compressed bytes piece by piece and the callback appends them to
  // `out`. Returning the full length tells it that everything was taken.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    if (e.kind == Entry::Link) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.content.c_str());
      archive_entry_set_perm(entry, 0777);
    } else if (e.kind == Entry::Device) {
      archive_entry_set_filetype(entry, AE_IFCHR);
      archive_entry_set_perm(entry, 0600);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0755);
      // The size is part of the tar header, so it must be known before the header is written.
      // Links and devices carry no data and set none.
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    if (e.kind == Entry::File) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the tar and of the gzip stream, so `out` is complete only after this
  // call.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Gives each test a fake release server, two minisign key pairs and a program folder with old
// files in it. `use_archive` makes a release: it signs the bytes, serves them and writes a
// matching manifest. The server's handlers read `manifest` and `served` when a request comes in,
// so a test can change either one after that call to make them disagree. The tests then let an
// Updater check and install, and look at the program folder, its error and the request counters.
class Updates : public ::testing::Test {
 protected:
  Updates() {
    if (sodium_init() < 0) ADD_FAILURE() << "libsodium did not start";
    // -W creates the keys without a password, so neither this step nor the signing later stops to
    // ask for one. Only the public key "ours" ever goes into the config.
    for (const char* who : {"ours", "foreign"})
      run({"-G", "-W", "-p", (dir.path() / who).string() + ".pub", "-s", (dir.path() / who).string() + ".key"});
    program = dir.path() / "program";
    write(program / "sonvel", "old program");
    write(program / "sonvel-detect", "old probe");
    fake.server.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      // Requests are handled on the server's own threads while the test thread reads the counters,
      // hence the atomics.
      ++manifest_requests;
      res.set_content(manifest.dump(), "application/json");
    });
    fake.server.Get("/sonvel.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      ++downloads;
      res.set_content(served, "application/gzip");
    });
    fake.server.Get("/chunked.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      ++downloads;
      // Sends the body without stating its length, in pieces of at most 16 KiB. `offset` is what
      // has been sent so far, and done() ends the body once all of `served` is out.
      res.set_chunked_content_provider("application/gzip", [this](size_t offset, httplib::DataSink& sink) {
        if (offset >= served.size()) {
          sink.done();
          return true;
        }
        sink.write(served.data() + offset, std::min<std::size_t>(16 * 1024, served.size() - offset));
        return true;
      });
    });
    // The server starts first because use_archive writes its address into the manifest.
    fake.start();
    use_archive(tar_gz({{"sonvel", "new program"}, {"share/sonvel/notes.txt", "hello"}}));
  }

  // Serves `bytes` as the release, signed by `who` (legacy: the plain form).
  void use_archive(const std::string& bytes, const std::string& who = "ours", bool legacy = false,
                   const std::string& comment = "timestamp:1\tversion:1.4.0\tplatform:linux-x86_64\tfile:sonvel.tar.gz") {
    served = bytes;
    const auto file = dir.path() / "sonvel.tar.gz";
    write(file, bytes);
    // The text after -t is the trusted comment, which minisign signs too. It is where the release
    // states its version, platform and file name.
    std::vector<std::string> args{"-S", "-s", (dir.path() / who).string() + ".key", "-m", file.string(), "-t", comment};
    // The flag goes in directly behind "-S" and makes minisign sign the file itself, not its hash.
    if (legacy) args.insert(args.begin() + 1, "-l");
    run(args);
    signature = read(file.string() + ".minisig");
    // The manifest is replaced as a whole, so a test must make its own changes to it after this
    // call. The signature is the entire .minisig text in base64.
    manifest = {{"version", "1.4.0"},
                {"notes", "Faster search"},
                {"date", "2026-12-01T10:00:00Z"},
                {"platforms", {{"linux-x86_64", {{"url", fake.base() + "/sonvel.tar.gz"}, {"signature", base64(signature)}}}}}};
  }

  updater::Config config(std::vector<std::string> endpoints = {}) {
    // An empty list stands for the usual endpoint. A test that wants none has to clear the field
    // in the returned config.
    if (endpoints.empty()) endpoints = {fake.base() + "/latest.json"};
    return {endpoints, base64(read(dir.path() / "ours.pub")), "1.3.12", program};
  }

  // Checks and installs with `cfg`; the installed program must be untouched.
  std::string refused_install(const updater::Config& cfg) {
    updater::Updater up(cfg);
    auto offer = up.check();
    // A real offer is required first, so that the refusal comes from install() and not from there
    // being nothing to install.
    EXPECT_TRUE(offer && !offer->is_null()) << (offer ? offer->dump() : offer.error());
    auto installed = up.install();
    EXPECT_FALSE(installed);
    EXPECT_EQ(read(program / "sonvel"), "old program");
    // The working folder must be gone after a refusal too, not just after a success.
    EXPECT_FALSE(fs::exists(program / ".sonvel-update"));
    return installed ? std::string() : installed.error();
  }

  TestDir dir;
  fs::path program;
  test_support::HttpFake fake;
  Json manifest;
  std::string served;
  std::string signature;
  std::atomic<int> manifest_requests{0};
  std::atomic<int> downloads{0};
};

}  // namespace

TEST(UpdateVersions, OrderOfVersions) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  };
  // An empty order means that one side isn't a version at all. Numbers compare by value, so 1.3.9
  // is older than 1.3.12 and beta.10 newer than beta.2, both the reverse of text order. A lone 0
  // is allowed in a pre-release, as it has no leading zero.
  const Case cases[] = {
      {"1.4.0", "1.3.12", 1},     {"1.3.12", "1.3.12", 0},    {"v1.3.12", "1.3.12", 0},
      {"1.3.9", "1.3.12", -1},    {"2.0.0", "1.99.99", 1},    {"1.4.0-beta.1", "1.4.0", -1},
      {"1.4.0-beta.1", "1.3.12", 1}, {"1.4", "1.3.12", std::nullopt}, {"1.4.0.1", "1.3.12", std::nullopt},
      {"one.two.three", "1.3.12", std::nullopt}, {"", "1.3.12", std::nullopt},
      // Leading zeros are not versions, in the numbers or a numeric pre-release part.
      {"01.4.0", "1.4.0", std::nullopt}, {"1.04.0", "1.4.0", std::nullopt}, {"1.4.0-beta.01", "1.4.0", std::nullopt},
      {"1.4.0-", "1.4.0", std::nullopt}, {"1.4.0-beta..1", "1.4.0", std::nullopt}, {"1.4.0-bet@", "1.4.0", std::nullopt},
      {"1.4.0-0", "1.4.0", -1}, {"1.4.0-beta.10", "1.4.0-beta.2", 1},
      // Build metadata does not count.
      {"1.4.0+build.7", "1.4.0", 0}, {"1.4.0-rc.1+x", "1.4.0-rc.1", 0}, {"1.4.0+", "1.4.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(updater::compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

// The precedence chain of semantic versioning: each is older than the next.
TEST(UpdateVersions, PreReleasePrecedence) {
  const char* chain[] = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2",     "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0"};
  // Every pair is compared both ways and each version with itself, so an order that holds only
  // between neighbours or in one direction is caught.
  for (std::size_t i = 0; i < std::size(chain); ++i)
    for (std::size_t j = 0; j < std::size(chain); ++j)
      EXPECT_EQ(updater::compare_versions(chain[i], chain[j]), i < j ? -1 : i == j ? 0 : 1)
          << chain[i] << " vs " << chain[j];
}

TEST(UpdateManifest, RefusesManifestsWithoutAReleaseForThisPlatform) {
  // The last text has a complete entry for this platform and fails on its version alone. The one
  // before it lacks only the signature.
  for (const char* text : {"not json", "[]", R"({"version":"1.4.0"})",
                           R"({"version":"1.4.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
                           R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":"u"}}})",
                           R"({"version":"soon","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})"}) {
    auto parsed = updater::parse_manifest(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_TRUE(parsed.error().starts_with("bad update manifest")) << parsed.error();
  }
}

TEST_F(Updates, ANewerReleaseIsOfferedAnEqualOneIsNot) {
  updater::Updater up(config());
  auto offer = up.check();
  ASSERT_TRUE(offer) << offer.error();
  // The manifest's "notes" reach the caller as "body". The download address and the signature are
  // not part of the offer.
  EXPECT_EQ(*offer, (Json{{"version", "1.4.0"}, {"date", "2026-12-01T10:00:00Z"}, {"body", "Faster search"}}));
  manifest["version"] = "1.3.12";
  // The same Updater checks again, and finding nothing newer also drops its earlier offer.
  // Otherwise install() would still fetch 1.4.0.
  EXPECT_EQ(*up.check(), nullptr);
  EXPECT_EQ(up.install().error(), "no update available");
}

TEST_F(Updates, EndpointsAreTriedInOrder) {
  test_support::HttpFake down;
  down.start();
  const std::string gone = down.base() + "/latest.json";
  // Starting and then stopping a server yields an address where nothing answers any more.
  down.server.stop();
  // The first endpoint can't be reached, the second has no such page, and the third answers. Both
  // kinds of failure must lead on to the next one.
  updater::Updater up(config({gone, fake.base() + "/missing.json", fake.base() + "/latest.json"}));
  auto offer = up.check();
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_EQ((*offer)["version"], "1.4.0");

  updater::Updater nowhere(config({gone}));
  auto failed = nowhere.check();
  // When the last endpoint has failed too, the result is an error and not null, so "could not ask"
  // stays apart from "nothing new".
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("update check failed: ")) << failed.error();
}

TEST_F(Updates, WithoutEndpointsOrKeyNothingIsFetched) {
  auto no_key = config();
  no_key.pubkey.clear();
  // A missing key or endpoint switches updates off quietly: the answer is null, the same as when
  // there is no newer release.
  EXPECT_EQ(*updater::Updater(no_key).check(), nullptr);
  auto no_endpoints = config();
  no_endpoints.endpoints.clear();
  EXPECT_EQ(*updater::Updater(no_endpoints).check(), nullptr);
  EXPECT_EQ(manifest_requests, 0);
}

TEST_F(Updates, SignedReleasesInstallInPlaceInBothSignatureForms) {
  for (bool legacy : {false, true}) {
    // The round before has installed the new program, so the old one is put back. The notes differ
    // per round to show that this round's archive was unpacked.
    write(program / "sonvel", "old program");
    use_archive(tar_gz({{"sonvel", "new program"}, {"share/sonvel/notes.txt", legacy ? "plain" : "prehashed"}}),
                "ours", legacy);
    updater::Updater up(config());
    auto offer = up.check();
    ASSERT_TRUE(offer) << offer.error();
    std::uint64_t last = 0;
    auto installed = up.install([&](std::uint64_t got, std::optional<std::uint64_t>) { last = got; });
    ASSERT_TRUE(installed) << installed.error();
    // The callback gets the running total, not the size of each piece, so its last value is the
    // full archive.
    EXPECT_EQ(last, served.size());
    EXPECT_EQ(read(program / "sonvel"), "new program");
    EXPECT_EQ(read(program / "share/sonvel/notes.txt"), legacy ? "plain" : "prehashed");
    // A file the archive doesn't contain stays as it was: installing replaces files one by one,
    // not the whole folder.
    EXPECT_EQ(read(program / "sonvel-detect"), "old probe");
    EXPECT_EQ(fs::status(program / "sonvel").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_FALSE(fs::exists(program / "sonvel.old"));
    EXPECT_FALSE(fs::exists(program / ".sonvel-update"));
  }
}

TEST_F(Updates, BadSignaturesAndArchivesReplaceNothing) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string error_start;
  };
  const std::string good = tar_gz({{"sonvel", "new program"}});
  // The prepare steps run later, one per round, and each starts with use_archive so that nothing
  // remains from the case before. In the link case a valid "sonvel" comes first and the old
  // program must still survive, so no file may be replaced until the whole archive has been
  // accepted.
  const Case cases[] = {
      {"tampered file", [&] { use_archive(good); served = tar_gz({{"sonvel", "evil program"}}); },
       "update signature: the file does not match its signature"},
      {"foreign key", [&] { use_archive(good, "foreign"); }, "update signature: signed with another key"},
      {"altered trusted comment",
       [&] {
         // Puts an "x" in front of the comment, giving "xtimestamp:1". The file's own signature
         // still fits and the version, platform and file are still named, so only the signature
         // over the comment can catch it. The manifest already holds the encoded old text and has
         // to be given the new one.
         use_archive(good);
         auto at = signature.find("\ntrusted comment: ");
         signature.replace(at, std::string("\ntrusted comment: ").size(), "\ntrusted comment: x");
         manifest["platforms"]["linux-x86_64"]["signature"] = base64(signature);
       },
       "update signature: the trusted comment does not match its signature"},
      {"garbled signature", [&] { use_archive(good); manifest["platforms"]["linux-x86_64"]["signature"] = "%%%"; },
       "update signature: the signature is neither"},
      {"parent folder entry", [&] { use_archive(tar_gz({{"../escape", "x"}})); }, "update archive: refused entry"},
      {"absolute entry", [&] { use_archive(tar_gz({{"/tmp/escape", "x"}})); }, "update archive: refused entry"},
      {"link entry", [&] { use_archive(tar_gz({{"sonvel", "new"}, {"lib", "/etc", Entry::Link}})); },
       "update archive: refused entry lib"},
      {"device entry", [&] { use_archive(tar_gz({{"tty", "", Entry::Device}})); }, "update archive: refused entry tty"},
      {"not an archive", [&] { use_archive("just some bytes"); }, "update archive: "},
  };
  for (const auto& c : cases) {
    c.prepare();
    updater::Updater up(config());
    auto offer = up.check();
    ASSERT_TRUE(offer) << c.name << ": " << offer.error();
    auto installed = up.install();
    ASSERT_FALSE(installed) << c.name;
    EXPECT_TRUE(installed.error().starts_with(c.error_start)) << c.name << ": " << installed.error();
    EXPECT_EQ(read(program / "sonvel"), "old program") << c.name;
    EXPECT_FALSE(fs::exists(program / ".sonvel-update")) << c.name;
    // This is where "../escape" would end up if it were resolved from the program folder.
    EXPECT_FALSE(fs::exists(dir.path() / "escape")) << c.name;
  }
  EXPECT_FALSE(fs::exists("/tmp/escape"));
}

TEST_F(Updates, AProgramFolderThatCannotBeWrittenIsThePackageManagersToUpdate) {
  auto cfg = config();
  // No files can be created in this folder, whoever runs the test, so it works for root as well.
  cfg.program_dir = "/proc/self";
  updater::Updater up(cfg);
  ASSERT_TRUE(up.check());
  EXPECT_EQ(up.install().error(), "Sonvel was installed by your package manager; update it there.");
  // Whether the folder can be written is settled before the download, so nothing is fetched in
  // vain.
  EXPECT_EQ(downloads, 0);
}

TEST(UpdateSignedRelease, TheTrustedCommentNamesVersionPlatformAndFileOnce) {
  struct Case {
    const char* comment;
    const char* version;  // null: refused
    const char* platform;
    const char* file;
  };
  // Fields are separated by blanks or tabs, may come in any order, and unknown ones such as
  // "timestamp" or "hashed" are skipped. Version, platform and file must all be there with a
  // value, and a second version is refused instead of one of the two being picked.
  const Case cases[] = {
      {"version:1.4.0 platform:linux-x86_64 file:sonvel.tar.gz", "1.4.0", "linux-x86_64", "sonvel.tar.gz"},
      {"timestamp:1700000000\tfile:sonvel.tar.gz\thashed\tversion:1.4.0\tplatform:linux-x86_64", "1.4.0",
       "linux-x86_64", "sonvel.tar.gz"},
      {"  platform:linux-x86_64   file:a.tgz version:2.0.0  ", "2.0.0", "linux-x86_64", "a.tgz"},
      // minisign's default comment names no version
      {"timestamp:1700000000\tfile:sonvel.tar.gz\thashed", nullptr, nullptr, nullptr},
      {"version:1.4.0 platform:linux-x86_64", nullptr, nullptr, nullptr},
      {"version: platform:linux-x86_64 file:a.tgz", nullptr, nullptr, nullptr},
      {"version:1.0.0 version:9.0.0 platform:linux-x86_64 file:a.tgz", nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = updater::parse_signed_release(c.comment);
    if (!c.version) {
      EXPECT_FALSE(parsed) << c.comment;
      continue;
    }
    ASSERT_TRUE(parsed) << c.comment << ": " << parsed.error();
    EXPECT_EQ(parsed->version, c.version);
    EXPECT_EQ(parsed->platform, c.platform);
    EXPECT_EQ(parsed->file, c.file);
  }
}

TEST_F(Updates, AValidlySignedDowngradeIsRefusedBeforeItIsDownloaded) {
  // 2.0.0 runs; the unsigned manifest offers "2.1.0", the signed release is 1.0.0.
  use_archive(tar_gz({{"sonvel", "old release"}}), "ours", false,
              "timestamp:1\tversion:1.0.0\tplatform:linux-x86_64\tfile:sonvel.tar.gz");
  // The offer of 2.1.0 passes the check because the manifest isn't signed. install() then compares
  // the signed 1.0.0 with the running 2.0.0. Signature and comment come with the manifest, so this
  // needs no download.
  manifest["version"] = "2.1.0";
  auto cfg = config();
  cfg.current_version = "2.0.0";
  EXPECT_EQ(refused_install(cfg), "this update is not newer than the installed version");
  EXPECT_EQ(downloads, 0);

  // The same release signed as the running version is not newer either.
  use_archive(tar_gz({{"sonvel", "same release"}}), "ours", false,
              "version:2.0.0 platform:linux-x86_64 file:sonvel.tar.gz");
  // use_archive has just reset the manifest to 1.4.0, which would never be offered to a running
  // 2.0.0, so the higher version is set again.
  manifest["version"] = "2.1.0";
  EXPECT_EQ(refused_install(cfg), "this update is not newer than the installed version");

  // An honest manifest for the old release is never offered at all.
  manifest["version"] = "1.0.0";
  updater::Updater up(cfg);
  EXPECT_EQ(*up.check(), nullptr);
}

TEST_F(Updates, TheSignedReleaseMustBeWhatWasOffered) {
  struct Case {
    std::string name;
    std::string comment;
    std::string error_start;
  };
  // Each comment is validly signed and differs from the offer in one point. 1.5.0 is refused even
  // though it is newer than the installed 1.3.12, because signed and offered version must be
  // equal.
  const Case cases[] = {
      {"other version", "version:1.5.0 platform:linux-x86_64 file:sonvel.tar.gz",
       "update signature: the signed version 1.5.0 is not the offered version 1.4.0"},
      {"other platform", "version:1.4.0 platform:darwin-aarch64 file:sonvel.tar.gz",
       "update signature: the release is signed for darwin-aarch64"},
      {"other file", "version:1.4.0 platform:linux-x86_64 file:sonvel-debug.tar.gz",
       "update signature: the signed file sonvel-debug.tar.gz"},
      {"minisign's default comment", "timestamp:1\tfile:sonvel.tar.gz\thashed",
       "update signature: the trusted comment does not name the version, platform and file"},
  };
  for (const auto& c : cases) {
    use_archive(tar_gz({{"sonvel", "new program"}}), "ours", false, c.comment);
    auto error = refused_install(config());
    EXPECT_TRUE(error.starts_with(c.error_start)) << c.name << ": " << error;
  }
  EXPECT_EQ(downloads, 0);
}

TEST_F(Updates, ADownloadOverTheCapIsRefusedAndNothingIsKept) {
  std::string big(300 * 1024, '\0');
  // The bytes follow from the index alone, so every run packs the same content.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  use_archive(tar_gz({{"sonvel", big}}));
  auto cfg = config();
  // One byte below the archive's size, so the limit is missed by the smallest possible amount.
  cfg.max_download_bytes = served.size() - 1;
  auto error = refused_install(cfg);
  EXPECT_TRUE(error.starts_with("update download failed: the update is larger than")) << error;

  // Without a stated length the cap holds while the body streams in.
  // Without a stated length the cap holds while the body streams in.
  const std::string archive = served;
  // The signed file name has to match the last part of the address, so the archive is signed anew
  // for the chunked path. The address is changed afterwards because use_archive always writes the
  // usual one.
  use_archive(archive, "ours", false, "version:1.4.0 platform:linux-x86_64 file:chunked.tar.gz");
  manifest["platforms"]["linux-x86_64"]["url"] = fake.base() + "/chunked.tar.gz";
  error = refused_install(cfg);
  EXPECT_TRUE(error.starts_with("update download failed: the update is larger than")) << error;

  // An archive of exactly the permitted size is accepted, still over the path without a stated
  // length. This shows that the refusals above came from the cap alone.
  cfg.max_download_bytes = served.size();
  updater::Updater up(cfg);
  ASSERT_TRUE(up.check());
  auto installed = up.install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read(program / "sonvel"), big);
}
