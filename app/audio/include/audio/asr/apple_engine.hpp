// The on-device engine "apple", reached through the outside helper
// `sonvel-apple-asr` (JSON lines: "status", "begin", "feed", "finish").
// Linux has no system recogniser, so no helper ships and "apple" falls back
// to whisper; a helper placed beside the executable is used when it says it
// is available.
//
// An AppleAsrEngine is used by the worker that created it.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "audio/asr/engine.hpp"
#include "audio/asr/helpers.hpp"

namespace asr::apple_engine {

inline constexpr std::string_view kHelperName = "sonvel-apple-asr";

// One recognised span as the helper reports it.
struct HelperSeg {
  int64_t t0_ms = 0;
  int64_t t1_ms = 0;
  std::string text;
  std::optional<std::string> speaker;
  static Result<HelperSeg> from_json(const Json& json);
  // Times clamped to start at 0 and end no earlier than they start.
  transcribe::Segment to_segment(const std::string& default_speaker) const;
};

struct Reply {
  bool ok = false;
  std::optional<bool> available;
  std::optional<std::vector<HelperSeg>> segments;
  std::optional<std::string> error;
  static Result<Reply> from_json(const Json& json);
};

namespace transport {
// sonvel-apple-asr beside the executable, else at the build-time path.
std::optional<std::filesystem::path> locate(const Helpers& helpers);
Result<HelperProcess> spawn(const Helpers& helpers);
// Errors as HelperProcess::exchange, and "sonvel-apple-asr bad response: ..".
Result<Reply> request(HelperProcess& process, const std::string& line, std::chrono::seconds limit);
// Whether the engine can be used: a helper that answers "status" with "ok"
// and "available" true within the probe limit. Not cached.
bool probe(const Helpers& helpers);
}  // namespace transport

// probe(), asked once per process (per Helpers::apple_probe) and kept.
bool available(const Helpers& helpers);

std::string status_request();
std::string begin_request(std::string_view stream);
std::string feed_request(std::span<const float> samples, int64_t offset_ms, std::string_view stream);
std::string finish_request();

class AppleAsrEngine final : public AsrEngine {
 public:
  // Starts a helper and begins the stream "Me".
  static Result<std::unique_ptr<AppleAsrEngine>> start(const Helpers& helpers);
  // A helper that was not finished gets "finish" (no answer read), then is killed.
  ~AppleAsrEngine() override;

  std::string id() const override { return "apple"; }
  Result<Segments> transcribe(std::span<const float> samples, int64_t offset_ms, const std::string& speaker,
                              const EngineBias& bias) override;
  Result<Segments> finish() override;

 private:
  AppleAsrEngine(HelperProcess process, HelperLimits limits) : process_(std::move(process)), limits_(limits) {}
  HelperProcess process_;
  HelperLimits limits_;
  std::set<std::string> began_{"Me"};
  bool finished_ = false;
};

}  // namespace asr::apple_engine
