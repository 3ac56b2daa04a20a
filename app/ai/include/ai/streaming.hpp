// Streamed, cancellable generation over the three backends. A request is
// routed by its model id ("apple:" on-device, "local:" the local server,
// anything else the cloud router); its pieces go out as "llm://delta" events
// {id, delta}; the whole answer is the result. cancel_generate sets the
// request's flag from any thread; a cancelled request returns what it has.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/apple_llm.hpp"
#include "ai/gateway.hpp"
#include "ai/local_llm.hpp"
#include "core/events.hpp"
#include "core/guarded.hpp"

namespace streaming {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// One cancel flag per running request id.
class StreamRegistry {
 public:
  // A fresh flag stored under the id (replacing an earlier one). When the
  // registry is unusable the flag is still returned, just not stored.
  CancelFlag register_request(const std::string& id);
  void done(const std::string& id);
  void cancel(const std::string& id);

 private:
  core::Guarded<std::map<std::string, CancelFlag>> flags_;
};

enum class Route { OnDevice, Local, Cloud };
// Case-sensitive prefixes, only for ids of at least 6 bytes.
Route route_for(std::string_view model);
// The model file name after "local:".
std::string local_file(std::string_view model);

// What a generation needs of the application.
struct Backends {
  core::EventSink* events = nullptr;
  local_llm::LlmState* llm = nullptr;
  apple_llm::Client* apple = nullptr;
  gateway::Router router;
};

[[nodiscard]] Result<gateway::SummarizeOutput> run_stream(const Backends& backends, const std::string& id,
                                            const gateway::Prompt& prompt, const std::atomic<bool>& cancel);

void cancel_generate(StreamRegistry& streams, const std::string& id);

}  // namespace streaming
