// The model behind sonvel-apple-llm. The shipped backend has no on-device
// model on this platform; a fake backend (test builds) answers generations.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace apple_llm_helper {

enum class UnavailableReason { DeviceNotEligible, AppleIntelligenceNotEnabled, ModelNotReady, Other };

struct Availability {
  bool available = false;
  UnavailableReason reason = UnavailableReason::Other;  // when not available
};

// The outcomes of one respond call.
struct Text {
  std::string text;
};
struct ContextWindowExceeded {};
struct GenerationError {  // another error of the model session
  std::string description;
};
struct OtherError {
  std::string localized_description;
};
struct NoResult {};
using Response = std::variant<Text, ContextWindowExceeded, GenerationError, OtherError, NoResult>;

class ModelBackend {
 public:
  virtual ~ModelBackend() = default;
  virtual Availability availability() = 0;
  // A fresh session per call, with `instructions` as its system text.
  virtual Response respond(const std::string& instructions, const std::string& prompt) = 0;
};

std::unique_ptr<ModelBackend> make_backend();

}  // namespace apple_llm_helper
