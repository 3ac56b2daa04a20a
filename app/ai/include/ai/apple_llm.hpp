// On-device model client: keeps one `sonvel-apple-llm` helper process and
// exchanges JSON lines with it; condenses long inputs chunk by chunk and
// halves the input when the helper reports a context overflow.
//
// Threads: generate() blocks (blocking pool) and runs one at a time behind
// the generation gate; status() never waits for a generation or the helper.
// The process-wide client is apple_llm::shared(); tests make their own.
#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/guarded.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/result.hpp"

namespace apple_llm {

inline constexpr std::string_view kHelperName = "sonvel-apple-llm";
inline constexpr std::string_view kCondensingInstruction =
    "You are condensing one portion of a longer meeting transcript. Keep every concrete fact, name, "
    "decision, and action item. Output terse notes.";

// Result of the command apple_llm_status: "available", then "reason" only
// when there is one.
struct AppleLlmStatus {
  bool available = false;
  std::optional<std::string> reason;
  Json to_json() const;
  bool operator==(const AppleLlmStatus&) const = default;
};

// One reply line of the helper.
struct HelperReply {
  bool ok = false;
  std::optional<std::string> content;
  std::optional<bool> available;
  std::optional<std::string> error;
  std::optional<std::string> reason;
  std::optional<std::string> code;
  static Result<HelperReply> from_json(const Json& j);
};

struct ContextExceeded {};
struct Failure {
  std::string text;
};
// A generation call ends with text, a context overflow, or an error text.
using Outcome = std::variant<std::string, ContextExceeded, Failure>;

namespace transport {
struct AppleProc {
  core::process::Child child;
};
}  // namespace transport

// Words: maximal runs of characters outside Unicode White_Space.
std::size_t count_words(std::string_view text);
std::vector<std::string> split_words(std::string_view text, std::size_t max_words);
Outcome interpret(const HelperReply& reply);

class Client {
 public:
  // `locate` finds the helper (sidecar::resolve with the build-time path).
  explicit Client(std::function<std::optional<std::filesystem::path>()> locate);

  AppleLlmStatus status();
  Result<std::string> generate(const std::string& system, const std::string& user);
  std::optional<AppleLlmStatus> cached_status();

  // A status probe gives up on a helper that does not answer within this.
  std::chrono::milliseconds probe_limit{10000};

 private:
  Result<transport::AppleProc> spawn();
  Result<HelperReply> request(transport::AppleProc& helper, const Json& message,
                              std::optional<std::chrono::milliseconds> limit);
  // nullopt: busy.
  std::optional<AppleLlmStatus> status_probe();
  Outcome generate_call(const std::string& system, const std::string& user);
  Result<std::string> generate_one(const std::string& system, const std::string& user);

  std::function<std::optional<std::filesystem::path>()> locate_;
  core::Guarded<std::optional<transport::AppleProc>> slot_;
  core::Guarded<char> gate_;
  core::Guarded<std::optional<AppleLlmStatus>> cache_;
};

// The process-wide client. configure() replaces its helper lookup; call it
// once at start, before the first use.
Client& shared();
void configure(std::function<std::optional<std::filesystem::path>()> locate);

AppleLlmStatus status();
Result<std::string> generate(const std::string& system, const std::string& user);

}  // namespace apple_llm
