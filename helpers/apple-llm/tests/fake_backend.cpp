// Test-build backend of sonvel-apple-llm: answers generations so the client
// and protocol run end to end. Behaviour comes from the prompt and, for the
// client tests, from SONVEL_FAKE_APPLE_* variables:
//   CONTEXT   prompts with more words than this overflow (default 4000)
//   CONDENSE  "first" (default): condensing keeps the first 5 words of a
//             chunk; "same": it returns the chunk unchanged
//   LOG       file that gets one line per generation: "<words> <system>"
//   STATUS    "unavailable:<reason>" with reason eligible|enabled|ready|other
// Prompts: "pid" answers the process id, "sleep" answers after 1.5 s,
// "error:<t>" / "fail:<t>" fail with <t>, "noresult" ends without a result,
// "bad-utf8" answers bytes that are not UTF-8;
// anything else is echoed as "echo: <prompt>".
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "backend.hpp"

namespace apple_llm_helper {
namespace {

constexpr std::string_view kCondensing = "You are condensing one portion of a longer meeting transcript.";

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string env(const char* name, std::string fallback = "") {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

class FakeBackend final : public ModelBackend {
 public:
  Availability availability() override {
    std::string status = env("SONVEL_FAKE_APPLE_STATUS");
    if (!status.starts_with("unavailable:")) return {true, UnavailableReason::Other};
    std::string why = status.substr(12);
    UnavailableReason reason = why == "eligible" ? UnavailableReason::DeviceNotEligible
                               : why == "enabled" ? UnavailableReason::AppleIntelligenceNotEnabled
                               : why == "ready"   ? UnavailableReason::ModelNotReady
                                                  : UnavailableReason::Other;
    return {false, reason};
  }

  Response respond(const std::string& instructions, const std::string& prompt) override {
    auto prompt_words = words(prompt);
    if (auto log = env("SONVEL_FAKE_APPLE_LOG"); !log.empty())
      std::ofstream(log, std::ios::app) << prompt_words.size() << " " << instructions.substr(0, 40) << "\n";
    if (prompt == "pid") return Text{std::to_string(::getpid())};
    if (prompt == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      return Text{"slept"};
    }
    if (prompt.starts_with("error:")) return GenerationError{prompt.substr(6)};
    if (prompt.starts_with("fail:")) return OtherError{prompt.substr(5)};
    if (prompt == "noresult") return NoResult{};
    if (prompt == "bad-utf8") return Text{"\xff\xfe"};
    const auto context = std::stoul(env("SONVEL_FAKE_APPLE_CONTEXT", "4000"));
    if (prompt_words.size() > context) return ContextWindowExceeded{};
    if (std::string_view(instructions).starts_with(kCondensing)) {
      if (env("SONVEL_FAKE_APPLE_CONDENSE") == "same") return Text{prompt};
      std::string notes;
      for (std::size_t i = 0; i < prompt_words.size() && i < 5; ++i) notes += (i ? " " : "") + prompt_words[i];
      return Text{notes};
    }
    return Text{"echo: " + prompt};
  }
};

}  // namespace

std::unique_ptr<ModelBackend> make_backend() { return std::make_unique<FakeBackend>(); }

}  // namespace apple_llm_helper
