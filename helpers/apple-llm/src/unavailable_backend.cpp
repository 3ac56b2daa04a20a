// The shipped backend: this platform has no on-device system language model,
// so the helper answers every status with "not available" and its reason,
// and every generation with an error saying so.
#include "backend.hpp"
#include "protocol.hpp"

namespace apple_llm_helper {
namespace {

class UnavailableBackend final : public ModelBackend {
 public:
  Availability availability() override { return {false, UnavailableReason::DeviceNotEligible}; }
  Response respond(const std::string&, const std::string&) override {
    return OtherError{"on-device model unavailable: " + reason_text(UnavailableReason::DeviceNotEligible)};
  }
};

}  // namespace

std::unique_ptr<ModelBackend> make_backend() { return std::make_unique<UnavailableBackend>(); }

}  // namespace apple_llm_helper
