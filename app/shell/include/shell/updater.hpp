// Signed updates: the release manifest "latest.json" from the build's
// endpoints, in order; a newer version than ours is offered; installing
// downloads the archive, checks its minisign signature against the build's
// public key (key id, plain or prehashed signature, trusted comment), unpacks
// it beside the program and swaps the files in by rename. Nothing is
// replaced unless every step before it succeeded.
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
// Unpacks an archive into `dest` (which must exist): regular files and
// folders only, no absolute paths and no "..".
[[nodiscard]] Status unpack(std::string_view archive, const std::filesystem::path& dest);

struct Config {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string current_version;
  std::filesystem::path program_dir;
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
