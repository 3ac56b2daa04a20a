// The outside speech helper programs (`sonvel-asr`, `sonvel-apple-asr`):
// how they are found, how long each request may take, and the one-line
// JSON exchange both speak. A helper that misses its time limit is killed.
//
// Each HelperProcess belongs to one thread at a time.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/process.hpp"
#include "core/result.hpp"

namespace asr {

struct HelperLimits {
  std::chrono::seconds listing{20};  // sonvel-asr "engines"
  std::chrono::seconds probe{20};    // sonvel-apple-asr "status"
  std::chrono::seconds load{120};    // "load", "begin"
  std::chrono::seconds chunk{300};   // "transcribe", "feed", "finish"
};

// The on-device engine's availability, asked once per process and kept.
class ProbeCache {
 public:
  bool get(const std::function<bool()>& probe) {
    std::call_once(once_, [&] { value_ = probe(); });
    return value_;
  }

 private:
  std::once_flag once_;
  bool value_ = false;
};

struct Helpers {
  // The helper beside the running executable (sidecar::resolve with no
  // build-time path); unset: none.
  std::function<std::optional<std::filesystem::path>(std::string_view name)> beside_executable;
  // Build-time fall-back of sonvel-apple-asr; empty in normal builds.
  std::filesystem::path apple_build_path;
  HelperLimits limits;
  std::shared_ptr<ProbeCache> apple_probe = std::make_shared<ProbeCache>();
};

// Samples as 32-bit little-endian floats, standard Base64 with padding.
std::string pcm_base64(std::span<const float> samples);

// One running helper with a line exchange. Dropping it kills (SIGKILL) and
// reaps the child.
class HelperProcess {
 public:
  // Errors: "{name} helper not found" (no path), "could not start {name}:
  // {reason}", "{name} stdin unavailable", "{name} stdout unavailable".
  static Result<HelperProcess> spawn(std::string_view name, const std::optional<std::filesystem::path>& program);

  // Writes `line` and a line feed, reads one line. Errors: "{name} write
  // failed: ..", "{name} read failed: ..", "{name} exited unexpectedly",
  // "{name} did not answer within N s" (the helper is killed then).
  Result<std::string> exchange(std::string_view line, std::chrono::seconds limit);
  // exchange(), then the reply line read as a `Reply` record; a line that is
  // not one gives "{name} bad response: {reader's text}".
  template <class Reply>
  Result<Reply> request(std::string_view line, std::chrono::seconds limit) {
    auto text = TRY(exchange(line, limit));
    auto parsed = core::json::parse(text);
    if (!parsed) return core::fail(name_ + " bad response: " + parsed.error());
    auto reply = Reply::from_json(*parsed);
    if (!reply) return core::fail(name_ + " bad response: " + reply.error());
    return reply;
  }
  // Writes a last line, reads nothing, closes the helper's input and gives it
  // `grace` to end before it is killed. Errors ignored.
  void send_last(std::string_view line, std::chrono::milliseconds grace);

  const std::string& name() const { return name_; }

 private:
  HelperProcess(std::string name, core::process::Child child) : name_(std::move(name)), child_(std::move(child)) {}
  std::string name_;
  core::process::Child child_;
};

}  // namespace asr
