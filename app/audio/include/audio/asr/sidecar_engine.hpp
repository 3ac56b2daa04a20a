// Speech engines of the outside helper `sonvel-asr`: the engine listing and
// SidecarEngine, which keeps one helper running with one engine loaded and
// sends it each chunk. Requests are compact JSON lines with keys in
// ascending byte order at every level; one reply line answers each.
//
// A SidecarEngine is used by the worker that created it; a listing blocks
// its caller for at most HelperLimits::listing.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/asr/engine.hpp"
#include "audio/asr/helpers.hpp"

namespace asr::sidecar_engine {

inline constexpr std::string_view kHelperName = "sonvel-asr";
// Names a build output folder whose "release", then "debug" subfolder may
// hold a development build of the helper.
inline constexpr std::string_view kBuildDirEnv = "SONVEL_ASR_BUILD_DIR";

// A reply line: "ok" required; "engines", "segments", "error" optional.
struct Response {
  bool ok = false;
  std::optional<std::vector<std::string>> engines;
  std::optional<Segments> segments;
  std::optional<std::string> error;
  static Result<Response> from_json(const Json& json);
};

// The helper's path: `beside` when present, else "release" then "debug"
// below `build_dir` (when set and not empty), taking the first that exists.
std::optional<std::filesystem::path> locate(const std::optional<std::filesystem::path>& beside, const char* build_dir);
std::optional<std::filesystem::path> locate(const Helpers& helpers);

// Request lines, without the line feed.
std::string engines_request();
std::string load_request(std::string_view engine);
std::string transcribe_request(std::span<const float> samples, int64_t offset_ms, const std::string& speaker,
                               const EngineBias& bias);

// The helper's engine ids; none when it is missing, fails, answers "ok"
// false or no list, or misses the listing time limit.
std::optional<std::vector<std::string>> list_engines(const Helpers& helpers);

class SidecarEngine final : public AsrEngine {
 public:
  // Starts a helper and loads `engine` in it.
  static Result<std::unique_ptr<SidecarEngine>> start(const Helpers& helpers, const std::string& engine);

  std::string id() const override { return id_; }
  Result<Segments> transcribe(std::span<const float> samples, int64_t offset_ms, const std::string& speaker,
                              const EngineBias& bias) override;

 private:
  SidecarEngine(std::string id, HelperProcess process, HelperLimits limits)
      : id_(std::move(id)), process_(std::move(process)), limits_(limits) {}
  std::string id_;
  HelperProcess process_;
  HelperLimits limits_;
};

}  // namespace asr::sidecar_engine
