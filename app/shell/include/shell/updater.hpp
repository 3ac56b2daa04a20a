// Signed updates: the release manifest "latest.json" from the build's
// endpoints, in order; a newer version than ours is offered; installing
// downloads the archive, checks its minisign signature against the build's
// public key (key id, plain or prehashed signature, trusted comment), unpacks
// it beside the program and swaps the files in by rename. Nothing is
// replaced unless every step before it succeeded.
//
// The manifest is not signed, so it only proposes. What is installed is
// decided by the signature's trusted comment, which the release signer
// writes as
//   minisign -S -m sonvel-1.4.0.tar.gz
//            -t "version:1.4.0 platform:linux-x86_64 file:sonvel-1.4.0.tar.gz"
// (other "key:value" words, such as minisign's own timestamp, may be there
// too). It must name the offered version, this platform and the file the
// offer points at, and the version must be newer than the running one. That
// comment is checked before the download starts; the archive then streams
// to the staging folder with a size cap, so memory stays flat.
//
//   updater::Updater up({endpoints, pubkey, "1.3.12", program_dir});
//   auto offer = TRY(up.check());            // null or {version, date, body}
//   TRY_VOID(up.install(on_progress));       // the release found by check()
//
// Threads: one Updater is used by one thread at a time; both calls block on
// the network. No endpoint or no key: nothing is ever fetched.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace updater {

inline constexpr std::string_view kPlatform = "linux-x86_64";
inline constexpr std::string_view kPackageManaged = "Sonvel was installed by your package manager; update it there.";
inline constexpr std::string_view kNotNewer = "this update is not newer than the installed version";
// Larger downloads are refused; releases are far smaller.
inline constexpr std::uint64_t kMaxDownloadBytes = 1024ull * 1024 * 1024;

struct Release {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;  // the .minisig file, as text or base64 of it
};

// The manifest's release for this platform.
[[nodiscard]] Result<Release> parse_manifest(std::string_view text);
// <0, 0, >0 as `a` is older, equal, newer than `b`; none when either is not
// a version ("1.4.0", "v1.4.0", "1.4.0-beta.1").
std::optional<int> compare_versions(std::string_view a, std::string_view b);
// Checks `data` against a minisign signature and public key (each the file's
// text or base64 of it).
[[nodiscard]] Status verify_signature(std::string_view data, std::string_view signature, std::string_view pubkey);
// The same for a file, read in blocks (a plain, not prehashed, signature
// maps the file instead: it needs the whole message at once).
[[nodiscard]] Status verify_file_signature(const std::filesystem::path& file, std::string_view signature,
                                           std::string_view pubkey);
// The signature's trusted comment, once its own signature is verified
// against the key. Needs no file: it can be read before a download.
[[nodiscard]] Result<std::string> signed_comment(std::string_view signature, std::string_view pubkey);

// What a release signer vouches for in the trusted comment.
struct SignedRelease {
  std::string version;
  std::string platform;
  std::string file;
};
// The "version:", "platform:" and "file:" words of a trusted comment (words
// split at spaces or tabs); each must be there exactly once.
[[nodiscard]] Result<SignedRelease> parse_signed_release(std::string_view trusted_comment);

// Unpacks an archive file into `dest` (which must exist), entry by entry
// without holding one in memory: regular files and folders only, no absolute
// paths and no "..".
[[nodiscard]] Status unpack(const std::filesystem::path& archive, const std::filesystem::path& dest);

struct Config {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string current_version;
  std::filesystem::path program_dir;
  std::uint64_t max_download_bytes = kMaxDownloadBytes;
};

class Updater {
 public:
  explicit Updater(Config config) : config_(std::move(config)) {}
  // null, or {version, date, body} for a newer release.
  [[nodiscard]] Result<core::Json> check();
  // Installs what check() found; progress gets bytes so far and the total
  // when the server said it.
  [[nodiscard]] Status install(const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& progress = {});

 private:
  Config config_;
  std::optional<Release> found_;
};

// The process's one updater: the build's settings and the release its last
// check found. Calls are serialised; any thread.
class Service {
 public:
  explicit Service(Config config) : updater_(std::move(config)) {}
  [[nodiscard]] Result<core::Json> check() {
    std::lock_guard<std::mutex> held(mutex_);
    return updater_.check();
  }
  [[nodiscard]] Status install(const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& progress) {
    std::lock_guard<std::mutex> held(mutex_);
    return updater_.install(progress);
  }

 private:
  std::mutex mutex_;
  Updater updater_;
};

}  // namespace updater
